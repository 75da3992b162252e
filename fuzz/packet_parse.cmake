kx_add_fuzzer(packet_parse SOURCES packet_parse.cpp LIBS kx_engine)
