// The glyphs of one font face at one size: their metrics, loaded on first use, and their
// coverage bitmaps, drawn on first use into 8-bit pages that labels draw from.
//
// Sizes are in pixels (points at a content scale of 1). Metrics are FreeType's hinted
// ones, whole pixels. A page holds glyphs side by side in rows with a gap around each;
// an atlas stops at MAX_PAGES pages, after which a new glyph gets no bitmap (its label
// still keeps its place).
//
// Each page becomes an 8-bit alpha texture when first drawn from; rows drawn into since
// go to the texture before the next draw.
//
// Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

typedef struct FT_SizeRec_* FT_Size;

namespace cocos2d {

class FontFreeType;
class Texture2D;

struct tFontGlyph {
    uint32_t glyphIndex = 0; // 0 is the face's box for a missing character
    int advance = 0;         // pixels to the next pen position
    // The bitmap's place from the pen position on the baseline: left edge, and top edge
    // above the baseline (y up), with its size.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    // Where the bitmap lies once drawn: the page (-1: not drawn, or nothing to draw) and
    // its top-left pixel there (rows go down).
    int page = -1;
    int pageX = 0;
    int pageY = 0;
    bool drawn = false; // drawing was tried
};

struct tFontAtlasPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage; // width x height, top row first
    // Grows whenever a glyph is added.
    uint32_t version = 0;
    // Rows changed since the texture was last brought up to date: [dirtyTop, dirtyBottom).
    int dirtyTop = 0;
    int dirtyBottom = 0;
};

class FontAtlas : public Ref {
public:
    static constexpr int MAX_PAGES = 8;
    // Gap kept around each glyph so that filtering at a scale never picks up a neighbour.
    static constexpr int GLYPH_PADDING = 2;

    // Autoreleased; null when FreeType refuses the size.
    static FontAtlas* create(FontFreeType* font, float fontSize);

    FontFreeType* getFont() const { return _font; }
    float getFontSize() const { return _fontSize; }
    int getAscender() const { return _ascender; }
    int getDescender() const { return _descender; } // negative: below the baseline
    int getLineHeight() const { return _lineHeight; }
    int getPageSide() const { return _pageSide; }

    // The glyph of a character, with its metrics; null when FreeType cannot load it.
    const tFontGlyph* getGlyph(char32_t codepoint);
    // Pixels to add between two glyphs (0 for a face without kerning).
    int getKerning(uint32_t leftGlyph, uint32_t rightGlyph);
    // Draws the glyph's bitmap into a page unless done already; false when it has none
    // (blank, too large or the pages are full).
    bool drawGlyph(const tFontGlyph* glyph);

    const std::vector<tFontAtlasPage>& getPages() const { return _pages; }
    // The page's texture, with every glyph drawn so far; null for no such page.
    Texture2D* getPageTexture(int page);
    size_t getGlyphCount() const { return _glyphs.size(); }

private:
    FontAtlas() = default;
    ~FontAtlas() override;
    bool init(FontFreeType* font, float fontSize);
    bool activate();
    // A free place of that size, or false.
    bool reserve(int width, int height, int& page, int& x, int& y);

    FontFreeType* _font = nullptr; // retained
    FT_Size _size = nullptr;       // owned by the face
    float _fontSize = 0.0f;
    int _ascender = 0;
    int _descender = 0;
    int _lineHeight = 0;
    int _pageSide = 0;
    std::unordered_map<char32_t, uint32_t> _glyphIndexOf;
    std::unordered_map<uint32_t, tFontGlyph> _glyphs; // by glyph index
    std::vector<tFontAtlasPage> _pages;
    std::vector<Texture2D*> _textures; // retained, by page; null until first asked for
    // The row being filled in the last page.
    int _rowX = 0;
    int _rowY = 0;
    int _rowHeight = 0;
    bool _fullLogged = false;
};

} // namespace cocos2d
