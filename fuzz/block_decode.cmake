kx_pkg(lz4 liblz4)
kx_pkg(zstd libzstd)
kx_add_fuzzer(block_decode SOURCES block_decode.cpp LIBS kx_coder PkgConfig::lz4 PkgConfig::zstd)
