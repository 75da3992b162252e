// Labels laid out headless on FreeType with Debian's fonts: lines, alignment, shrinking,
// CJK and Thai in their own faces, marks without advance, bad text, missing fonts and
// glyphs, collection faces and the atlas cache.
#include "CocosTestSupport.h"

#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/2d/FontFreeType.h"
#include "cocos2d/2d/Label.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using namespace cocos2d;

// Lays out labels without a window and checks what they report: their letters and quads, text and
// content sizes, rendering font size and atlas. Labels come from Make; the tests of geometry merge
// the quads with Ink or hold each one against a box with Inside. Expected values are largely
// relations, to a second label or to the atlas's line height, so they don't hang on exact glyph
// metrics. Letters point at glyphs kept by the shared atlases, so a label and its atlas must
// outlive the checks made on them. Problems that are only logged are checked by counting log
// lines.
const char* const kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const char* const kNotoThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf";
const char* const kNotoCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

class LabelTest : public cocostest::CocosTest {
protected:
    // The order counts: the autoreleased labels use the atlases, so they go first, and the purge
    // then finds atlases that no label needs. The next test starts with an empty cache.
    void TearDown() override
    {
        PoolManager::getInstance()->getCurrentPool()->clear();
        FontAtlasCache::purgeCachedData();
        CocosTest::TearDown();
    }

    // The label belongs to the autorelease pool: callers must not release it, and it is gone once
    // the pool is cleared. A null is reported with the text but still returned, because gtest's
    // ASSERT macros can't be used in a function that returns a value. Zero dimensions let the
    // label take the size of its text.
    static Label* Make(const std::string& text, const char* font, float size, const Size& dimensions = Size::ZERO,
                       TextHAlignment h = TextHAlignment::LEFT, TextVAlignment v = TextVAlignment::TOP)
    {
        Label* label = Label::createWithTTF(text, font, size, dimensions, h, v);
        EXPECT_NE(label, nullptr) << text;
        return label;
    }

    // The union of the drawn glyphs.
    static Rect Ink(const Label* label)
    {
        Rect ink;
        // The first quad replaces the empty rectangle instead of joining it, or the union would
        // stretch to the origin: a lone quad at (10, 5) of 20 x 30 would come out as 30 x 35 at
        // (0, 0). A label without letters gives the empty rectangle.
        bool first = true;
        for (const auto& letter : label->getLetters()) {
            ink = first ? letter.quad : ink.unionWithRect(letter.quad);
            first = false;
        }
        return ink;
    }

    // Quads are in the label's own space, with the box's bottom-left corner at (0, 0). Touching an
    // edge counts as inside, and there is no tolerance.
    static bool Inside(const Rect& quad, const Size& box)
    {
        return quad.getMinX() >= 0 && quad.getMinY() >= 0 && quad.getMaxX() <= box.width &&
               quad.getMaxY() <= box.height;
    }
};

TEST_F(LabelTest, OneLineIsAsLargeAsItsText)
{
    Label* label = Make("Hello", kDejaVuBold, 48);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getStringNumLines(), 1);
    EXPECT_EQ(label->getLetters().size(), 5u);
    EXPECT_EQ(label->getContentSize(), label->getTextSize());
    // The height is a whole line of the font, not the height of the glyphs that happen to be in
    // the text.
    EXPECT_EQ(label->getContentSize().height, static_cast<float>(label->getFontAtlas()->getLineHeight()));
    EXPECT_GT(label->getContentSize().width, 100.0f);
    EXPECT_EQ(label->getAnchorPoint(), Vec2(0.5f, 0.5f));
    for (const auto& letter : label->getLetters())
        EXPECT_TRUE(Inside(letter.quad, label->getContentSize())) << char(letter.codepoint);
    // Left to right, one pen position after another.
    for (size_t i = 1; i < label->getLetters().size(); ++i)
        EXPECT_GT(label->getLetters()[i].quad.getMinX(), label->getLetters()[i - 1].quad.getMinX());
}

