// Label text as the server and the page send it: any bytes, in each of the client's
// faces, at any size, box, alignment and overflow, laid out (glyphs drawn into atlases)
// and then replaced.
//
// Input: byte 0 the face (bits 0-1), shrink (bit 2) and alignments (bits 3-6); byte 1 the
// font size; bytes 2-3 the box width and height in steps of 8 points (0: as the text
// needs); the rest the text.
#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/2d/Label.h"
#include "cocos2d/base/AutoreleasePool.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace cocos2d;

namespace {

const char* const kFaces[] = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
};

void check(const Label* label)
{
    const FontAtlas* atlas = label->getFontAtlas();
    if (!atlas)
        return;
    for (const auto& letter : label->getLetters()) {
        const tFontGlyph* glyph = letter.glyph;
        if (!glyph || glyph->page < 0 || glyph->page >= static_cast<int>(atlas->getPages().size()))
            __builtin_trap();
        const tFontAtlasPage& page = atlas->getPages()[static_cast<size_t>(glyph->page)];
        if (glyph->pageX < 0 || glyph->pageY < 0 || glyph->pageX + glyph->width > page.width ||
            glyph->pageY + glyph->height > page.height)
            __builtin_trap();
        if (!std::isfinite(letter.quad.origin.x) || !std::isfinite(letter.quad.origin.y))
            __builtin_trap();
    }
    // A shrunk text that could shrink further fits its box.
    const Size& box = label->getDimensions();
    const Size& text = label->getTextSize();
    if (label->getOverflow() == Label::Overflow::SHRINK && label->getRenderingFontSize() > 1.0f &&
        ((box.width > 0 && text.width > box.width) || (box.height > 0 && text.height > box.height)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const char* face = kFaces[data[0] & 3];
    const bool shrink = (data[0] & 4) != 0;
    const auto h = static_cast<TextHAlignment>((data[0] >> 3) % 3);
    const auto v = static_cast<TextVAlignment>((data[0] >> 5) % 3);
    const float fontSize = static_cast<float>(data[1] % 200 + 1);
    const Size box(static_cast<float>(data[2]) * 8.0f, static_cast<float>(data[3]) * 8.0f);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    Label* label = Label::createWithTTF("", face, fontSize, box, h, v);
    if (!label)
        return 0;
    if (shrink)
        label->setOverflow(Label::Overflow::SHRINK);
    label->setString(text);
    check(label);
    // A HUD re-sets its value: half the text, then all of it again.
    label->setString(text.substr(0, text.size() / 2));
    check(label);
    label->setString(text);
    check(label);

    PoolManager::getInstance()->getCurrentPool()->clear();
    static unsigned runs = 0;
    if (++runs % 64 == 0)
        FontAtlasCache::purgeCachedData(); // now and then, so that atlases do not pile up
    return 0;
}
