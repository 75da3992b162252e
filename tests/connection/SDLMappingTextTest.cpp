/*
 * Checks the string functions that prepare SDL controller mapping lines. Generic lines, whose name
 * field is exactly "*", must gain a tag chosen from the GUID. Generated lines must come out as
 * GUID, name, platform and body within a fixed maximum length. The last test pins lower-casing to
 * ASCII letters.
 */
#include "connection/SDLMappingText.h"

#include "osa/SDLMappings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SDLMappingText, GenericMappingsGetTheTagOfTheirFallback)
{
    // The last four GUID digits pick the tag here: 6800 gives HIDMapping, 7801 gives
    // XInputMapping, anything else DefaultMapping. The tag needs a second comma to go behind, so
    // "*," with an empty body is tagged while "*" alone comes back unchanged.
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"HIDAPI device", "03000000000000000000000000006800,*,a:b0,platform:Linux",
         "03000000000000000000000000006800,*,(HIDMapping) a:b0,platform:Linux"},
        {"XInput device", "030000005e0400008e02000000007801,*,a:b0,",
         "030000005e0400008e02000000007801,*,(XInputMapping) a:b0,"},
        {"any other device", "03000000aaaa0000bbbb000000000000,*,a:b0",
         "03000000aaaa0000bbbb000000000000,*,(DefaultMapping) a:b0"},
        {"an empty body", "03000000000000000000000000006800,*,", "03000000000000000000000000006800,*,(HIDMapping) "},
        {"a GUID that is no GUID", "xinput,*,a:b0", "xinput,*,(DefaultMapping) a:b0"},
        {"a device's own mapping", "03000000aaaa0000bbbb000000006800,Known Pad,a:b0",
         "03000000aaaa0000bbbb000000006800,Known Pad,a:b0"},
        {"a name that only starts with *", "03000000000000000000000000006800,*Star,a:b0",
         "03000000000000000000000000006800,*Star,a:b0"},
        {"no body", "03000000000000000000000000006800,*", "03000000000000000000000000006800,*"},
        {"no comma", "nothing", "nothing"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TagGenericMapping(c.in), c.out) << c.name;
}

TEST(SDLMappingText, GeneratedMappingClearsTheNameCheckAndKeepsTheBodyWhole)
{
    const std::string body = kSDLMappingBody3250Full;
    // Digits 5 to 8 (e78b) must come out as 0000, with the other 28 digits untouched.
    const std::string guid = "ff00e78b503200000210000000007600";
    EXPECT_EQ(MakeGeneratedMapping(guid, "Game Controller", "Linux", body.c_str()),
              "ff000000503200000210000000007600,Game Controller,platform:Linux," + body);
    EXPECT_EQ(MakeGeneratedMapping(guid, ",Game, ,Pad,", "Linux", body.c_str()),
              "ff000000503200000210000000007600,Game Pad,platform:Linux," + body)
        << "commas would end the name";

    // An overlong name is what gives way: 600 letters are cut until the line is exactly the
    // maximum, and the body still ends it complete.
    const std::string longest = MakeGeneratedMapping(guid, std::string(600, 'n'), "Linux", body.c_str());
    EXPECT_EQ(longest.size(), kMaxGeneratedMappingLength);
    EXPECT_EQ(longest.substr(longest.size() - body.size()), body);

    // Two-byte characters: the cut never splits one.
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\xc3\xa9";
    const std::string cut = MakeGeneratedMapping(guid, accents, "Linux", body.c_str());
    ASSERT_LE(cut.size(), kMaxGeneratedMappingLength);
    // The name starts at offset 33, after 32 GUID digits and a comma. An odd byte count would mean
    // half of a two-byte character was kept.
    const size_t nameEnd = cut.find(",platform:");
    const size_t nameLength = nameEnd - 33;
    EXPECT_EQ(nameLength % 2, 0u) << "whole characters only";

    EXPECT_EQ(MakeGeneratedMapping(guid.substr(1), "Pad", "Linux", body.c_str()), "") << "31 digits";
    EXPECT_EQ(MakeGeneratedMapping("ff00e78b50320000021000000000760g", "Pad", "Linux", body.c_str()), "")
        << "not hexadecimal";
    EXPECT_EQ(MakeGeneratedMapping(guid, "Pad", "Linux", std::string(500, 'b').c_str()), "")
        << "a body that cannot fit";
}

TEST(SDLMappingText, LowerCaseIsAsciiOnly)
{
    EXPECT_EQ(AsciiLower("Shield-ASK-Remote"), "shield-ask-remote");
    // The first two bytes are one UTF-8 capital letter and \xff is not valid UTF-8; both must pass
    // through byte for byte.
    EXPECT_EQ(AsciiLower("\xc3\x80 PAD \xff"), "\xc3\x80 pad \xff");
}

} // namespace
