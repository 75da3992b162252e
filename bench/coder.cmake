kx_add_bench(coder SOURCES coder_bench.cpp LIBS kx_coder)
