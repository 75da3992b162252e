// The font faces and glyph atlases labels share: one face per font file, one atlas per
// face and size.
//
// An atlas stays while a label uses it. Of those no label uses, the most recently used
// KEPT_UNUSED_ATLASES are kept for labels to come (a shrinking label tries several
// sizes; a HUD value comes back to its size); older ones are dropped.
//
// Cocos thread only.
#pragma once

#include <cstddef>
#include <string>

namespace cocos2d {

class FontAtlas;
class FontFreeType;

class FontAtlasCache {
public:
    static constexpr size_t KEPT_UNUSED_ATLASES = 8;

    // The atlas of the font file (a full path) at the size, made when missing; null when
    // the file is no usable font. Not retained for the caller: retain it to keep it.
    static FontAtlas* getFontAtlasTTF(const std::string& fontPath, float fontSize);
    // The face of a font file, opened when missing; null when it is no usable font.
    static FontFreeType* getFont(const std::string& fontPath);

    // Drops every atlas and face no label uses.
    static void purgeCachedData();
    static size_t getAtlasCount();
    static size_t getFontCount();
};

} // namespace cocos2d
