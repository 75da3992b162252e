// Labels drawn on a real GL context (Xvfb, Mesa's software GL), read back with
// glReadPixels: every lit pixel inside the label's box, shrunk or not; colour and
// opacity; one draw call per atlas page; glyphs added to a page after its first draw.
#include "GLTestSupport.h"

#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/2d/Label.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/renderer/Renderer.h"

#include <gtest/gtest.h>

#include <string>

using namespace cocos2d;

namespace {

const char* const kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const char* const kNotoThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf";
const char* const kNotoCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

struct tLit {
    size_t count = 0;   // in the whole window
    size_t outside = 0; // of those, outside the rectangle asked about
    size_t inside() const { return count - outside; }
    int maxRed = 0, maxGreen = 0, maxBlue = 0;
};

class LabelRenderTest : public cocostest::GLSceneTest {
protected:
    void TearDown() override
    {
        // The atlases' textures go while the context is still current.
        if (scene)
            scene->release();
        scene = nullptr;
        PoolManager::getInstance()->getCurrentPool()->clear();
        FontAtlasCache::purgeCachedData();
        GLSceneTest::TearDown();
    }

    // The label with its box's bottom-left corner at (x, y).
    Label* Place(const std::string& text, const char* font, float size, const Size& box, float x, float y)
    {
        Label* label = Label::createWithTTF(text, font, size, box, TextHAlignment::CENTER, TextVAlignment::CENTER);
        EXPECT_NE(label, nullptr);
        label->setAnchorPoint(Vec2(0, 0));
        label->setPosition(x, y);
        scene->addChild(label);
        return label;
    }

    void Draw()
    {
        Clear(0, 0, 0);
        DrawScene();
    }

    // The lit pixels of the whole window, and those outside the rectangle.
    tLit Lit(const Rect& box)
    {
        const std::vector<uint8_t> pixels = ReadPixels(0, 0, kWidth, kHeight);
        tLit lit;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                if (!p[0] && !p[1] && !p[2])
                    continue;
                ++lit.count;
                lit.maxRed = std::max<int>(lit.maxRed, p[0]);
                lit.maxGreen = std::max<int>(lit.maxGreen, p[1]);
                lit.maxBlue = std::max<int>(lit.maxBlue, p[2]);
                if (!box.containsPoint(Vec2(x + 0.5f, y + 0.5f)))
                    ++lit.outside;
            }
        return lit;
    }

};

TEST_F(LabelRenderTest, GlyphsStayInsideTheBoxShrunkOrNot)
{
    const Rect box(100, 100, 300, 80);
    const struct {
        const char* name;
        std::string text;
        bool shrink;
    } cases[] = {
        {"fits", "Score 12", false},
        {"shrunk", "A caption far too long for its panel", true},
        {"shrunk, two lines", "TIME\nLEFT", true},
    };
    for (const auto& c : cases) {
        scene->removeAllChildren();
        Label* label = Place(c.text, kNotoSans, 56, box.size, box.origin.x, box.origin.y);
        if (c.shrink) {
            label->setOverflow(Label::Overflow::SHRINK);
            EXPECT_LT(label->getRenderingFontSize(), 56.0f) << c.name;
        }
        ASSERT_LE(label->getTextSize().width, box.size.width) << c.name;
        ASSERT_LE(label->getTextSize().height, box.size.height) << c.name;
        Draw();
        const tLit lit = Lit(box);
        EXPECT_GT(lit.count, 200u) << c.name;
        EXPECT_EQ(lit.outside, 0u) << c.name;
        EXPECT_GT(lit.maxRed, 200) << c.name; // white text, fully covered pixels in it
    }
    // The check can fail: without shrinking the long text spills out of its box.
    scene->removeAllChildren();
    Place("A caption far too long for its panel", kNotoSans, 56, box.size, box.origin.x, box.origin.y);
    Draw();
    EXPECT_GT(Lit(box).outside, 100u);
}

TEST_F(LabelRenderTest, TextColourTimesOpacity)
{
    Label* label = Place("HHHH", kNotoSans, 64, Size::ZERO, 50, 50);
    label->setTextColor(Color4B(255, 0, 0, 255));
    label->setOpacity(128);
    Draw();
    const tLit half = Lit(Rect(0, 0, kWidth, kHeight));
    EXPECT_NEAR(half.maxRed, 128, 3);
    EXPECT_EQ(half.maxGreen, 0);
    EXPECT_EQ(half.maxBlue, 0);
    // A parent's opacity cascades into it.
    label->setOpacity(255);
    Node* parent = Node::create();
    parent->setCascadeOpacityEnabled(true);
    label->removeFromParent();
    parent->addChild(label);
    scene->addChild(parent);
    parent->setOpacity(64);
    label->setTextColor(Color4B(0, 255, 0, 255));
    Draw();
    const tLit quarter = Lit(Rect(0, 0, kWidth, kHeight));
    EXPECT_NEAR(quarter.maxGreen, 64, 3);
    EXPECT_EQ(quarter.maxRed, 0);
}

TEST_F(LabelRenderTest, OneDrawCallPerAtlasPage)
{
    Place("Twelve glyphs", kNotoSans, 32, Size::ZERO, 10, 10);
    Place("and more", kNotoSans, 32, Size::ZERO, 10, 200);
    Draw();
    // Both labels draw from the same page: consecutive, one batch.
    EXPECT_EQ(director->getRenderer()->getDrawnBatches(), 1u);
}

TEST_F(LabelRenderTest, GlyphsAddedAfterAPageWasDrawnAreDrawnToo)
{
    Place("AAAA", kNotoSans, 48, Size::ZERO, 10, 10);
    Draw();
    const size_t first = Lit(Rect(0, 0, kWidth, kHeight)).count;
    // New glyphs go into the page the texture was made from.
    Label* second = Place("WXYZ", kNotoSans, 48, Size::ZERO, 10, 300);
    EXPECT_EQ(second->getFontAtlas()->getPages().size(), 1u);
    Draw();
    EXPECT_EQ(Lit(Rect(0, 0, kWidth, 200)).inside(), first);
    EXPECT_GT(Lit(Rect(0, 300, kWidth, 100)).inside(), 200u);
}

TEST_F(LabelRenderTest, ChineseAndThaiDraw)
{
    Place("\xE5\xBC\x80\xE5\xA7\x8B", kNotoCJK, 96, Size::ZERO, 50, 50);                            // 开始
    Place("\xE0\xB8\xAA\xE0\xB8\xB1\xE0\xB8\x99\xE0\xB8\x81\xE0\xB9\x88", kNotoThai, 96, Size::ZERO, 50, 300); // สันก่
    Draw();
    EXPECT_GT(Lit(Rect(0, 0, kWidth, 250)).inside(), 2000u);
    EXPECT_GT(Lit(Rect(0, 250, kWidth, 350)).inside(), 2000u);
}

} // namespace
