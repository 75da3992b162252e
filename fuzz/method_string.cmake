kx_add_fuzzer(method_string SOURCES method_string.cpp LIBS kx_coder)
