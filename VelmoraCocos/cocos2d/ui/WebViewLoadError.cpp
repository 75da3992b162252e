#include "cocos2d/ui/WebViewLoadError.h"

namespace cocos2d {
namespace experimental {
namespace ui {

namespace {

constexpr int kAnyCode = -1;

struct tErrorRow {
    const char* domain;
    int code; // kAnyCode: every code of the domain
    int result;
};

// The values of GIOErrorEnum, GResolverError and the WebKit error enums these rows use.
constexpr tErrorRow kErrorTable[] = {
    {kWebKitNetworkErrorDomain, 302, WEBVIEW_LOAD_CANCELLED},         // CANCELLED
    {kGIOErrorDomain, 19, WEBVIEW_LOAD_CANCELLED},                    // G_IO_ERROR_CANCELLED
    {kWebKitPolicyErrorDomain, 102, WEBVIEW_LOAD_CANCELLED},          // interrupted by a policy change
    {kGIOErrorDomain, 24, WEBVIEW_LOAD_TIMED_OUT},                    // G_IO_ERROR_TIMED_OUT
    {kWebKitNetworkErrorDomain, 301, WEBVIEW_LOAD_UNSUPPORTED_URL},   // UNKNOWN_PROTOCOL
    {kWebKitPolicyErrorDomain, 101, WEBVIEW_LOAD_UNSUPPORTED_URL},    // CANNOT_SHOW_URI
    {kGIOErrorDomain, 28, WEBVIEW_LOAD_CANNOT_FIND_HOST},             // G_IO_ERROR_HOST_NOT_FOUND
    {kGResolverErrorDomain, 0, WEBVIEW_LOAD_CANNOT_FIND_HOST},        // G_RESOLVER_ERROR_NOT_FOUND
    {kGResolverErrorDomain, 1, WEBVIEW_LOAD_CANNOT_FIND_HOST},        // TEMPORARY_FAILURE
    {kGIOErrorDomain, 39, WEBVIEW_LOAD_CANNOT_CONNECT},               // G_IO_ERROR_CONNECTION_REFUSED
    {kGIOErrorDomain, 37, WEBVIEW_LOAD_NOT_CONNECTED},                // G_IO_ERROR_HOST_UNREACHABLE
    {kGIOErrorDomain, 38, WEBVIEW_LOAD_NOT_CONNECTED},                // G_IO_ERROR_NETWORK_UNREACHABLE
    {kGIOErrorDomain, 1, WEBVIEW_LOAD_FILE_DOES_NOT_EXIST},           // G_IO_ERROR_NOT_FOUND
    {kWebKitNetworkErrorDomain, 303, WEBVIEW_LOAD_FILE_DOES_NOT_EXIST}, // FILE_DOES_NOT_EXIST
    {kGTlsErrorDomain, kAnyCode, WEBVIEW_LOAD_SERVER_CERTIFICATE_UNTRUSTED},
};

} // namespace

int WebViewLoadErrorCode(const tWebViewLoadError& error)
{
    for (const tErrorRow& row : kErrorTable) {
        if (error.domain == row.domain && (row.code == kAnyCode || row.code == error.code))
            return row.result;
    }
    return WEBVIEW_LOAD_OTHER;
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