TEST_F(LabelTest, NewlinesBreakLines)
{
    Label* one = Make("CHALLENGE", kDejaVuBold, 48);
    Label* two = Make("CHALLENGE\nOVER", kDejaVuBold, 48);
    const float lineHeight = static_cast<float>(two->getFontAtlas()->getLineHeight());
    EXPECT_EQ(two->getStringNumLines(), 2);
    EXPECT_EQ(two->getContentSize().height, 2 * lineHeight);
    // CHALLENGE is the wider of the two lines, so it alone sets the width.
    EXPECT_EQ(two->getContentSize().width, one->getContentSize().width);
    // The second line's O sits one line below the first line's C.
    const auto& letters = two->getLetters();
    // Nine letters and four: the newline makes no letter, so index 9 is the O of the second line.
    ASSERT_EQ(letters.size(), 13u);
    EXPECT_EQ(letters[9].line, 1);
    EXPECT_GT(letters[0].quad.getMinY(), letters[9].quad.getMaxY() - lineHeight);
    // y grows upwards, so the first line has the larger values. C and O are round capitals of
    // nearly the same height, which makes their tops comparable; the 2 allows for small
    // differences between the two bitmaps.
    EXPECT_NEAR(letters[0].quad.getMaxY() - letters[9].quad.getMaxY(), lineHeight, 2.0f);
    // An empty line counts as a line, and so does the one a trailing newline opens.
    EXPECT_EQ(Make("A\n\nB", kDejaVuBold, 20)->getStringNumLines(), 3);
    EXPECT_EQ(Make("A\n", kDejaVuBold, 20)->getStringNumLines(), 2);
}

TEST_F(LabelTest, EachAlignmentPlacesTheTextInItsBox)
{
    const Size box(400, 200);
    // Left and bottom put the text at the box's origin, so every other alignment can be stated as
    // a shift from this one.
    Label* reference = Make("Hi", kDejaVuBold, 48, box, TextHAlignment::LEFT, TextVAlignment::BOTTOM);
    const Rect base = Ink(reference);
    const Size text = reference->getTextSize();
    EXPECT_EQ(reference->getContentSize(), box);
    // dx and dy are the expected shifts from the reference. Centred text moves by whole units:
    // with a text 61 wide, (400 - 61) / 2 = 169.5 becomes 169. As y grows upwards, TOP has the
    // full vertical shift and BOTTOM none.
    const struct {
        TextHAlignment h;
        TextVAlignment v;
        float dx;
        float dy;
    } cases[] = {
        {TextHAlignment::LEFT, TextVAlignment::BOTTOM, 0, 0},
        {TextHAlignment::CENTER, TextVAlignment::BOTTOM, std::floor((box.width - text.width) / 2), 0},
        {TextHAlignment::RIGHT, TextVAlignment::BOTTOM, box.width - text.width, 0},
        {TextHAlignment::LEFT, TextVAlignment::CENTER, 0, std::floor((box.height - text.height) / 2)},
        {TextHAlignment::LEFT, TextVAlignment::TOP, 0, box.height - text.height},
        {TextHAlignment::CENTER, TextVAlignment::CENTER, std::floor((box.width - text.width) / 2),
         std::floor((box.height - text.height) / 2)},
        {TextHAlignment::RIGHT, TextVAlignment::TOP, box.width - text.width, box.height - text.height},
    };
    for (const auto& c : cases) {
        Label* label = Make("Hi", kDejaVuBold, 48, box, c.h, c.v);
        const Rect ink = Ink(label);
        EXPECT_EQ(ink.origin.x, base.origin.x + c.dx) << int(c.h) << "/" << int(c.v);
        EXPECT_EQ(ink.origin.y, base.origin.y + c.dy) << int(c.h) << "/" << int(c.v);
        EXPECT_EQ(ink.size, base.size);
        // Changing the alignment afterwards gives the same.
        reference->setAlignment(c.h, c.v);
        EXPECT_EQ(Ink(reference), ink);
    }
    reference->setAlignment(TextHAlignment::LEFT, TextVAlignment::BOTTOM);

    // Lines are aligned one by one.
    Label* lines = Make("WWWW\nI", kDejaVuBold, 48, Size(400, 0), TextHAlignment::RIGHT);
    const auto& letters = lines->getLetters();
    EXPECT_NEAR(letters.back().quad.getMaxX(), letters[3].quad.getMaxX(), 8.0f);
    EXPECT_EQ(lines->getContentSize().width, 400.0f);
}

