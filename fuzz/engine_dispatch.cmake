kx_add_fuzzer(engine_dispatch SOURCES engine_dispatch.cpp LIBS kx_engine)
