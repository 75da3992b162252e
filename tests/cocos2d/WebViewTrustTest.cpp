// Which pages may send commands: origins compared after parsing, files of the resource
// folder, and the checks on a message's body.
#include "cocos2d/ui/WebViewTrust.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace cocos2d::experimental::ui;

void Touch(const std::string& path) { std::ofstream(path) << "<html></html>"; }

// Each test gets its own folder tree and its own checker, so a test that changes the origins
// cannot disturb another.
class Trust : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resource folder sits one level below the temporary folder, which leaves room beside
        // it for a page that a path with ".." can reach.
        res = tmp.path() + "/Resources";
        ::mkdir(res.c_str(), 0700);
        ::mkdir((res + "/sub").c_str(), 0700);
        Touch(res + "/p.html");
        Touch(res + "/sub/q.html");
        // This page really exists, so when PagesByFile sees it refused, the cause is its place and
        // not a missing file.
        Touch(tmp.path() + "/outside.html");
        // An ASSERT, because without the link the "a link pointing out" case would be refused
        // merely as a missing page and would pass for the wrong reason.
        ASSERT_EQ(::symlink((tmp.path() + "/outside.html").c_str(), (res + "/link.html").c_str()), 0);
        // The return value counts the origins kept. The first address has a path and no port, and
        // it is held as https, play.velmora.example and 443.
        ASSERT_EQ(trust.setFrontEndOrigins({"https://play.velmora.example/ui/index.html", "http://127.0.0.1:8080/"}), 2u);
    }
    kxtest::TempDir tmp;
    std::string res;
    CWebViewTrust trust;
};

