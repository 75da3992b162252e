kx_add_bench(webview_roundtrip SOURCES webview_roundtrip_bench.cpp LIBS kx_cocos2d_webkit kx_test_http PkgConfig::glfw3 PkgConfig::gio)
