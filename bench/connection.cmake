kx_add_bench(connection SOURCES connection_bench.cpp LIBS kx_engine)
