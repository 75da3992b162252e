kx_add_fuzzer(celt_stage SOURCES celt_stage.cpp LIBS kx_coder)
