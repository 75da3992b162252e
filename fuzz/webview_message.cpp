// What the page and the web engine hand the web view: a script message (channel, body,
// the main frame's URI), a navigation address and a load error, all from the page's
// side. Each goes through the same checks the implementation makes, and the checks'
// answers must hold together: an origin is always a clean http(s) one, an origin's log
// text is printable and never carries the path, a trusted web page has one of the
// front end's origins, a decoded messageFromNative text encodes back to its script.
//
// Input: flags (u8), the URI's length (u16) and bytes, then the body to the end.
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/ui/FakeWebViewBackend.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "cocos2d/ui/WebViewLoadError.h"
#include "cocos2d/ui/WebViewTrust.h"
#include "osa/ByteReader.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

using namespace cocos2d::experimental::ui;

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string g_resources;

// The sender's escaping, as the page messages use it.
std::string Escape(const std::string& json)
{
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (json.compare(i, 3, "\xE2\x80\xA8") == 0)
            out += "\\u2028", i += 2;
        else if (json.compare(i, 3, "\xE2\x80\xA9") == 0)
            out += "\\u2029", i += 2;
        else
            out += c;
    }
    return out;
}

void CheckOrigin(const std::string& uri, const CWebViewTrust& trust)
{
    const auto origin = WebOriginOf(uri);
    if (origin) {
        Require(origin->scheme == "http" || origin->scheme == "https");
        Require(origin->port > 0 && origin->port <= 65535);
        Require(!origin->host.empty());
        for (const char c : origin->host)
            Require(!(c >= 'A' && c <= 'Z') && c != '@' && c != '/' && c != '\\');
    }
    const std::string text = DescribeOrigin(uri);
    Require(text.size() <= 300);
    for (const char c : text)
        Require(c >= 0x20 && c < 0x7f);
    if (origin && trust.isTrustedPage(uri, g_resources)) {
        bool known = false;
        for (const tWebOrigin& o : trust.frontEndOrigins())
            known = known || o == *origin;
        Require(known);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/fuzz-webview-XXXXXX";
    if (!mkdtemp(folder))
        return 0;
    g_resources = std::string(folder) + "/";
    std::ofstream(g_resources + "p.html") << "<html></html>";
    atexit([] {
        unlink((g_resources + "p.html").c_str());
        rmdir(g_resources.c_str());
    });
    cocos2d::FileUtils::getInstance()->setDefaultResourceRootPath(g_resources);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader(data, size);
    uint8_t flags = 0;
    uint16_t uriLength = 0;
    const uint8_t* uriBytes = nullptr;
    if (!reader.u8(flags) || !reader.u16(uriLength) || !reader.view(uriBytes, uriLength))
        return 0;
    const std::string uri(reinterpret_cast<const char*>(uriBytes), uriLength);
    const std::string body(reinterpret_cast<const char*>(reader.data() + reader.position()), reader.remaining());

    CWebViewTrust trust;
    trust.setFrontEndOrigins({"https://play.velmora.example/ui/", "http://127.0.0.1:8080/"});
    CheckOrigin(uri, trust);
    CheckOrigin(body, trust);
    if (flags & 0x08) {
        // The page's own address taken as a front-end origin: it must then trust itself.
        CWebViewTrust self;
        if (self.setFrontEndOrigins({uri}) == 1)
            Require(self.isTrustedPage(uri, g_resources));
    }
    (void)IsClientSchemeURL(body);

    // The whole path of a message and a failure through the implementation.
    auto backend = std::make_unique<FakeWebViewBackend>();
    FakeWebViewBackend* fake = backend.get();
    auto impl = std::make_shared<WebViewImpl>(std::move(backend));
    impl->setTrustedOrigins({"https://play.velmora.example/ui/"});
    fake->setMainFrameURI(uri);
    const std::string channel = (flags & 0x01) ? "velmora" : std::string(body, 0, body.size() % 9);
    tWebViewScriptMessage message{channel, (flags & 0x02) != 0, body, uri};
    const eScriptMessageVerdict verdict = CheckScriptMessage(message, impl->trust(), g_resources);
    if (verdict == eScriptMessageVerdict::ACCEPT)
        Require(channel == kWebViewChannel && message.isString && body.find('\0') == std::string::npos);
    fake->postScriptMessage(body, channel, (flags & 0x02) != 0);

    tWebViewLoadError error{(flags & 0x04) ? std::string(kGIOErrorDomain) : body, static_cast<int>(uriLength) - 100, body, uri};
    const int code = WebViewLoadErrorCode(error);
    Require(code == 0 || code == 1 || (code >= 1001 && code <= 1202));
    fake->failLoad(error);

    if (const auto json = FakeWebViewBackend::DecodeMessageFromNative(body))
        Require("messageFromNative('" + Escape(*json) + "');" == body);
    return 0;
}
