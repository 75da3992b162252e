/*
 * Measures and draws the glyphs of one font at one size, and packs them into pages that become
 * alpha textures. getGlyph gives the measurements needed for layout without drawing, drawGlyph
 * later puts the pixels into a page in memory, and getPageTexture uploads what has changed. Glyphs
 * should therefore be drawn before their page's texture is fetched, or they appear only after the
 * next fetch. The atlas has its own FreeType size object on the font's face, and activates it
 * before calls that depend on the size.
 */
#include "cocos2d/2d/FontAtlas.h"

#include "cocos2d/2d/FontFreeType.h"
#include "cocos2d/renderer/Texture2D.h"
#include "log/KXLog.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace cocos2d {

namespace {

// FreeType measures in 64ths of a pixel. Rounding goes outwards to keep whole glyphs inside the
// line: an ascender of 100 (1.56 pixels) becomes 2, a descender of -100 becomes -2.
int floorPixels(FT_Pos value) { return static_cast<int>(std::floor(value / 64.0)); }
int ceilPixels(FT_Pos value) { return static_cast<int>(std::ceil(value / 64.0)); }

// Large sizes get larger pages, so that a page still holds a useful number of glyphs.
int pageSideFor(float fontSize) { return fontSize > 64.0f ? 1024 : 512; }

} // namespace

FontAtlas* FontAtlas::create(FontFreeType* font, float fontSize)
{
    auto* atlas = new (std::nothrow) FontAtlas();
    if (!atlas)
        return nullptr;
    if (!atlas->init(font, fontSize)) {
        // The destructor copes with a half-finished init: it releases just what was acquired
        // before the failure.
        atlas->release();
        return nullptr;
    }
    atlas->autorelease();
    return atlas;
}

FontAtlas::~FontAtlas()
{
    for (Texture2D* texture : _textures)
        if (texture)
            texture->release();
    // The size belongs to the font's face, so it must go before the font is released, which may
    // destroy the face.
    if (_size)
        FT_Done_Size(_size);
    if (_font)
        _font->release();
}

bool FontAtlas::init(FontFreeType* font, float fontSize)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!font || !font->getFace() || !(fontSize > 0.0f))
        return false;
    _font = font;
    _font->retain();
    _fontSize = fontSize;
    FT_Face face = font->getFace();
    if (FT_New_Size(face, &_size) != 0) {
        // Keeps the destructor from passing an invalid size to FT_Done_Size.
        _size = nullptr;
        return false;
    }
    // At 72 dpi a point is a pixel, so fontSize counts pixels: 24.5 is passed as 1568 64ths. A
    // width of 0 means the same as the height.
    if (!activate() || FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(fontSize * 64.0f)), 72, 72) != 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" cannot be set to size %.2f", font->getFontPath().c_str(),
                  fontSize);
        return false;
    }
    const FT_Size_Metrics& metrics = face->size->metrics;
    _ascender = ceilPixels(metrics.ascender);
    _descender = floorPixels(metrics.descender);
    // Never less than ascender to descender, so neighbouring lines do not overlap: with 15, -5 and
    // a font height of 18, the line height is 20.
    _lineHeight = std::max(ceilPixels(metrics.height), _ascender - _descender);
    // Fonts without usable metrics still get a positive line height: size 12.3 gives 13.
    if (_lineHeight <= 0)
        _lineHeight = std::max(1, static_cast<int>(std::ceil(fontSize)));
    _pageSide = pageSideFor(fontSize);
    return true;
}

// The active size is a property of the face, so another size on the same face may have replaced
// this one since the last call.
bool FontAtlas::activate() { return _size && FT_Activate_Size(_size) == 0; }

