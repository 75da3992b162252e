kx_add_bench(input_map SOURCES input_map_bench.cpp LIBS kx_connection)