TEST_F(LabelTest, ShrinkLowersTheSizeUntilTheTextFits)
{
    const Size box(200, 80);
    const std::string text = "A rather long caption";
    Label* plain = Make(text, kNotoSans, 48, box, TextHAlignment::CENTER, TextVAlignment::CENTER);
    // Without SHRINK the text runs past its box at the full size, which also proves that this text
    // needs shrinking.
    EXPECT_GT(plain->getTextSize().width, box.width);
    EXPECT_EQ(plain->getRenderingFontSize(), 48.0f);

    Label* shrunk = Make(text, kNotoSans, 48, box, TextHAlignment::CENTER, TextVAlignment::CENTER);
    shrunk->setOverflow(Label::Overflow::SHRINK);
    const float size = shrunk->getRenderingFontSize();
    EXPECT_LT(size, 48.0f);
    // Shrinking ends on a whole size, which is what makes the "size + 1" check further down
    // meaningful.
    EXPECT_EQ(size, std::floor(size));
    EXPECT_LE(shrunk->getTextSize().width, box.width);
    EXPECT_LE(shrunk->getTextSize().height, box.height);
    EXPECT_EQ(shrunk->getContentSize(), box);
    // The requested size stays in the config; only the rendering size goes down. A shorter text
    // can therefore return to 48.
    EXPECT_EQ(shrunk->getTTFConfig().fontSize, 48.0f);
    for (const auto& letter : shrunk->getLetters())
        EXPECT_TRUE(Inside(letter.quad, box)) << char(letter.codepoint);
    // The largest size that fits: one more does not.
    Label* larger = Make(text, kNotoSans, size + 1);
    // This label has no box, so its text size is the natural one. If shrinking chose 20, the text
    // at 21 must be too wide or too high.
    EXPECT_TRUE(larger->getTextSize().width > box.width || larger->getTextSize().height > box.height);

    // A text that fits keeps its size; a new longer one shrinks again.
    shrunk->setString("Hi");
    EXPECT_EQ(shrunk->getRenderingFontSize(), 48.0f);
    shrunk->setString(text + text);
    // Twice the text in the same box needs a smaller size than the single text did.
    EXPECT_LT(shrunk->getRenderingFontSize(), size);

    // Only the height limits: two lines in 60 points.
    Label* tall = Make("ONE\nTWO", kNotoSans, 48, Size(0, 60));
    // A width of 0 sets no limit, so each of the two lines may be at most 30 high.
    tall->setOverflow(Label::Overflow::SHRINK);
    EXPECT_LE(tall->getTextSize().height, 60.0f);
    EXPECT_LT(tall->getRenderingFontSize(), 48.0f);
}

TEST_F(LabelTest, ChineseAndThaiAreWhollyInTheirFaces)
{
    const std::string scripts[][2] = {
        {kNotoCJK, "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\xE5\xBE\x97\xE5\x88\x86"}, // 中文测试得分
        {kNotoThai, "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"}, // สวัสดี
    };
    for (const auto& [font, text] : scripts) {
        Label* label = Make(text, font.c_str(), 48);
        ASSERT_NE(label, nullptr);
        // Both strings are six characters in 18 bytes. The length counts characters, and a
        // combining mark has a letter of its own.
        EXPECT_EQ(label->getLetters().size(), label->getStringLength()) << font;
        // Glyph index 0 is the font's "missing glyph", so any other index means the face has the
        // character.
        for (const auto& letter : label->getLetters())
            EXPECT_NE(letter.glyph->glyphIndex, 0u) << font << " U+" << std::hex << uint32_t(letter.codepoint);
    }
}

