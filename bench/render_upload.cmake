kx_add_bench(render_upload SOURCES render_upload_bench.cpp LIBS kx_cocos2d)
