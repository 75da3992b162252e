kx_add_fuzzer(ini_data SOURCES ini_data.cpp LIBS kx_osa)
