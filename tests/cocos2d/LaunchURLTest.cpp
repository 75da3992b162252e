// The launch URL from the command line.
#include "CocosTestSupport.h"

#include "cocos2d/platform/desktop/vlglfw.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using LaunchURL = cocostest::CocosTest;

// Passes argument lists to vlglfwSetLaunchArguments and reads the result back with
// vlglfwGetStartupURL, along with the log lines for arguments that were ignored. The rules are
// rows of one table; a second test covers null arguments, empty lists and what the log may
// contain. The URL outlives a call and is replaced only by a later acceptable one, so the table
// clears it before each row. The log grows throughout a test, so the table compares counts before
// and after the call.
struct Case {
    const char* name;
    std::vector<std::string> arguments; // after the program name
    // No value means that the getter must return null, not an empty string.
    std::optional<std::string> url;
    const char* ignoredBecause;         // the log line's reason, when an argument is ignored
};

TEST_F(LaunchURL, CommandLineTable)
{
    const std::string longest = "velmora://x?p=" + std::string(8192 - 14, 'a');
    const std::string tooLong = longest + "a";
    // Accepted URLs come back byte for byte, capitals and escapes included. A row may have both a
    // URL and a reason: a bad argument does not undo an earlier good one.
    const Case cases[] = {
        {"no argument", {}, std::nullopt, nullptr},
        {"a link of the client's scheme", {"velmora://x?y=1"}, "velmora://x?y=1", nullptr},
        {"percent escapes are kept as sent", {"velmora://start?game=a%20b&t=%7E"}, "velmora://start?game=a%20b&t=%7E",
         nullptr},
        {"a web link", {"https://play.example.test/game/7?ref=mail"}, "https://play.example.test/game/7?ref=mail",
         nullptr},
        {"plain http", {"http://127.0.0.1:8080/x"}, "http://127.0.0.1:8080/x", nullptr},
        {"the scheme in capitals", {"VELMORA://A"}, "VELMORA://A", nullptr},
        {"the second of two wins", {"velmora://first", "velmora://second"}, "velmora://second", nullptr},
        {"a later bad argument keeps the earlier URL", {"velmora://kept", "not a url"}, "velmora://kept",
         "not an absolute URI"},
        {"not a URL", {"hello"}, std::nullopt, "not an absolute URI"},
        {"an option", {"--fullscreen"}, std::nullopt, "not an absolute URI"},
        {"a relative path", {"/tmp/velmora://x"}, std::nullopt, "not an absolute URI"},
        {"a space", {"velmora://a b"}, std::nullopt, "not an absolute URI"},
        {"a non-ASCII byte", {"velmora://caf\xC3\xA9"}, std::nullopt, "not an absolute URI"},
        {"a broken escape", {"velmora://x%2"}, std::nullopt, "not an absolute URI"},
        {"a non-hex escape", {"velmora://x%zz"}, std::nullopt, "not an absolute URI"},
        {"a scheme with nothing after it", {"velmora:"}, std::nullopt, "not an absolute URI"},
        {"a scheme starting with a digit", {"1velmora://x"}, std::nullopt, "not an absolute URI"},
        {"a line break", {"velmora://x\ny"}, std::nullopt, "it holds control characters"},
        {"a tab", {"velmora://x\ty"}, std::nullopt, "it holds control characters"},
        {"an escape character", {"velmora://\x1b[31m"}, std::nullopt, "it holds control characters"},
        {"DEL", {"velmora://x\x7f"}, std::nullopt, "it holds control characters"},
        {"another scheme", {"file:///etc/passwd"}, std::nullopt, "a scheme the client does not handle"},
        {"javascript", {"javascript:alert(1)"}, std::nullopt, "a scheme the client does not handle"},
        {"a web link without a host", {"https:///path"}, std::nullopt, "a web link without a host"},
        {"a web link without slashes", {"http:example.test"}, std::nullopt, "a web link without a host"},
        {"8 KiB exactly", {longest}, longest, nullptr},
        {"one byte over 8 KiB", {tooLong}, std::nullopt, "longer than 8192 bytes"},
        {"empty", {""}, std::nullopt, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a row that expects no URL would see the one from the row before.
        vlglfwClearStartupURL();
        std::vector<const char*> argv = {"velmora"};
        for (const std::string& a : c.arguments)
            argv.push_back(a.c_str());
        // Several rows share a reason, so only the increase shows what this row logged.
        const size_t ignoredBefore = CountLines("ignored");
        const size_t reasonBefore = c.ignoredBecause ? CountLines(c.ignoredBecause) : 0;
        vlglfwSetLaunchArguments(static_cast<int>(argv.size()), argv.data());
        const char* url = vlglfwGetStartupURL();
        if (c.url) {
            // Ends the test on null, from which the string below could not be built.
            ASSERT_NE(url, nullptr);
            EXPECT_EQ(std::string(url), *c.url);
        } else {
            EXPECT_EQ(url, nullptr);
        }
        if (c.ignoredBecause) {
            EXPECT_EQ(CountLines("ignored"), ignoredBefore + 1);
            EXPECT_EQ(CountLines(c.ignoredBecause), reasonBefore + 1);
        } else {
            // An accepted URL that a later one replaces is not reported as ignored either.
            EXPECT_EQ(CountLines("ignored"), ignoredBefore);
        }
    }
}

TEST_F(LaunchURL, ArgumentsAreNeverEchoedAndNullsAreSkipped)
{
    // The null stands in the middle to show that it is passed over and doesn't end the list. The
    // third argument is refused for its line break, and the last one must still be found.
    const char* argv[] = {"velmora", nullptr, "velmora://secret-token\n", "velmora://ok"};
    vlglfwSetLaunchArguments(4, argv);
    ASSERT_NE(vlglfwGetStartupURL(), nullptr);
    EXPECT_STREQ(vlglfwGetStartupURL(), "velmora://ok");
    // The log may say why an argument was ignored, but must not repeat its text, which can hold a
    // token.
    for (const auto& line : Lines())
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    // A count of zero or less leaves the URL as it was, and with zero the array may be null.
    vlglfwSetLaunchArguments(0, nullptr);
    vlglfwSetLaunchArguments(-3, argv);
    EXPECT_STREQ(vlglfwGetStartupURL(), "velmora://ok");
}

} // namespace
