/*
 * Hands out shared faces and glyph atlases from two process-wide maps, each holding one reference
 * to what it stores. A lookup creates what is missing, opening the face through getFont before the
 * atlas is built on it. Each atlas request then stamps its entry from a growing counter and trims
 * the idle entries with the oldest stamps. Callers get a pointer they must retain themselves,
 * since a later request may drop an atlas that the map alone still holds.
 */
#include "cocos2d/2d/FontAtlasCache.h"

#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontFreeType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace cocos2d {

namespace {

struct tAtlasEntry {
    FontAtlas* atlas = nullptr; // retained
    uint64_t lastUse = 0;
};

using tAtlasKey = std::pair<std::string, long>;
using tAtlasMap = std::map<tAtlasKey, tAtlasEntry>;

// Never destroyed, so that what they hold stays reachable to the end of the process.
// cocos thread: all three.
auto& s_fonts = *new std::map<std::string, FontFreeType*>(); // retained
auto& s_atlases = *new tAtlasMap();
uint64_t s_useCounter = 0;

// Sizes equal to 1/64 of a pixel (FreeType's unit) share an atlas.
long sizeKey(float fontSize) { return std::lround(fontSize * 64.0f); }

// The one reference is the map's own. A newly created atlas counts higher until its pending
// autorelease has run, so it passes for used until then.
bool unused(const tAtlasEntry& entry) { return entry.atlas->getReferenceCount() == 1; }

// Keeps the one just asked for, whose caller has not retained it yet.
void dropOldUnused(const tAtlasKey& asked)
{
    std::vector<std::pair<uint64_t, tAtlasMap::iterator>> idle;
    for (auto it = s_atlases.begin(); it != s_atlases.end(); ++it)
        if (it->first != asked && unused(it->second))
            idle.emplace_back(it->second.lastUse, it);
    if (idle.size() <= FontAtlasCache::KEPT_UNUSED_ATLASES)
        return;
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t drop = idle.size() - FontAtlasCache::KEPT_UNUSED_ATLASES;
    // Oldest stamps go first: with 11 idle atlases and 8 to keep, entries 0 to 2 are dropped.
    // Erasing from a std::map leaves iterators to other entries valid, so those still waiting in
    // idle can be used.
    for (size_t i = 0; i < drop; ++i) {
        idle[i].second->second.atlas->release();
        s_atlases.erase(idle[i].second);
    }
}

} // namespace

FontFreeType* FontAtlasCache::getFont(const std::string& fontPath)
{
    const auto found = s_fonts.find(fontPath);
    if (found != s_fonts.end())
        return found->second;
    FontFreeType* font = FontFreeType::create(fontPath);
    if (!font)
        return nullptr;
    font->retain();
    s_fonts.emplace(fontPath, font);
    return font;
}

FontAtlas* FontAtlasCache::getFontAtlasTTF(const std::string& fontPath, float fontSize)
{
    const auto key = std::make_pair(fontPath, sizeKey(fontSize));
    auto found = s_atlases.find(key);
    if (found == s_atlases.end()) {
        FontFreeType* font = getFont(fontPath);
        if (!font)
            return nullptr;
        FontAtlas* atlas = FontAtlas::create(font, fontSize);
        if (!atlas)
            return nullptr;
        atlas->retain();
        // Stored after creation has succeeded, so a failure leaves no entry and the next request
        // tries again.
        found = s_atlases.emplace(key, tAtlasEntry{atlas, 0}).first;
    }
    found->second.lastUse = ++s_useCounter;
    FontAtlas* atlas = found->second.atlas;
    dropOldUnused(key);
    return atlas;
}

void FontAtlasCache::purgeCachedData()
{
    for (auto it = s_atlases.begin(); it != s_atlases.end();) {
        if (unused(it->second)) {
            it->second.atlas->release();
            it = s_atlases.erase(it);
        } else {
            ++it;
        }
    }
    // Faces come after atlases because an atlas retains its face: until the atlas has gone, the
    // face's count stays above 1 and it is kept.
    for (auto it = s_fonts.begin(); it != s_fonts.end();) {
        if (it->second->getReferenceCount() == 1) {
            it->second->release();
            it = s_fonts.erase(it);
        } else {
            ++it;
        }
    }
}

size_t FontAtlasCache::getAtlasCount() { return s_atlases.size(); }

size_t FontAtlasCache::getFontCount() { return s_fonts.size(); }

} // namespace cocos2d
