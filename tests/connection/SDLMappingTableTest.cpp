// The generated controller mapping table: every entry well formed and taken by SDL.
// (The window library's acceptance of the Linux entries is checked with the window hooks.)
#include "connection/SDLController.h"
#include "osa/SDLMappings.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Splits at each comma and keeps empty fields, so "a,b," gives "a", "b" and an empty string. The
// result holds at least one field, even for empty text.
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma, npos - start is still longer than what is left, and substr then
        // takes the rest of the text.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

TEST(SDLMappingTable, EveryEntryIsWellFormed)
{
    const std::set<std::string> platforms = {"Windows", "Mac OS X", "Linux", "Android", "iOS"};
    std::map<std::string, int> perPlatform;
    // Keyed by GUID and platform together: the same GUID may appear for two platforms, but not
    // twice for one.
    std::set<std::pair<std::string, std::string>> seen;
    int count = 0;
    // The table ends with a null pointer.
    for (const char* const* entry = GetSDLMappings(); *entry; ++entry, ++count) {
        const std::string text = *entry;
        const std::vector<std::string> fields = Fields(text);
        // Has to stop the test, because the GUID and the name are read from the first two fields
        // without another check.
        ASSERT_GE(fields.size(), 3u) << text;
        const std::string& guid = fields[0];
        EXPECT_EQ(guid.size(), 32u) << text;
        // The cast is needed because isxdigit is undefined for a negative char.
        for (char c : guid)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << text;
        EXPECT_FALSE(fields[1].empty()) << text;
        EXPECT_LT(fields[1].size(), 128u) << "the window library's name limit: " << text;
        std::string platform;
        for (size_t i = 2; i < fields.size(); ++i) {
            const std::string& f = fields[i];
            if (f.empty()) {
                EXPECT_EQ(i, fields.size() - 1) << "only a trailing comma leaves an empty field: " << text;
                continue;
            }
            const size_t colon = f.find(':');
            ASSERT_NE(colon, std::string::npos) << f << " in " << text;
            // An empty binding ("leftx:") is SDL's own way of saying the control is absent.
            EXPECT_GT(colon, 0u) << f << " in " << text;
            // Compares the whole key before the colon, so a longer key that merely begins with
            // platform does not match.
            if (f.compare(0, colon, "platform") == 0) {
                EXPECT_TRUE(platform.empty()) << "two platforms: " << text;
                platform = f.substr(colon + 1);
            }
        }
        // An entry without a platform field leaves the string empty, which is not in the set and
        // fails here.
        EXPECT_TRUE(platforms.count(platform)) << "platform '" << platform << "': " << text;
        EXPECT_TRUE(seen.insert({guid, platform}).second) << "GUID twice: " << text;
        ++perPlatform[platform];
    }
    EXPECT_EQ(perPlatform["Windows"], 7) << "the window library's XInput devices";
    EXPECT_GT(perPlatform["Linux"], 6) << "SDL's built-in entries and the six vendor-0x3250 ones";
    // Reading a key with [] inserts it, so Windows and Linux are both present by now and a size of
    // 2 means that no entry names a third platform.
    EXPECT_EQ(perPlatform.size(), 2u);
}

TEST(SDLMappingTable, SDLTakesEveryEntryAndFindsTheVendor3250Pads)
{
    kxtest::LogCapture log;
    // The constructor hands the whole table to SDL. The log capture has to exist before it to see
    // any rejected entry.
    SDLController sdl(GetRealSDLImpl(), GetSDLMappings());
    EXPECT_EQ(log.Count("SDL: Could not add controller mapping"), 0u);
    // SDL returns 1 for a new mapping, 0 for an updated one and -1 on failure. These were added
    // already, so 0 is a good answer.
    for (const char* const* entry = GetSDLMappings(); *entry; ++entry)
        EXPECT_GE(SDL_GameControllerAddMapping(*entry), 0) << *entry << ": " << SDL_GetError();

    // The two kinds of pad differ in their back and guide buttons, b6 and b8 against b2 and b4, so
    // a pad matched to the wrong entry shows up in bodyPart as well as in the name.
    const struct {
        const char* device; // as a pad would report it: with a name check and a version
        const char* name;
        const char* bodyPart;
    } cases[] = {
        {"03001a2b503200000210000011010000", "Atari Game Controller", "back:b6,guide:b8"},
        {"05009f00503200000210000001000000", "Atari Game Controller", "back:b6,guide:b8"},
        {"0500000047616d6520436f6e74726f00", "Atari Game Controller", "back:b6,guide:b8"},
        {"0300ffff503200000110000000010000", "Atari Classic Controller", "back:b2,guide:b4"},
        {"05000000436c617373696320436f6e00", "Atari Classic Controller", "back:b2,guide:b4"},
    };
    for (const auto& c : cases) {
        char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(c.device));
        ASSERT_NE(mapping, nullptr) << c.device;
        const std::string text = mapping;
        // SDL allocates the returned string for the caller, so it is copied first and then
        // released with SDL's own free.
        SDL_free(mapping);
        // The commas on both sides make this match the complete name field and not part of a
        // longer name.
        EXPECT_NE(text.find(std::string(",") + c.name + ","), std::string::npos) << c.device << ": " << text;
        EXPECT_NE(text.find(c.bodyPart), std::string::npos) << c.device << ": " << text;
    }
}

} // namespace
