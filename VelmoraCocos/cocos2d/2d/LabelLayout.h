// Where a label's glyphs go: lines broken only at "\n", glyphs placed by their advance
// and the face's kerning without shaping (a non-spacing mark, Unicode category Mn, takes
// no advance and sits over the glyph before it), and the block aligned in the label's
// box.
//
// The measured text box is the union of the lines' boxes (line height by line height,
// as wide as the advances) and every glyph's bitmap, so that nothing of a glyph that
// fits lands outside it. Positions are whole pixels, y up, from the box's bottom-left.
//
// Cocos thread only (it loads glyphs into the atlas).
#pragma once

#include "cocos2d/math/Geometry.h"

#include <string>
#include <vector>

namespace cocos2d {

class FontAtlas;
struct tFontGlyph;

enum class TextHAlignment { LEFT, CENTER, RIGHT };
enum class TextVAlignment { TOP, CENTER, BOTTOM };

struct tLabelLetter {
    char32_t codepoint = 0;
    int line = 0;
    const tFontGlyph* glyph = nullptr; // in the layout's atlas
    Rect quad;                         // the glyph's bitmap in the label, in points
};

struct tLabelLayout {
    std::vector<tLabelLetter> letters; // only those with a bitmap to draw
    int lines = 0;
    Size textSize;    // the measured text box
    Size contentSize; // the dimensions where given, else the text box
};

// The size of the text box only, loading metrics but drawing no glyph.
Size MeasureLabelText(FontAtlas& atlas, const std::u32string& text);
// The whole layout in a box of the dimensions (0 for a side: as the text needs); draws
// the glyphs it places into the atlas.
void LayoutLabelText(FontAtlas& atlas, const std::u32string& text, const Size& dimensions, TextHAlignment hAlignment,
                     TextVAlignment vAlignment, tLabelLayout& out);

// Unicode general category Mn.
bool IsNonSpacingMark(char32_t codepoint);

} // namespace cocos2d
