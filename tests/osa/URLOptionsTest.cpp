/*
 * Checks how options are read out of URL text and how percent coding turns bytes into text and
 * back. One table drives both the text lookup and the existence check, a second drives conversion
 * to long, and single expectations cover float, bool and the escape functions. The tests share no
 * state, so a row can be added or dropped alone.
 */
#include "osa/URLOptions.h"

#include "osa/OSAString.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
    const char* why;
    std::wstring url;
    std::wstring name;
    std::wstring value;
};

TEST(URLOptions, ReadTable)
{
    // The name is searched for as raw text before any decoding. In the first row "id=" is found
    // inside "userid=7", giving 7 and not 3, while "port%3D9" holds no "port=" and so cannot hide
    // the later port=1.
    const OptionCase cases[] = {
        {"match inside a longer name", L"velmora://cmd?userid=7&id=3", L"id", L"7"},
        {"first occurrence wins", L"a?x=1&x=2", L"x", L"1"},
        {"absent", L"a?x=1&x=2", L"y", L""},
        {"empty value", L"a?x=", L"x", L""},
        {"empty value before next", L"a?x=&y=2", L"x", L""},
        {"percent decoding, plus kept, bad escape kept", L"a?t=%41%2b+%zz", L"t", L"A++%zz"},
        {"high byte", L"a?t=%FF", L"t", std::wstring(1, wchar_t(0xFF))},
        {"truncated escape", L"a?t=%4", L"t", L"%4"},
        {"lone percent", L"a?t=%", L"t", L"%"},
        {"case-sensitive name", L"a?Port=1", L"port", L""},
        {"an escaped value does not shadow", L"a?url=b%3Fport%3D9&port=1", L"port", L"1"},
        {"raw = in value is found", L"a?next=port=9&port=1", L"port", L"9"},
        {"no question mark needed", L"server=1.2.3.4", L"server", L"1.2.3.4"},
        {"embedded NUL survives", L"a?t=%00x", L"t", std::wstring{wchar_t(0), L'x'}},
        {"character above 0xFF empties the value", std::wstring(L"a?t=") + wchar_t(0x263A), L"t", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vl::GetURLOption(c.url, c.name), c.value) << c.why;
        // Existence means a non-empty value: "x=" is expected to count as absent, just like a
        // missing name.
        EXPECT_EQ(vl::URLOptionExists(c.url, c.name), !c.value.empty()) << c.why;
    }
}

TEST(URLOptions, TypedForms)
{
    // The fallback stands in only for an empty or missing value. Text without digits gives 0, and
    // so does "%00", which decodes to one NUL character and is therefore not empty.
    struct LongCase {
        std::wstring url;
        long fallback;
        long want;
    } longs[] = {
        {L"a?n=", 42, 42},     {L"a", 42, 42},         {L"a?n=-5x", 42, -5},
        {L"a?n=12abc", 0, 12}, {L"a?n=abc", 42, 0},    {L"a?n=%31%32", 0, 12},
        {L"a?n=99999999999999999999999", 0, LONG_MAX}, {L"a?n=%00", 7, 0},
    };
    for (const auto& c : longs)
        EXPECT_EQ(vl::GetLongURLOption(c.url, L"n", c.fallback), c.want) << toString(c.url);

    EXPECT_FLOAT_EQ(vl::GetFloatURLOption(L"a?f=1.5x", L"f", 9.f), 1.5f);
    EXPECT_FLOAT_EQ(vl::GetFloatURLOption(L"a?f=", L"f", 9.f), 9.f);
    EXPECT_FLOAT_EQ(vl::GetFloatURLOption(L"a?f=x", L"f", 9.f), 0.f);

    EXPECT_TRUE(vl::GetBoolURLOption(L"a?b=true", L"b"));
    EXPECT_FALSE(vl::GetBoolURLOption(L"a?b=True", L"b"));
    EXPECT_FALSE(vl::GetBoolURLOption(L"a?b=1", L"b"));
    EXPECT_FALSE(vl::GetBoolURLOption(L"a", L"b"));
}

TEST(URLOptions, PercentCoding)
{
    EXPECT_EQ(vl::CurlEscape(std::string("a b~\xC3\xA9")), "a%20b~%C3%A9");
    EXPECT_EQ(vl::CurlEscape(std::wstring(L"a&b=c")), L"a%26b%3Dc");
    EXPECT_EQ(vl::CurlUnescape(std::string("%7e%7E+")), "~~+");
    std::string all;
    // Runs through each byte value, zero included, so the round trip shows that no byte is lost or
    // changed.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(vl::CurlUnescape(vl::CurlEscape(all)), all);

    EXPECT_FALSE(vl::ContainsUnescapedCharacters("abc-._~%20!*'()"));
    EXPECT_TRUE(vl::ContainsUnescapedCharacters("a b"));
    EXPECT_TRUE(vl::ContainsUnescapedCharacters("a&b"));
    EXPECT_FALSE(vl::ContainsUnescapedCharacters(""));
}

} // namespace