// Looks up in two stages, character to glyph index and index to measurements, so characters that
// share a glyph also share one record and one place in a page. The result points to the cached
// record, which drawGlyph later completes.
const tFontGlyph* FontAtlas::getGlyph(char32_t codepoint)
{
    FT_Face face = _font->getFace();
    uint32_t index = 0;
    const auto known = _glyphIndexOf.find(codepoint);
    if (known != _glyphIndexOf.end()) {
        index = known->second;
    } else {
        // Gives 0 for a character the font lacks, which is the font's missing-glyph shape. That
        // answer is cached like the others.
        index = FT_Get_Char_Index(face, codepoint);
        _glyphIndexOf.emplace(codepoint, index);
    }
    const auto loaded = _glyphs.find(index);
    if (loaded != _glyphs.end())
        return &loaded->second;
    // A failure is not cached, so the next request for this glyph tries the load again.
    if (!activate() || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0)
        return nullptr;
    const FT_GlyphSlot slot = face->glyph;
    tFontGlyph glyph;
    glyph.glyphIndex = index;
    glyph.advance = static_cast<int>(std::lround(slot->advance.x / 64.0));
    // FreeType presets the bitmap's place and size at load time, without drawing it.
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.height = static_cast<int>(slot->bitmap.rows);
    return &_glyphs.emplace(index, glyph).first->second;
}

int FontAtlas::getKerning(uint32_t leftGlyph, uint32_t rightGlyph)
{
    // Index 0 is the missing glyph, which has no meaningful kerning pairs.
    if (!leftGlyph || !rightGlyph || !_font->hasKerning() || !activate())
        return 0;
    FT_Vector kerning{0, 0};
    if (FT_Get_Kerning(_font->getFace(), leftGlyph, rightGlyph, FT_KERNING_DEFAULT, &kerning) != 0)
        return 0;
    return static_cast<int>(std::lround(kerning.x / 64.0));
}

// Fills the last page in rows from left to right. With a padding of 1, a 20 by 30 glyph takes a 22
// by 32 cell: the first lands at x 1, the next at x 23. Earlier pages are not searched again for
// gaps.
bool FontAtlas::reserve(int width, int height, int& page, int& x, int& y)
{
    const int w = width + 2 * GLYPH_PADDING;
    const int h = height + 2 * GLYPH_PADDING;
    if (w > _pageSide || h > _pageSide)
        return false;
    // The next row starts below the tallest cell of this one, so cells of different heights cannot
    // overlap.
    if (!_pages.empty() && _rowX + w > _pageSide) {
        _rowY += _rowHeight;
        _rowX = 0;
        _rowHeight = 0;
    }
    // Also taken when a tall glyph does not fit below the current row's top, even if the row has
    // width left.
    if (_pages.empty() || _rowY + h > _pageSide) {
        if (static_cast<int>(_pages.size()) >= MAX_PAGES)
            return false;
        tFontAtlasPage fresh;
        fresh.width = _pageSide;
        fresh.height = _pageSide;
        // Zero coverage is fully transparent, so the padding around glyphs stays blank.
        fresh.coverage.assign(static_cast<size_t>(_pageSide) * _pageSide, 0);
        _pages.push_back(std::move(fresh));
        _rowX = 0;
        _rowY = 0;
        _rowHeight = 0;
    }
    page = static_cast<int>(_pages.size()) - 1;
    x = _rowX + GLYPH_PADDING;
    y = _rowY + GLYPH_PADDING;
    _rowX += w;
    _rowHeight = std::max(_rowHeight, h);
    return true;
}

