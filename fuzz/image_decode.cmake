kx_add_fuzzer(image_decode SOURCES image_decode.cpp LIBS kx_cocos2d)