TEST_F(LabelTest, ThaiMarksAddNoWidth)
{
    EXPECT_TRUE(IsNonSpacingMark(U'\u0E31'));  // MAI HAN-AKAT
    EXPECT_TRUE(IsNonSpacingMark(U'\u0E48'));  // MAI EK
    EXPECT_TRUE(IsNonSpacingMark(U'\u0301'));  // combining acute
    EXPECT_FALSE(IsNonSpacingMark(U'\u0E33')); // SARA AM takes a place of its own
    EXPECT_FALSE(IsNonSpacingMark(U'a'));

    // สน and สัน, ก and ก่: the mark changes neither the width nor where the next glyph goes.
    Label* without = Make("\xE0\xB8\xAA\xE0\xB8\x99", kNotoThai, 48);
    // The mark is a letter too, so the last consonant is at index 2 here and at index 1 in the
    // label without it.
    Label* with = Make("\xE0\xB8\xAA\xE0\xB8\xB1\xE0\xB8\x99", kNotoThai, 48);
    ASSERT_EQ(with->getLetters().size(), 3u);
    EXPECT_EQ(with->getLetters()[2].quad.getMinX(), without->getLetters()[1].quad.getMinX());
    EXPECT_EQ(with->getTextSize().width, without->getTextSize().width);
    // The mark sits over the glyph before it.
    const Rect base = with->getLetters()[0].quad;
    const Rect mark = with->getLetters()[1].quad;
    // The mark's middle lies within the width of its base, and its lower edge is above the base's
    // middle.
    EXPECT_GT(mark.getMidX(), base.getMinX());
    EXPECT_LT(mark.getMidX(), base.getMaxX());
    EXPECT_GT(mark.getMinY(), base.getMidY());
}

