kx_add_bench(actions SOURCES actions_bench.cpp LIBS kx_cocos2d)
