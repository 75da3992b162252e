kx_add_fuzzer(base64_decode SOURCES base64_decode.cpp LIBS kx_cocos2d)
