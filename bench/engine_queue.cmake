kx_add_bench(engine_queue SOURCES engine_queue_bench.cpp LIBS kx_engine)
