/*
 * Checks the text functions that take an HTTP header stream apart, with literal input and no
 * network. Whole lines are cut from a growing buffer, then a line is classified as status, header
 * or end of headers, and header names and lengths are read from the result. The host lookup for
 * URLs is checked here too.
 */
#include "osa/HttpHeaderLine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Fields that do not apply to a kind are expected at their neutral value: status 0 for headers,
// empty name and value for status lines.
struct LineCase {
    const char* line;
    eHttpHeaderLine kind;
    int status;
    const char* name;
    const char* value;
};

// The start of the line is judged before any colon, or "500 Internal: Server Error" would pass for
// a header. A line with neither a colon nor a readable number is still a status line, with status
// 0, and so is one whose number overflows. Headers split at the first colon, so the Location value
// keeps its own.
const LineCase kLines[] = {
    {"HTTP/1.1 200 OK", eHttpHeaderLine::STATUS, 200, "", ""},
    {"HTTP/2 201", eHttpHeaderLine::STATUS, 201, "", ""},
    {"HTTP/1.1 100 Continue", eHttpHeaderLine::STATUS, 100, "", ""},
    {"HTTP/1.1 500 Internal: Server Error", eHttpHeaderLine::STATUS, 500, "", ""}, // a colon in the reason
    {"HTTP/1.1", eHttpHeaderLine::STATUS, 0, "", ""},
    {"garbage", eHttpHeaderLine::STATUS, 0, "", ""},
    {"HTTP/1.1 99999999999999999999 Big", eHttpHeaderLine::STATUS, 0, "", ""},
    {"", eHttpHeaderLine::END_OF_HEADERS, 0, "", ""},
    {" \t", eHttpHeaderLine::END_OF_HEADERS, 0, "", ""},
    {"Content-Length: 12", eHttpHeaderLine::HEADER, 0, "Content-Length", "12"},
    {"content-length:0", eHttpHeaderLine::HEADER, 0, "content-length", "0"},
    {"X-Empty:", eHttpHeaderLine::HEADER, 0, "X-Empty", ""},
    {"Location: http://a:1/b", eHttpHeaderLine::HEADER, 0, "Location", "http://a:1/b"},
};

TEST(HttpHeaderLine, ClassifiesLines)
{
    for (const LineCase& c : kLines) {
        const tHttpHeaderLine parsed = ParseHttpHeaderLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << "line '" << c.line << "'";
        EXPECT_EQ(parsed.status, c.status) << "line '" << c.line << "'";
        EXPECT_EQ(parsed.name, c.name) << "line '" << c.line << "'";
        EXPECT_EQ(parsed.value, c.value) << "line '" << c.line << "'";
    }
}

TEST(HttpHeaderLine, TakesWholeLinesOnly)
{
    // The second line is cut off in the middle. Taking it must fail and leave "Content-Len" in the
    // buffer, so that the text appended later completes it.
    std::string pending = "HTTP/1.1 200 OK\r\nContent-Len";
    std::string line;
    ASSERT_TRUE(TakeHttpHeaderLine(pending, line));
    EXPECT_EQ(line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(TakeHttpHeaderLine(pending, line));
    pending += "gth: 3\r\n\r\n";
    ASSERT_TRUE(TakeHttpHeaderLine(pending, line));
    EXPECT_EQ(line, "Content-Length: 3");
    ASSERT_TRUE(TakeHttpHeaderLine(pending, line));
    // The blank line is taken successfully as empty text; the return value is what tells it apart
    // from having no whole line yet.
    EXPECT_EQ(line, "");
    EXPECT_TRUE(pending.empty());
}

TEST(HttpHeaderLine, NamesMatchWithoutCase)
{
    EXPECT_TRUE(HttpHeaderNameIs("content-length", "Content-Length"));
    EXPECT_TRUE(HttpHeaderNameIs("CONTENT-LENGTH", "Content-Length"));
    EXPECT_FALSE(HttpHeaderNameIs("Content-Lengths", "Content-Length"));
}

TEST(HttpHeaderLine, ContentLengthReadsLikeAtolWithoutOverflow)
{
    // Leading blanks are skipped, reading stops at the first non-digit and text without a number
    // gives 0. A value too large for 64 bits is held at INT64_MAX.
    const std::pair<const char*, int64_t> cases[] = {
        {"12", 12}, {"  7", 7}, {"0", 0}, {"abc", 0}, {"12abc", 12}, {"-5", -5},
        {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseHttpContentLength(text), expected) << "value '" << text << "'";
}

TEST(HttpHeaderLine, HostOfUrlOfAnyScheme)
{
    // Port, user information, path and query are cut off, while the brackets of an IPv6 address
    // stay. A missing scheme is accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"https://hub.example.net/queue/messages", "hub.example.net"},
        {"http://127.0.0.1:8080/x", "127.0.0.1"},
        {"https://host", "host"},
        {"https://host?x=1", "host"},
        {"https://user:pw@host.example/p", "host.example"},
        {"https://[::1]:443/p", "[::1]"},
        {"host.example/path", "host.example"},
        {"", ""},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(HostOfURL(url), host) << "url '" << url << "'";
}

} // namespace
