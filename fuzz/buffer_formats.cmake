kx_add_fuzzer(buffer_formats SOURCES buffer_formats.cpp LIBS kx_coder)
