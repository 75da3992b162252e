kx_add_bench(log SOURCES log_bench.cpp LIBS kx_log)
