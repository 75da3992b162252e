/*
 * Tests OSAGuid, a 16 byte identifier, through its text form, parsing, random creation and
 * ordering, together with the hex helpers. Parsing reports no error: a text that is refused gives
 * the same value as a default-built guid, and isValid is false for it.
 */
#include "osa/OSAGuid.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// The bytes are printed in this order with no swapping, in groups of 4, 2, 2, 2 and 6 bytes.
const uint8_t kBytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
const char* kCanonical = "01234567-89ab-cdef-0011-2233445566ff";

TEST(Guid, TextFormAndRoundTrip)
{
    const OSAGuid guid(kBytes);
    EXPECT_EQ(guid.str(), kCanonical);
    EXPECT_EQ(static_cast<std::string>(guid), kCanonical);
    std::ostringstream stream;
    stream << guid;
    EXPECT_EQ(stream.str(), kCanonical);
    EXPECT_EQ(OSAGuid(guid.str()), guid);
    EXPECT_EQ(OSAGuid(guid.bytes()), guid);
    std::array<uint8_t, 16> array;
    std::copy(kBytes, kBytes + 16, array.begin());
    EXPECT_EQ(OSAGuid(array), guid);
}

TEST(Guid, ParseTable)
{
    // Dashes may stand anywhere and digits may be in either case, but there must be exactly 32
    // digits and no other character, not even a space.
    struct Case {
        const char* text;
        bool parses;
    } cases[] = {
        {"01234567-89ab-cdef-0011-2233445566ff", true},
        {"0123456789abcdef00112233445566ff", true},
        {"-0123-456789ABCDEF0011223344-5566FF--", true},
        {"0123456789abcdef00112233445566f", false},   // 31 digits
        {"0123456789abcdef00112233445566ff0", false}, // 33 digits
        {"01234567-89ab-cdef-0011-2233445566f ", false},
        {"01234567 89ab-cdef-0011-2233445566ff", false},
        {"0123456789abcdef00112233445566fg", false},
        {"", false},
        {"----", false},
    };
    for (const auto& c : cases) {
        const OSAGuid parsed{std::string(c.text)};
        if (c.parses) {
            EXPECT_EQ(parsed, OSAGuid(kBytes)) << c.text;
            EXPECT_TRUE(parsed.isValid()) << c.text;
        } else {
            EXPECT_EQ(parsed, OSAGuid()) << c.text;
            EXPECT_FALSE(parsed.isValid()) << c.text;
        }
    }
}

TEST(Guid, NewValuesAreRandomVersionFour)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const OSAGuid guid = OSAGuid::newGuid();
        EXPECT_TRUE(guid.isValid());
        // RFC 4122 puts the version in the high half of byte 6 and the variant in the top two bits
        // of byte 8, which must be binary 10.
        EXPECT_EQ(guid.bytes()[6] >> 4, 4);
        EXPECT_EQ(guid.bytes()[8] & 0xC0, 0x80);
        seen.insert(guid.str());
    }
    // The set drops duplicates, so 64 entries mean that all the values differ.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, OrderingSwapAndZero)
{
    uint8_t low[16] = {};
    uint8_t high[16] = {};
    // Comparing from the last byte, or with signed bytes where 0x80 is -128, would turn this order
    // round.
    low[15] = 0xff;
    high[0] = 0x80; // first byte most significant, unsigned
    OSAGuid a(low), b(high);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_NE(a, b);
    a.swap(b);
    EXPECT_EQ(a, OSAGuid(high));
    EXPECT_EQ(b, OSAGuid(low));
    a.zeroify();
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.str(), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, HexHelpers)
{
    EXPECT_EQ(hexDigitToChar('7'), 7);
    EXPECT_EQ(hexDigitToChar('b'), 11);
    EXPECT_EQ(hexDigitToChar('F'), 15);
    // A character that is no digit gives 0, just like '0', so isValidHexChar is needed to tell
    // them apart.
    EXPECT_EQ(hexDigitToChar('g'), 0);
    EXPECT_TRUE(isValidHexChar('A'));
    EXPECT_FALSE(isValidHexChar('-'));
    // 15 * 16 + 14 = 254, with the first character as the high half.
    EXPECT_EQ(hexPairToChar('f', 'E'), 0xfe);
}

} // namespace
