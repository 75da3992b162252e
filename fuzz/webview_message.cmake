kx_add_fuzzer(webview_message SOURCES webview_message.cpp LIBS kx_cocos2d)
