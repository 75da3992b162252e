kx_add_fuzzer(h264_stage SOURCES h264_stage.cpp LIBS kx_coder)