// A page passes when scheme, host and port all equal those of one origin set in SetUp. The path,
// the query and the fragment play no part.
TEST_F(Trust, PagesByOrigin)
{
    struct Case {
        const char* name;
        std::string uri;
        bool trusted;
    };
    const Case cases[] = {
        {"same origin, other path", "https://play.velmora.example/other?q=1#x", true},
        {"scheme and host in capitals", "HTTPS://Play.Velmora.EXAMPLE/ui/", true},
        {"the default port written out", "https://play.velmora.example:443/", true},
        {"loopback origin", "http://127.0.0.1:8080/ui.html", true},
        {"other port", "https://play.velmora.example:8443/", false},
        {"other scheme", "http://play.velmora.example/", false},
        {"loopback, other port", "http://127.0.0.1:8081/", false},
        {"loopback, default port", "http://127.0.0.1/", false},
        {"other loopback address", "http://127.0.0.2:8080/", false},
        {"IPv6 loopback", "http://[::1]:8080/", false},
        {"hex address", "http://0x7f.0.0.1:8080/", false},
        {"userinfo naming the trusted host", "https://play.velmora.example@evil.example/", false},
        {"userinfo on the trusted host", "https://user:pw@play.velmora.example/", false},
        {"backslash before @", "https://play.velmora.example\\@evil.example/", false},
        {"trusted name as a subdomain", "https://play.velmora.example.evil.example/", false},
        {"hyphen look-alike", "https://play-velmora.example/", false},
        {"prefix look-alike", "https://evilplay.velmora.example/", false},
        {"trailing dot", "https://play.velmora.example./", false},
        {"encoded dot", "https://play.velmora.example%2eevil/", false},
        {"punycode look-alike", "https://xn--play-velmora-example-8kc.com/", false},
        {"dot segments in the path", "https://evil.example/../play.velmora.example/", false},
        {"blank in the host", "https://play.velmora.example /", false},
        {"about:blank", "about:blank", false},
        {"data page", "data:text/html,<script>1</script>", false},
        {"blob of the trusted origin", "blob:https://play.velmora.example/0e7a", false},
        {"javascript", "javascript:alert(1)", false},
        {"the client's scheme", "velmora://quit", false},
        {"empty", "", false},
        {"not a URI", "play.velmora.example", false},
        {"port out of range", "https://play.velmora.example:99999/", false},
        {"port zero", "https://play.velmora.example:0/", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every row that fails.
    for (const Case& c : cases)
        EXPECT_EQ(trust.isTrustedPage(c.uri, res), c.trusted) << c.name << ": " << c.uri;
}

// A file page is judged by where its path leads once it is decoded and resolved, and it must be an
// existing page below the folder passed as second argument.
TEST_F(Trust, PagesByFile)
{
    struct Case {
        const char* name;
        std::string uri;
        bool trusted;
    };
    const std::string root = "file://" + res;
    // "%70" decodes to "p", so "/%70.html" is p.html, and "/sub/../p.html" resolves to the same
    // page. link.html lies inside the folder by name, but its target does not. With "%00" decoded,
    // a C string would end after "p.html" and name an existing page, so the NUL itself has to
    // cause the refusal.
    const Case cases[] = {
        {"a resource page", root + "/p.html", true},
        {"with a query and fragment", root + "/p.html?x=1#top", true},
        {"in a subfolder", root + "/sub/q.html", true},
        {"localhost as host", "file://localhost" + res + "/p.html", true},
        {"percent-encoded name", root + "/%70.html", true},
        {"dot segments staying inside", root + "/sub/../p.html", true},
        {"dot segments climbing out", root + "/../outside.html", false},
        {"encoded dot segments climbing out", root + "/%2e%2e/outside.html", false},
        {"a link pointing out", root + "/link.html", false},
        {"beside the folder", "file://" + tmp.path() + "/outside.html", false},
        {"folder name as a prefix", "file://" + res + "Evil/p.html", false},
        {"the folder itself", root + "/", false},
        {"a missing page", root + "/missing.html", false},
        {"another host", "file://otherhost" + res + "/p.html", false},
        {"an encoded NUL", root + "/p.html%00.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trust.isTrustedPage(c.uri, res), c.trusted) << c.name << ": " << c.uri;
    EXPECT_FALSE(trust.isTrustedPage(root + "/p.html", "")) << "no resource folder, no file pages";
}

TEST_F(Trust, FrontEndOriginsTakeOnlyWebAddresses)
{
    // A separate checker, so the counts below do not include the two origins of the fixture.
    CWebViewTrust other;
    // Six addresses go in and one origin is kept. The two spellings of a.example both parse to
    // https, a.example and 443 and count once; the other four are dropped without stopping the
    // entries after them.
    EXPECT_EQ(other.setFrontEndOrigins({"ftp://play.velmora.example/", "about:blank", "", "https://a.example/x",
                                        "https://A.example:443/y", "https://u@b.example/"}),
              1u);
    // Stops the test here if the list is empty, since the next line reads element 0.
    ASSERT_EQ(other.frontEndOrigins().size(), 1u);
    // The outer parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(other.frontEndOrigins()[0], (tWebOrigin{"https", "a.example", 443}));
    // The entry with userinfo was dropped whole, not cut down to its origin.
    EXPECT_FALSE(other.isTrustedPage("https://b.example/", res));
    // A new list replaces the old one, so after an empty list a.example no longer matches.
    other.setFrontEndOrigins({});
    EXPECT_FALSE(other.isTrustedPage("https://a.example/x", res));
}

// A web address is described by scheme, host and port, with the default port written out; other
// URIs are cut after the scheme's colon.
TEST_F(Trust, DescribedOriginsNeverShowThePath)
{
    struct Case {
        std::string uri;
        std::string text;
    };
    // The control byte keeps "evil:\x01secret" from parsing, yet its scheme is still reported
    // after "(unparsed)". Text without a colon has no scheme to report.
    const Case cases[] = {
        {"https://Evil.example/secret?token=1", "https://evil.example:443"},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9"},
        {"data:text/html,secret", "data:"},
        {"file:///home/user/secret.html", "file:"},
        {"about:blank", "about:"},
        {"evil:\x01secret", "(unparsed) evil:"},
        {"no scheme at all", "(unparsed)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOrigin(c.uri), c.text) << c.uri;
}

// The channel is checked before the sender: a message on "other" from evil.example yields
// OTHER_CHANNEL, not UNTRUSTED_SENDER.
TEST_F(Trust, MessageChecks)
{
    struct Case {
        const char* name;
        std::string channel;
        // This flag alone marks a body that was not a string; the body "42" is text either way.
        bool isString;
        std::string body;
        std::string page;
        eScriptMessageVerdict verdict;
    };
    const std::string front = "https://play.velmora.example/ui/";
    // The NUL row passes the length 3 because a string built from the bare literal would stop at
    // "a" and be accepted. C0 AF is a two-byte spelling of "/", ED A0 80 encodes the surrogate
    // U+D800, and "caf\xC3" ends in a lead byte with nothing after it. E2 80 A8 is well-formed
    // UTF-8 for U+2028 and passes.
    const Case cases[] = {
        {"a command", "velmora", true, "velmora://server=127.0.0.1&port=9&a=%20b", front, eScriptMessageVerdict::ACCEPT},
        {"empty text", "velmora", true, "", front, eScriptMessageVerdict::ACCEPT},
        {"line separators", "velmora", true, "a\xE2\x80\xA8z", front, eScriptMessageVerdict::ACCEPT},
        {"from a resource page", "velmora", true, "velmora://x", "file://" + res + "/p.html", eScriptMessageVerdict::ACCEPT},
        {"channel in capitals", "Velmora", true, "velmora://x", front, eScriptMessageVerdict::OTHER_CHANNEL},
        {"another channel", "other", true, "velmora://x", front, eScriptMessageVerdict::OTHER_CHANNEL},
        {"another channel from anywhere", "other", true, "x", "https://evil.example/", eScriptMessageVerdict::OTHER_CHANNEL},
        {"another origin", "velmora", true, "velmora://quit", "https://evil.example/", eScriptMessageVerdict::UNTRUSTED_SENDER},
        {"no page", "velmora", true, "velmora://quit", "", eScriptMessageVerdict::UNTRUSTED_SENDER},
        {"a number", "velmora", false, "42", front, eScriptMessageVerdict::NOT_A_STRING},
        {"a NUL inside", "velmora", true, std::string("a\0b", 3), front, eScriptMessageVerdict::HOLDS_NUL},
        {"cut sequence", "velmora", true, "caf\xC3", front, eScriptMessageVerdict::NOT_UTF8},
        {"overlong slash", "velmora", true, "\xC0\xAF", front, eScriptMessageVerdict::NOT_UTF8},
        {"surrogate", "velmora", true, "\xED\xA0\x80", front, eScriptMessageVerdict::NOT_UTF8},
    };
    for (const Case& c : cases) {
        // The initialisers follow the field order. Body and page are both strings, so swapping
        // them would still compile.
        tWebViewScriptMessage message{c.channel, c.isString, c.body, c.page};
        EXPECT_EQ(CheckScriptMessage(message, trust, res), c.verdict) << c.name;
    }
}

// The whole scheme up to the colon must match, in either case. "Velmora:quit" counts without
// slashes, "velmora" has no colon and does not, and a leading blank is not skipped.
TEST(ClientScheme, OnlyTheClientsOwn)
{
    struct Case {
        const char* url;
        bool own;
    };
    const Case cases[] = {
        {"velmora://quit", true}, {"VELMORA://quit", true}, {"Velmora:quit", true},
        {"velmorax://quit", false}, {"xvelmora://quit", false}, {"https://velmora.example/", false},
        {"velmora", false}, {"", false}, {" velmora://quit", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClientSchemeURL(c.url), c.own) << c.url;
}

} // namespace
