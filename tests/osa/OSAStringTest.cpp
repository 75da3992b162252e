/*
 * Checks the string helpers on fixed inputs: byte and wide conversion, prefix and substring tests,
 * JSON escaping, hashing, clamping and printf-style output. The tests share no state and may run
 * in any order. Expected values are literals, or a second call to the same helper where the rule
 * is that two inputs must agree.
 */
#include "osa/OSAString.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Strings, WideConversionIsOneCharacterPerByte)
{
    std::string all;
    // The counter is an int because a char could not reach 256, which ends the loop.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::wstring wide = toWstring(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(static_cast<uint32_t>(wide[0xE9]), 0xE9u);
    EXPECT_EQ(toString(wide), all);
    // UTF-8 "é" stays two characters: nothing is decoded.
    EXPECT_EQ(toWstring("\xC3\xA9"), (std::wstring{wchar_t(0xC3), wchar_t(0xA9)}));
    // One character above 0xFF empties the whole result, including the 'a' before it.
    EXPECT_EQ(toString(std::wstring{L'a', wchar_t(0x100)}), "");
}

TEST(Strings, PrefixContainsLowerAndCopies)
{
    EXPECT_TRUE(StringBeginsWith("velmora://start", "velmora://"));
    EXPECT_TRUE(StringBeginsWith("abc", ""));
    EXPECT_FALSE(StringBeginsWith("ab", "abc"));
    EXPECT_TRUE(WstringBeginsWith(L"abc", L"ab"));
    EXPECT_FALSE(WstringBeginsWith(L"a", L"ab"));
    EXPECT_TRUE(StringContains("a?b=c", "b="));
    EXPECT_TRUE(StringContains("abc", ""));
    EXPECT_FALSE(WstringContains(L"abc", L"d"));
    EXPECT_EQ(ToLower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(stringFromChar(nullptr), "");
    EXPECT_EQ(stringFromChar("x"), "x");
    EXPECT_TRUE(testOsaConvert());
}

TEST(Strings, EncodeJsonEscapesQuotesBackslashesAndControls)
{
    // The 0x1F600 row expects a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits
    // 0x3D give d83d and lower ten bits 0x200 give de00.
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"a\"\\\n", L"a\\u0022\\u005c\\u000a"},
        {std::wstring(1, wchar_t(0x1F600)), L"\\ud83d\\ude00"},
        {std::wstring(1, wchar_t(0x100)), L"\\u0100"},
        {std::wstring(1, wchar_t(0x1F)), L"\\u001f"},
        {std::wstring(1, wchar_t(0)), L"\\u0000"},
        {L"a/b \x7f\xff", L"a/b \x7f\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeJSON(c.in), c.out);
    // Bytes: UTF-8 passes through, only controls, backslash and quote are escaped.
    EXPECT_EQ(encodeJSON(std::string("\xC3\xA9")), "\xC3\xA9");
    EXPECT_EQ(encodeJSON(std::string("tab\there")), "tab\\u0009here");
}

TEST(Strings, Djb2AndCommandKey)
{
    EXPECT_EQ(HashDjb2(""), 5381u);
    EXPECT_EQ(HashDjb2("a"), 5381u * 33u + 'a');
    EXPECT_EQ(HashDjb2("abc", 3), HashDjb2("abc"));
    // Hashing stops before the first '?', '&' or '=', so a command keeps one key whatever its
    // parameters.
    EXPECT_EQ(HashDjb2Url("velmora://quit?x=1"), HashDjb2("velmora://quit"));
    EXPECT_EQ(HashDjb2Url("velmora://quit&x"), HashDjb2("velmora://quit"));
    EXPECT_EQ(HashDjb2Url("k=v"), HashDjb2("k"));
    EXPECT_EQ(HashDjb2Url(""), 5381u);
}

TEST(Strings, ClampTable)
{
    struct Case {
        // The last two rows have reversed bounds: 5 and -3 both lie below low, and low wins.
        int value, low, high, want;
    } cases[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {10, 0, 10, 10}, {11, 0, 10, 10}, {5, 10, 0, 10}, {-3, 10, 0, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(vl::clamp(c.value, c.low, c.high), c.want) << c.value << " in " << c.low << ".." << c.high;
}

TEST(Strings, FormatToAStringOfAnyLength)
{
    EXPECT_EQ(stringFormat("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(stringFormat("%s", ""), "");
    const std::string longText(1000, 'a');
    EXPECT_EQ(stringFormat("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Strings, BoundedPrintRefusesWithoutWriting)
{
    // The filler makes a stray write by a refused call visible.
    char buffer[8] = "xxxxxxx";
    errno = 0;
    // Refused because the limit of 8 exceeds the stated size of 4.
    EXPECT_EQ(osa_snprintf_s(buffer, 4, 8, "%s", "abc"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(buffer, "xxxxxxx");
    errno = 0;
    EXPECT_EQ(osa_snprintf_s(nullptr, 4, 4, "%s", "abc"), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(osa_snprintf_s(buffer, 0, 0, "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    // The result is the full length, 6, although only three digits fit.
    EXPECT_EQ(osa_snprintf_s(buffer, sizeof buffer, 4, "%d", 123456), 6); // cut to 3 + NUL
    EXPECT_STREQ(buffer, "123");
}

TEST(Strings, CalendarTime)
{
    tm local{}, utc{};
    vl::LocalTime(&local);
    vl::UTCTime(&utc);
    // tm_year counts from 1900, so 126 is 2026; local time may still be in the year before.
    EXPECT_GE(utc.tm_year, 126);
    EXPECT_GE(local.tm_year, 125);
}

} // namespace
