kx_add_bench(h264_stage SOURCES h264_stage_bench.cpp
  LIBS kx_coder kx_h264_encoder PkgConfig::libavcodec PkgConfig::libavutil PkgConfig::libswscale)
