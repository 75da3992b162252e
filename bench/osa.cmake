kx_add_bench(osa SOURCES osa_bench.cpp LIBS kx_osa)
kx_add_bench(osa_sync SOURCES osa_sync_bench.cpp LIBS kx_osa)