TEST_F(LabelTest, IllFormedTextShowsReplacementCharacters)
{
    // A cut-off but so far valid sequence becomes one U+FFFD, while bytes that can't belong
    // together become one each: ED may not be followed by A0, nor F4 by 90, so those rows give
    // three and four. The literal "A\x80" "B" is split because the hex escape would otherwise take
    // in the B.
    const struct {
        const char* name;
        std::string text;
        std::u32string shown;
    } cases[] = {
        {"lone continuation", "A\x80" "B", U"A\uFFFDB"},
        {"truncated", "A\xE4\xB8", U"A\uFFFD"},
        {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"valid", "\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        Label* label = Make(c.text, kDejaVuBold, 24);
        // The label hands back the bytes it was given; only the letters laid out from them are
        // replaced.
        EXPECT_EQ(label->getString(), c.text) << c.name;
        ASSERT_EQ(label->getLetters().size(), c.shown.size()) << c.name;
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(label->getLetters()[i].codepoint, c.shown[i]) << c.name;
    }
}

// The label does not look for the character in another face: it draws glyph 0 of its own, which
// has a width and takes a place like any other. Control characters make no letter at all, so
// "a\tb\rc\x7F" leaves just a, b and c.
TEST_F(LabelTest, AMissingGlyphDrawsTheFacesBox)
{
    // A Chinese character in DejaVu, a Latin letter in the Thai face.
    for (const auto& [text, font] : {std::pair{"\xE4\xB8\xAD", kDejaVuBold}, std::pair{"Q", kNotoThai}}) {
        Label* label = Make(text, font, 32);
        ASSERT_EQ(label->getLetters().size(), 1u) << font;
        EXPECT_EQ(label->getLetters()[0].glyph->glyphIndex, 0u) << font;
        EXPECT_GT(label->getLetters()[0].quad.size.width, 0.0f) << font;
    }
    // Control characters other than "\n" are not drawn, not even as boxes.
    EXPECT_EQ(Make("a\tb\rc\x7F", kDejaVuBold, 32)->getLetters().size(), 3u);
}

TEST_F(LabelTest, AMissingFontLeavesTheLabelAsItWas)
{
    EXPECT_EQ(Label::createWithTTF("x", "/nonexistent/font.ttf", 24), nullptr);
    EXPECT_EQ(CountLines("Label: no font \"/nonexistent/font.ttf\""), 1u);

    // Built by hand, since createWithTTF returns null on failure and would leave no label to look
    // at.
    auto* placeholder = new Label(TextHAlignment::CENTER, TextVAlignment::CENTER);
    placeholder->autorelease();
    EXPECT_FALSE(placeholder->initWithTTF("x", "/nonexistent/font.ttf", 24, Size(100, 50)));
    // A failed init stores neither the text nor the dimensions it was called with.
    EXPECT_EQ(placeholder->getString(), "");
    EXPECT_EQ(placeholder->getFontAtlas(), nullptr);
    EXPECT_EQ(placeholder->getContentSize(), Size::ZERO);
    // The placeholder takes texts and dimensions but draws nothing.
    placeholder->setString("text");
    placeholder->setDimensions(100, 50);
    EXPECT_EQ(placeholder->getString(), "text");
    EXPECT_TRUE(placeholder->getLetters().empty());
    // The content size follows the dimensions even without a font.
    EXPECT_EQ(placeholder->getContentSize(), Size(100, 50));
    EXPECT_EQ(placeholder->getHorizontalAlignment(), TextHAlignment::CENTER);
    EXPECT_EQ(placeholder->getVerticalAlignment(), TextVAlignment::CENTER);

    // A file that is no font.
    kxtest::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened as a font.
    std::ofstream(dir.file("bad.ttf")) << "not a font at all";
    EXPECT_EQ(Label::createWithTTF("x", dir.file("bad.ttf"), 24), nullptr);
    EXPECT_EQ(CountLines("is not a font file"), 1u);
}

TEST_F(LabelTest, SizeAndFontChangeLater)
{
    Label* label = Make("Score", kDejaVuBold, 24);
    const float width24 = label->getContentSize().width;
    EXPECT_TRUE(label->setTTFConfig(TTFConfig(kDejaVuBold, 48)));
    EXPECT_EQ(label->getRenderingFontSize(), 48.0f);
    // Twice the size should give about twice the width; 1.8 leaves room for rounding in the glyph
    // advances.
    EXPECT_GT(label->getContentSize().width, 1.8f * width24);
    EXPECT_TRUE(label->setTTFConfig(TTFConfig(kNotoSans, 48)));
    EXPECT_EQ(label->getFontPath(), kNotoSans);

    // Sizes above the atlas limit are drawn at it; sizes that are no size are refused.
    EXPECT_TRUE(label->setTTFConfig(TTFConfig(kDejaVuBold, 500)));
    EXPECT_EQ(label->getRenderingFontSize(), Label::MAX_FONT_SIZE);
    EXPECT_EQ(CountLines("Label: font size 500.0 is drawn at 196"), 1u);
    // NaN is in the list because every ordered comparison with it is false, so a test for "size <=
    // 0" alone would let it through.
    for (const float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(label->setTTFConfig(TTFConfig(kDejaVuBold, bad)));
        // A refused config changes nothing: the label stays at the limit set by the request for
        // 500.
        EXPECT_EQ(label->getRenderingFontSize(), Label::MAX_FONT_SIZE);
    }
    label->setTextColor(Color4B(255, 0, 0, 128));
    EXPECT_EQ(label->getTextColor(), Color4B(255, 0, 0, 128));
}

TEST_F(LabelTest, OpacityCascadesToChildren)
{
    Label* label = Make("7", kDejaVuBold, 48);
    Node* image = Node::create();
    label->addChild(image, 10);
    // The label passes its opacity on without being told to. The child's own opacity is full, so
    // it shows the label's 128 unchanged.
    label->setOpacity(128);
    EXPECT_EQ(image->getDisplayedOpacity(), 128);
    label->setColor(Color3B(0, 255, 0));
    EXPECT_EQ(image->getDisplayedColor(), Color3B(0, 255, 0));
}

TEST_F(LabelTest, ACollectionOpensAtTheFaceItsLinkNames)
{
    kxtest::TempDir dir;
    // The link gives the collection a name in a writable directory, so the ".face" file can be put
    // beside it.
    const std::string link = dir.file("NotoSansSC-Black.otf");
    ASSERT_EQ(::symlink(kNotoCJK, link.c_str()), 0);
    {
        FontFreeType* first = FontFreeType::create(link);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getFaceIndex(), 0);
    }
    // The family name is read from the font's path plus ".face"; the newline at its end does not
    // spoil the match.
    std::ofstream(link + ".face") << "Noto Sans CJK SC\n";
    FontFreeType* chosen = FontFreeType::create(link);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->getFamilyName(), "Noto Sans CJK SC");
    // A face other than the first proves that the name was used, as index 0 is also what a font
    // without a ".face" file gets.
    EXPECT_NE(chosen->getFaceIndex(), 0);

    std::ofstream(link + ".face", std::ios::trunc) << "No Such Family";
    FontFreeType* fallback = FontFreeType::create(link);
    ASSERT_NE(fallback, nullptr);
    // An unknown family still gives a usable font, with a log line to tell of it.
    EXPECT_EQ(fallback->getFaceIndex(), 0);
    EXPECT_EQ(CountLines("has no face of the family \"No Such Family\", using its first"), 1u);
}

