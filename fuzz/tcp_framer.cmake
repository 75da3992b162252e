kx_add_fuzzer(tcp_framer SOURCES tcp_framer.cpp LIBS kx_engine)
