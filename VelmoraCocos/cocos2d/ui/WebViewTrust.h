// Which pages may talk to the client, and what their messages must look like.
//
// A page's script messages run bridge commands (logging set-up, stored values, opening
// addresses, quitting), so they count only while the main frame shows one of the
// front end's own origins, or a file of the client's resource folder. The page URI is
// whatever the web engine reports; it is parsed with GUri and compared by scheme, host
// and port, never by text prefix. Pure functions of their arguments: any thread.
#pragma once

#include "cocos2d/ui/WebViewBackend.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cocos2d {
namespace experimental {
namespace ui {

// The channel the front end posts its commands on.
inline constexpr const char* kWebViewChannel = "velmora";

struct tWebOrigin {
    std::string scheme; // "http" or "https"
    std::string host;   // lower-case; IPv6 without brackets
    int port = 0;       // explicit, else the scheme's default
    bool operator==(const tWebOrigin& other) const
    {
        return port == other.port && scheme == other.scheme && host == other.host;
    }
};

// The origin of an http or https URI. Nothing for other schemes, for userinfo, for a
// missing or malformed host, and for text that is not a clean URI (controls, blanks,
// backslashes, NULs), which a web engine would read differently from GUri.
std::optional<tWebOrigin> WebOriginOf(std::string_view uri);

// The origin as log text ("https://host:443", "file:", "about:"); never the path, query
// or anything past the scheme of an opaque URI. Bytes that do not print are escaped.
std::string DescribeOrigin(std::string_view uri);

// The URI's scheme is the client's own ("velmora", in any case).
bool IsClientSchemeURL(std::string_view url);

class CWebViewTrust {
public:
    // The front end's origins, taken from its configured start addresses. Replaces the
    // previous set; an address that has no http(s) origin is refused with a WARNING.
    // Returns how many were taken.
    size_t setFrontEndOrigins(const std::vector<std::string>& addresses);
    const std::vector<tWebOrigin>& frontEndOrigins() const { return m_origins; }

    // Whether the main frame's URI is a front-end page: one of the origins, or a file:
    // URI (no host, or "localhost") naming an existing file inside resourceFolder once
    // both are resolved (links and ".." followed). An empty folder trusts no file.
    bool isTrustedPage(std::string_view mainFrameURI, const std::string& resourceFolder) const;

private:
    std::vector<tWebOrigin> m_origins;
};

enum class eScriptMessageVerdict {
    ACCEPT,
    OTHER_CHANNEL,    // not the client's channel: ignored without a word
    UNTRUSTED_SENDER, // the main frame is not a front-end page
    NOT_A_STRING,
    HOLDS_NUL,
    NOT_UTF8,
};

eScriptMessageVerdict CheckScriptMessage(const tWebViewScriptMessage& message, const CWebViewTrust& trust,
                                         const std::string& resourceFolder);

} // namespace ui
} // namespace experimental
} // namespace cocos2d
