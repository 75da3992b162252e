kx_add_fuzzer(engine_client_stream SOURCES engine_client_stream.cpp LIBS kx_engine)
kx_add_fuzzer(server_address SOURCES server_address.cpp LIBS kx_engine)
