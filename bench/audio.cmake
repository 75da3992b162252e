kx_add_bench(audio SOURCES audio_bench.cpp LIBS kx_audio kx_celt_encoder)
