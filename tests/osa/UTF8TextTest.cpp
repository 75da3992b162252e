/*
 * Checks the mending of ill-formed UTF-8 and that the validity check agrees with it, on one shared
 * table.
 */
#include "osa/UTF8Text.h"

#include <gtest/gtest.h>

namespace {

struct MendCase {
    const char* name;
    std::string in;
    std::string out;
};

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(UTF8Text, MendsEachIllFormedPart)
{
    // A sequence that is merely cut short gets one mark for all its bytes, as E2 82 does. Bytes
    // that cannot go together get one each: 80 may not follow E0, so E0 80 AF gives three.
    const MendCase cases[] = {
        {"ascii", "plain", "plain"},
        {"two-byte e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"truncated at the end", "ab\xC3", "ab" + R},
        {"truncated three-byte at the end", "ab\xE2\x82", "ab" + R},
        {"lone continuation", "a\x80z", "a" + R + "z"},
        {"invalid lead", "\xFF\xFE", R + R},
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"broken then good", "\xE2\x82x\xC3\xA9", R + "x\xC3\xA9"},
        {"embedded NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const MendCase& c : cases) {
        EXPECT_EQ(vl::ReplaceInvalidUTF8(c.in), c.out) << c.name;
        // Text is valid exactly when mending leaves it unchanged.
        EXPECT_EQ(vl::IsValidUTF8(c.in), c.in == c.out) << c.name;
        EXPECT_TRUE(vl::IsValidUTF8(vl::ReplaceInvalidUTF8(c.in))) << c.name;
    }
}

} // namespace
