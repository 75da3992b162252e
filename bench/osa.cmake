kx_add_bench(osa SOURCES osa_bench.cpp LIBS kx_osa)
