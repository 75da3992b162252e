/*
 * Works out the web origin of a URI and decides whether a script message may reach the client.
 * CheckScriptMessage asks isTrustedPage about the sender, which compares the page's origin with
 * the configured ones or, for a file URI, compares resolved paths. Configured addresses and page
 * URIs both go through WebOriginOf, so they are normalised alike and can be compared field by
 * field. Text that cannot be parsed or resolved leads to a refusal.
 */
#include "cocos2d/ui/WebViewTrust.h"

#include "log/KXLog.h"
#include "osa/UTF8Text.h"

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace cocos2d {
namespace experimental {
namespace ui {

namespace {

// A GUri is reference counted, so it is given back with unref, not free. unique_ptr does not call
// this for null.
struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Longer than any address the front end uses; a longer one is not looked at.
constexpr size_t kMaxURILength = 64 * 1024;

// GUri and web engines agree on a URI only when it holds nothing they each treat in
// their own way: controls, blanks, backslashes and bytes outside ASCII (a canonical
// URI from the engine has them percent-encoded).
bool IsCleanURIText(std::string_view uri)
{
    if (uri.empty() || uri.size() > kMaxURILength)
        return false;
    for (const char c : uri) {
        const auto u = static_cast<unsigned char>(c);
        // This also refuses NUL, which matters because Parse passes a C string that would end at
        // the first one.
        if (u <= 0x20 || u >= 0x7f || c == '\\')
            return false;
    }
    return true;
}

UriPtr Parse(std::string_view uri)
{
    if (!IsCleanURIText(uri))
        return nullptr;
    // A string_view need not end in NUL, so it is copied before GLib reads it. Text that is not an
    // absolute URI gives null.
    const std::string text(uri);
    return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

// Changes A to Z only, whatever the locale, so comparisons do not depend on the user's settings.
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerASCII(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = LowerASCII(c);
    return out;
}

// Letters, digits, '-', '.', '_' for names and addresses; ':' for IPv6 (GUri drops
// the brackets). Anything else a percent-decoded host may hold is refused.
bool IsPlainHost(std::string_view host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

std::string Printable(std::string_view text, size_t limit)
{
    std::string out;
    for (const char c : text) {
        // The limit counts escaped text and is tested before each byte, so an escape can pass it
        // by three: with limit 40 and 39 characters written, "\x0a" makes 43.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that one in the text cannot be mistaken for the start
        // of an escape.
        if (u < 0x20 || u >= 0x7f || c == '\\') {
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The canonical form of an existing path, or "".
std::string Resolved(const std::string& path)
{
    // A NUL would cut the path short in c_str(), and a different file would be resolved.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::string();
    // With a null buffer realpath allocates the result, hence std::free. It returns null for a
    // path that does not exist.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool IsTrustedFile(GUri* uri, const std::string& resourceFolder)
{
    const char* host = g_uri_get_host(uri);
    if (host && *host && LowerASCII(host) != "localhost")
        return false;
    if (g_uri_get_userinfo(uri) || g_uri_get_port(uri) != -1)
        return false;
    // GUri has decoded the path and removed its dot segments; resolving it follows links.
    const std::string page = Resolved(g_uri_get_path(uri));
    std::string folder = Resolved(resourceFolder);
    if (page.empty() || folder.empty())
        return false;
    // The closing slash stops a sibling from matching by prefix: "/srv/res" would match
    // "/srv/res-old/a.html", "/srv/res/" does not.
    if (folder.back() != '/')
        folder += '/';
    // The strict size test leaves out the folder itself.
    return page.size() > folder.size() && page.compare(0, folder.size(), folder) == 0;
}

} // namespace

std::optional<tWebOrigin> WebOriginOf(std::string_view uri)
{
    UriPtr parsed = Parse(uri);
    if (!parsed)
        return std::nullopt;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    // Userinfo is refused because the text before '@' can look like a host.
    if (!scheme || !host || g_uri_get_userinfo(parsed.get()))
        return std::nullopt;
    tWebOrigin origin;
    origin.scheme = LowerASCII(scheme);
    if (origin.scheme == "http")
        origin.port = 80;
    else if (origin.scheme == "https")
        origin.port = 443;
    else
        return std::nullopt;
    if (!IsPlainHost(host))
        return std::nullopt;
    origin.host = LowerASCII(host);
    // GUri gives -1 when no port is written, which keeps the scheme's default; 0 is refused. An
    // https address with port 443 and one without a port thus have the same origin.
    const int port = g_uri_get_port(parsed.get());
    if (port == 0)
        return std::nullopt;
    if (port > 0)
        origin.port = port;
    return origin;
}

std::string DescribeOrigin(std::string_view uri)
{
    // A web URI that WebOriginOf refuses, for example for its userinfo, falls through to the next
    // step and is logged as its scheme alone.
    if (const auto origin = WebOriginOf(uri))
        return origin->scheme + "://" + Printable(origin->host, 255) + ":" + std::to_string(origin->port);
    UriPtr parsed = Parse(uri);
    if (parsed && g_uri_get_scheme(parsed.get()))
        return Printable(LowerASCII(g_uri_get_scheme(parsed.get())), 40) + ":";
    // Unparsed text: the scheme-looking start at most.
    const size_t colon = uri.find(':');
    if (colon != std::string_view::npos && colon > 0 && colon <= 40)
        return "(unparsed) " + Printable(uri.substr(0, colon + 1), 41);
    return "(unparsed)";
}

bool IsClientSchemeURL(std::string_view url)
{
    // Compared as raw text, without parsing, so a malformed rest does not hide the scheme.
    // "VELMORA:quit" matches; "velmora" without the colon does not.
    static constexpr std::string_view kScheme = "velmora:";
    if (url.size() < kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (LowerASCII(url[i]) != kScheme[i])
            return false;
    return true;
}

size_t CWebViewTrust::setFrontEndOrigins(const std::vector<std::string>& addresses)
{
    // Cleared first, so an empty list, or one whose addresses are all refused, leaves no web
    // origin accepted. Files in the resource folder do not depend on this list.
    m_origins.clear();
    for (const std::string& address : addresses) {
        const auto origin = WebOriginOf(address);
        if (!origin) {
            KXLogLine(LOG_LEVEL_WARNING, "WebView: '%s' has no web origin; its pages may not send commands",
                      DescribeOrigin(address).c_str());
            continue;
        }
        // Addresses that differ only in path or letter case of the host share one origin, so the
        // result counts distinct origins, not addresses.
        bool known = false;
        for (const tWebOrigin& have : m_origins)
            known = known || have == *origin;
        if (!known)
            m_origins.push_back(*origin);
    }
    return m_origins.size();
}

bool CWebViewTrust::isTrustedPage(std::string_view mainFrameURI, const std::string& resourceFolder) const
{
    if (const auto origin = WebOriginOf(mainFrameURI)) {
        for (const tWebOrigin& trusted : m_origins)
            if (trusted == *origin)
                return true;
        // A web page that matches no origin ends here; the file rule below is for URIs without a
        // web origin.
        return false;
    }
    UriPtr parsed = Parse(mainFrameURI);
    if (!parsed || !g_uri_get_scheme(parsed.get()) || LowerASCII(g_uri_get_scheme(parsed.get())) != "file")
        return false;
    return IsTrustedFile(parsed.get(), resourceFolder);
}

// The order decides the verdict: another channel is set aside before the sender is looked at, and
// an unlisted page gets UNTRUSTED_SENDER whatever its message holds.
eScriptMessageVerdict CheckScriptMessage(const tWebViewScriptMessage& message, const CWebViewTrust& trust,
                                         const std::string& resourceFolder)
{
    if (message.channel != kWebViewChannel)
        return eScriptMessageVerdict::OTHER_CHANNEL;
    if (!trust.isTrustedPage(message.mainFrameURI, resourceFolder))
        return eScriptMessageVerdict::UNTRUSTED_SENDER;
    if (!message.isString)
        return eScriptMessageVerdict::NOT_A_STRING;
    // Needs its own test, since a NUL byte is valid UTF-8 and would pass the next one.
    if (message.body.find('\0') != std::string::npos)
        return eScriptMessageVerdict::HOLDS_NUL;
    if (!vl::IsValidUTF8(message.body))
        return eScriptMessageVerdict::NOT_UTF8;
    return eScriptMessageVerdict::ACCEPT;
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
