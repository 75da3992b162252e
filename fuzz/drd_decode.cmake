kx_add_fuzzer(drd_decode SOURCES drd_decode.cpp LIBS kx_coder)
