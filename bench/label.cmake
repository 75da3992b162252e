kx_add_bench(label SOURCES label_bench.cpp LIBS kx_cocos2d PkgConfig::freetype)
