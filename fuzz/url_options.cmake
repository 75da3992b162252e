kx_add_fuzzer(url_options SOURCES url_options.cpp LIBS kx_osa)
