kx_add_bench(engine_stats SOURCES engine_stats_bench.cpp LIBS kx_engine)
