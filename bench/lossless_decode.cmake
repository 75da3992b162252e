kx_pkg(lz4 liblz4)
kx_pkg(zstd libzstd)
kx_pkg(zlib zlib)
kx_add_bench(lossless_decode SOURCES lossless_decode_bench.cpp
  LIBS kx_coder kx_test_encoders PkgConfig::lz4 PkgConfig::zstd PkgConfig::zlib)
