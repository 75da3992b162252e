// What the scene is told about a failed load: the web engine's error turned into the
// positive number the front end's failure page and reports know (the reference
// platform's URL-loading error codes, sign dropped).
#pragma once

#include "cocos2d/ui/WebViewBackend.h"

namespace cocos2d {
namespace experimental {
namespace ui {

enum eWebViewLoadErrorCode : int {
    WEBVIEW_LOAD_CANCELLED = 0, // a stopped or superseded load: nothing is reported
    WEBVIEW_LOAD_OTHER = 1,     // anything the table does not know
    WEBVIEW_LOAD_TIMED_OUT = 1001,
    WEBVIEW_LOAD_UNSUPPORTED_URL = 1002,
    WEBVIEW_LOAD_CANNOT_FIND_HOST = 1003,
    WEBVIEW_LOAD_CANNOT_CONNECT = 1004,
    WEBVIEW_LOAD_NOT_CONNECTED = 1009,
    WEBVIEW_LOAD_FILE_DOES_NOT_EXIST = 1100,
    WEBVIEW_LOAD_SERVER_CERTIFICATE_UNTRUSTED = 1202,
};

// Any thread.
int WebViewLoadErrorCode(const tWebViewLoadError& error);

// The GLib error domains the table reads, by their quark names.
inline constexpr const char* kGIOErrorDomain = "g-io-error-quark";
inline constexpr const char* kGResolverErrorDomain = "g-resolver-error-quark";
inline constexpr const char* kGTlsErrorDomain = "g-tls-error-quark";
inline constexpr const char* kWebKitNetworkErrorDomain = "WebKitNetworkError";
inline constexpr const char* kWebKitPolicyErrorDomain = "WebKitPolicyError";

} // namespace ui
} // namespace experimental
} // namespace cocos2d
