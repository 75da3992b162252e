kx_add_bench(cocos_queue SOURCES cocos_queue_bench.cpp LIBS kx_cocos2d)
