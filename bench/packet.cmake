kx_add_bench(packet SOURCES packet_bench.cpp LIBS kx_engine)
