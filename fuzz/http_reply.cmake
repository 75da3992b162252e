kx_add_fuzzer(http_reply SOURCES http_reply.cpp LIBS kx_net)