TEST_F(LabelTest, LabelsShareAtlasesAndUnusedOnesAreDropped)
{
    FontAtlasCache::purgeCachedData();
    Label* a = Make("one", kDejaVuBold, 30);
    Label* b = Make("two", kDejaVuBold, 30);
    // Same font and size give the same atlas; one point of difference gives another.
    EXPECT_EQ(a->getFontAtlas(), b->getFontAtlas());
    EXPECT_NE(Make("one", kDejaVuBold, 31)->getFontAtlas(), a->getFontAtlas());
    PoolManager::getInstance()->getCurrentPool()->clear(); // the labels go
    FontAtlasCache::purgeCachedData();
    EXPECT_EQ(FontAtlasCache::getAtlasCount(), 0u);
    EXPECT_EQ(FontAtlasCache::getFontCount(), 0u);

    // Of the atlases no label uses, only the latest few stay.
    for (int size = 10; size < 40; ++size)
        Make("x", kDejaVuBold, static_cast<float>(size));
    PoolManager::getInstance()->getCurrentPool()->clear();
    Make("y", kDejaVuBold, 50);
    // Thirty atlases, for sizes 10 to 39, have lost their labels by now. The 1 is the atlas that
    // "y" still uses.
    EXPECT_LE(FontAtlasCache::getAtlasCount(), FontAtlasCache::KEPT_UNUSED_ATLASES + 1);
}

TEST_F(LabelTest, GlyphBitmapsLieInTheirPlaceInThePage)
{
    Label* label = Make("H", kDejaVuBold, 40);
    ASSERT_EQ(label->getLetters().size(), 1u);
    const tFontGlyph* glyph = label->getLetters()[0].glyph;
    // The page is used as an index next, so a negative one must end the test here.
    ASSERT_GE(glyph->page, 0);
    const tFontAtlasPage& page = label->getFontAtlas()->getPages()[glyph->page];
    size_t inside = 0, outside = 0;
    // The coverage is one byte per pixel, row after row: in a page 512 wide, (3, 2) is byte 2 *
    // 512 + 3 = 1027. H is the only glyph in this atlas, so a lit pixel outside its rectangle
    // means a bitmap copied to the wrong place or with the wrong stride.
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const bool in = x >= glyph->pageX && x < glyph->pageX + glyph->width && y >= glyph->pageY &&
                            y < glyph->pageY + glyph->height;
            const uint8_t value = page.coverage[static_cast<size_t>(y) * page.width + x];
            (in ? inside : outside) += value ? 1 : 0;
        }
    // The stems and bar of a bold H fill well over a third of its bitmap.
    EXPECT_GT(inside, static_cast<size_t>(glyph->width * glyph->height / 3));
    EXPECT_EQ(outside, 0u);
    // One pixel of the bitmap is one unit of the quad, so the glyph is not scaled.
    EXPECT_EQ(label->getLetters()[0].quad.size, Size(glyph->width, glyph->height));
}

TEST_F(LabelTest, AFullAtlasStopsDrawingNewGlyphsButKeepsLayingOut)
{
    std::u32string many;
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c)
        many.push_back(c);
    std::string text;
    for (const char32_t c : many) {
        // UTF-8 by hand: all 400 characters lie between U+0800 and U+FFFF and take three bytes.
        // U+4E01 becomes E4 B8 81.
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    Label* label = Make(text, kNotoCJK, 196);
    EXPECT_EQ(label->getFontAtlas()->getPages().size(), static_cast<size_t>(FontAtlas::MAX_PAGES));
    // Characters that found no room have no letter, so there are fewer letters than characters.
    EXPECT_LT(label->getLetters().size(), many.size());
    EXPECT_GT(label->getLetters().size(), 100u);
    // Many glyphs are turned away, but the log says so once.
    EXPECT_EQ(CountLines("is full; new glyphs are not drawn"), 1u);
    // Chinese characters are about as wide as the font size, so 400 of them come to some 78,000. A
    // width above 58,800 shows that the layout went on after the pages were full.
    EXPECT_GT(label->getContentSize().width, 196.0f * 300);
}

} // namespace
