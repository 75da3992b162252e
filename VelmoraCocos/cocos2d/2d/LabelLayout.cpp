/*
 * Turns a label's text into glyph rectangles at whole-pixel positions. One shared pass, run(),
 * walks the characters and places bitmaps along a pen, with y at 0 on the top of the first line
 * and falling from there. MeasureLabelText stops after that pass and returns the block's size;
 * LayoutLabelText goes on to shift the block into the box, align each line and have the atlas draw
 * the glyphs. Sharing the pass keeps a measured size equal to the laid-out one for the same atlas.
 * Letters point at the atlas's glyphs, so they are of use only as long as those are.
 */
#include "cocos2d/2d/LabelLayout.h"

#include "cocos2d/2d/FontAtlas.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace cocos2d {

namespace {

struct tPlaced {
    char32_t codepoint;
    const tFontGlyph* glyph;
    int x; // bitmap left edge from the line's start
};

struct tLine {
    // The range is half open; an empty line has first equal to end.
    size_t first = 0; // into the placed glyphs
    size_t end = 0;
    int left = 0;  // the line's extent: its advances and its bitmaps
    int right = 0;
};

// The text broken into lines and placed along each: the pass both measuring and the
// full layout share.
struct tRun {
    std::vector<tPlaced> placed;
    std::vector<tLine> lines;
    int top = 0;    // of the block, baseline of the first line at -ascender
    int bottom = 0;
    int width = 0;
};

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void run(FontAtlas& atlas, const std::u32string& text, tRun& out)
{
    const int lineHeight = atlas.getLineHeight();
    const int ascender = atlas.getAscender();
    out.placed.reserve(text.size());
    tLine line;
    int pen = 0;
    uint32_t previous = 0;
    int inkTop = 0, inkBottom = 0; // relative to the block top (0), y up
    bool anyInk = false;
    int lineIndex = 0;
    // Runs at each "\n" and once after the last character, so "a\n" makes two lines, the second
    // empty but still a line height tall. The pen counts towards the right edge because trailing
    // spaces leave no bitmap. Clearing previous stops kerning across the break.
    auto closeLine = [&]() {
        line.end = out.placed.size();
        line.left = std::min(line.left, 0);
        line.right = std::max(line.right, pen);
        out.width = std::max(out.width, line.right - line.left);
        out.lines.push_back(line);
        line = tLine();
        line.first = out.placed.size();
        pen = 0;
        previous = 0;
        ++lineIndex;
    };
    for (const char32_t c : text) {
        if (c == U'\n') {
            closeLine();
            continue;
        }
        // Tabs and carriage returns are dropped without an advance, so "\r\n" breaks a line just
        // as "\n" does.
        if (isControl(c))
            continue;
        const tFontGlyph* glyph = atlas.getGlyph(c);
        if (!glyph)
            continue;
        // A mark leaves the pen and previous alone, so the letter after it kerns against the
        // letter that carries the mark.
        const bool mark = IsNonSpacingMark(c);
        if (!mark) {
            pen += atlas.getKerning(previous, glyph->glyphIndex);
            previous = glyph->glyphIndex;
        }
        // A mark made with an advance of its own is drawn back over the glyph before it,
        // as a mark without one is by its own offset.
        const int x = pen + glyph->left - (mark ? glyph->advance : 0);
        // A space has no bitmap to place, but still moves the pen below.
        if (glyph->width > 0 && glyph->height > 0) {
            out.placed.push_back({c, glyph, x});
            line.left = std::min(line.left, x);
            line.right = std::max(line.right, x + glyph->width);
            const int baseline = -(ascender + lineIndex * lineHeight);
            const int top = baseline + glyph->top;
            const int bottom = top - glyph->height;
            inkTop = anyInk ? std::max(inkTop, top) : top;
            inkBottom = anyInk ? std::min(inkBottom, bottom) : bottom;
            anyInk = true;
        }
        if (!mark)
            pen += glyph->advance;
    }
    closeLine();
    // Bitmaps may stretch the block but never shrink it: two lines of 24 reach down to -48, and a
    // bitmap reaching -51 makes the bottom -51.
    const int linesBottom = -static_cast<int>(out.lines.size()) * lineHeight;
    out.top = anyInk ? std::max(0, inkTop) : 0;
    out.bottom = anyInk ? std::min(linesBottom, inkBottom) : linesBottom;
}

bool hasText(const std::u32string& text) { return !text.empty(); }

} // namespace

