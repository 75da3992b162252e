kx_add_fuzzer(launch_url SOURCES launch_url.cpp LIBS kx_cocos2d)
