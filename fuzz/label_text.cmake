kx_add_fuzzer(label_text SOURCES label_text.cpp LIBS kx_cocos2d)