bool IsNonSpacingMark(char32_t codepoint)
{
    return g_unichar_type(static_cast<gunichar>(codepoint)) == G_UNICODE_NON_SPACING_MARK;
}

Size MeasureLabelText(FontAtlas& atlas, const std::u32string& text)
{
    // Needed because run() closes one line even for no characters, which would give an empty text
    // a line's height.
    if (!hasText(text))
        return Size::ZERO;
    tRun measured;
    run(atlas, text, measured);
    return Size(static_cast<float>(measured.width), static_cast<float>(measured.top - measured.bottom));
}

void LayoutLabelText(FontAtlas& atlas, const std::u32string& text, const Size& dimensions, TextHAlignment hAlignment,
                     TextVAlignment vAlignment, tLabelLayout& out)
{
    out = tLabelLayout();
    tRun laid;
    if (hasText(text))
        run(atlas, text, laid);
    out.lines = static_cast<int>(laid.lines.size());
    const float textWidth = static_cast<float>(laid.width);
    const float textHeight = static_cast<float>(laid.top - laid.bottom);
    out.textSize = Size(textWidth, textHeight);
    const float boxWidth = dimensions.width > 0.0f ? dimensions.width : textWidth;
    const float boxHeight = dimensions.height > 0.0f ? dimensions.height : textHeight;
    out.contentSize = Size(boxWidth, boxHeight);
    // A text of only spaces or breaks ends here with its sizes and line count set, but no letters.
    if (laid.placed.empty())
        return;

    // Whole pixels keep glyphs sharp; rounding down keeps a text that fits inside its box.
    float blockY = 0.0f;
    // A block taller than its box gets a negative offset at TOP and so spills out below; at BOTTOM
    // it spills out above.
    switch (vAlignment) {
    case TextVAlignment::TOP:
        blockY = boxHeight - textHeight;
        break;
    case TextVAlignment::CENTER:
        blockY = (boxHeight - textHeight) / 2.0f;
        break;
    case TextVAlignment::BOTTOM:
        blockY = 0.0f;
        break;
    }
    // Moves the block's bottom to blockY. For a 50 high box, a text from 0 to -24 and TOP, blockY
    // is 26 and the shift 50; an ascender of 20 then puts the first baseline at 30.
    const float shiftY = std::floor(blockY) - static_cast<float>(laid.bottom);
    const int ascender = atlas.getAscender();
    const int lineHeight = atlas.getLineHeight();

    out.letters.reserve(laid.placed.size());
    for (size_t index = 0; index < laid.lines.size(); ++index) {
        const tLine& line = laid.lines[index];
        const float lineWidth = static_cast<float>(line.right - line.left);
        float lineX = 0.0f;
        switch (hAlignment) {
        case TextHAlignment::LEFT:
            lineX = 0.0f;
            break;
        case TextHAlignment::CENTER:
            lineX = (boxWidth - lineWidth) / 2.0f;
            break;
        case TextHAlignment::RIGHT:
            lineX = boxWidth - lineWidth;
            break;
        }
        const float shiftX = std::floor(lineX) - static_cast<float>(line.left);
        const float baseline = shiftY - static_cast<float>(ascender + static_cast<int>(index) * lineHeight);
        for (size_t i = line.first; i < line.end; ++i) {
            const tPlaced& placed = laid.placed[i];
            // A glyph the atlas cannot draw leaves a gap, since the later positions already
            // include its advance.
            if (!atlas.drawGlyph(placed.glyph))
                continue;
            tLabelLetter letter;
            letter.codepoint = placed.codepoint;
            letter.line = static_cast<int>(index);
            letter.glyph = placed.glyph;
            const float top = baseline + static_cast<float>(placed.glyph->top);
            letter.quad = Rect(shiftX + static_cast<float>(placed.x), top - static_cast<float>(placed.glyph->height),
                               static_cast<float>(placed.glyph->width), static_cast<float>(placed.glyph->height));
            out.letters.push_back(letter);
        }
    }
}

} // namespace cocos2d