bool FontAtlas::drawGlyph(const tFontGlyph* constGlyph)
{
    if (!constGlyph)
        return false;
    // Finds the atlas's own writable record through the index; a glyph that did not come from this
    // atlas's cache is refused unless its index is known here.
    auto found = _glyphs.find(constGlyph->glyphIndex);
    if (found == _glyphs.end())
        return false;
    tFontGlyph& glyph = found->second;
    if (glyph.drawn)
        return glyph.page >= 0;
    // Set before anything can fail, so a glyph gets one attempt. Later calls answer from the page
    // number, without rendering again or repeating a failure.
    glyph.drawn = true;
    // Glyphs without pixels, such as a space, take no room in a page.
    if (glyph.width <= 0 || glyph.height <= 0)
        return false;
    FT_Face face = _font->getFace();
    // Loaded again because the face has a single glyph slot, which other loads have overwritten
    // since the measuring. The same load flags keep the bitmap in line with the measured box.
    if (!activate() || FT_Load_Glyph(face, glyph.glyphIndex, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // The copy below relies on one byte per pixel and on rows stored from top to bottom, which a
    // positive pitch means.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch <= 0 || !bitmap.buffer)
        return false;
    // The drawn bitmap is what the layout placed; should FreeType differ, keep to the
    // smaller so that nothing lands outside the place measured.
    const int width = std::min(glyph.width, static_cast<int>(bitmap.width));
    const int height = std::min(glyph.height, static_cast<int>(bitmap.rows));
    int page = 0, x = 0, y = 0;
    if (!reserve(width, height, page, x, y)) {
        // One warning per atlas; otherwise each further glyph would log its own.
        if (!_fullLogged) {
            KXLogLine(LOG_LEVEL_WARNING, "Fonts: the atlas of \"%s\" at %.2f is full; new glyphs are not drawn",
                      _font->getFontPath().c_str(), _fontSize);
            _fullLogged = true;
        }
        return false;
    }
    tFontAtlasPage& target = _pages[static_cast<size_t>(page)];
    // Copied row by row, since the bitmap's pitch may exceed its width and the page's rows are
    // longer. In a page 512 wide, a glyph at x 23, y 1 starts at byte 535.
    for (int row = 0; row < height; ++row)
        std::memcpy(&target.coverage[static_cast<size_t>(y + row) * target.width + x],
                    bitmap.buffer + static_cast<size_t>(row) * static_cast<size_t>(bitmap.pitch),
                    static_cast<size_t>(width));
    ++target.version;
    // An empty range is replaced, otherwise it grows to cover both: rows 1 to 31 and 33 to 50
    // become 1 to 50, with the bottom exclusive.
    if (target.dirtyTop >= target.dirtyBottom) {
        target.dirtyTop = y;
        target.dirtyBottom = y + height;
    } else {
        target.dirtyTop = std::min(target.dirtyTop, y);
        target.dirtyBottom = std::max(target.dirtyBottom, y + height);
    }
    glyph.page = page;
    glyph.pageX = x;
    glyph.pageY = y;
    // Stored again because the copied area may be smaller than the one measured.
    glyph.width = width;
    glyph.height = height;
    return true;
}

// Creates the page's texture on first use and afterwards uploads only the rows drawn since the
// last call. The atlas keeps the reference and releases it in its destructor, so a caller that
// needs the texture for longer must retain it.
Texture2D* FontAtlas::getPageTexture(int page)
{
    if (page < 0 || page >= static_cast<int>(_pages.size()))
        return nullptr;
    if (_textures.size() < _pages.size())
        _textures.resize(_pages.size(), nullptr);
    tFontAtlasPage& source = _pages[static_cast<size_t>(page)];
    Texture2D*& texture = _textures[static_cast<size_t>(page)];
    if (!texture) {
        auto* made = new (std::nothrow) Texture2D();
        if (!made)
            return nullptr;
        if (!made->initWithData(source.coverage.data(), static_cast<ptrdiff_t>(source.coverage.size()),
                                Texture2D::PixelFormat::A8, source.width, source.height,
                                Size(static_cast<float>(source.width), static_cast<float>(source.height)))) {
            // The slot stays null, so a later call tries again.
            made->release();
            return nullptr;
        }
        texture = made;
        // The new texture was made from the whole page, so nothing is left to upload.
        source.dirtyTop = source.dirtyBottom = 0;
        return texture;
    }
    if (source.dirtyTop < source.dirtyBottom) {
        // Whole rows: the rectangle is one run of the page's memory.
        const size_t offset = static_cast<size_t>(source.dirtyTop) * source.width;
        const int rows = source.dirtyBottom - source.dirtyTop;
        // For rows 1 to 50 of a page 512 wide, this sends 49 rows, 25088 bytes, starting at byte
        // 512.
        texture->updateWithData(source.coverage.data() + offset, static_cast<size_t>(rows) * source.width, 0,
                                source.dirtyTop, source.width, rows);
        source.dirtyTop = source.dirtyBottom = 0;
    }
    return texture;
}

} // namespace cocos2d
