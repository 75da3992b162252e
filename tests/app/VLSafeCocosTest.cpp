// Safe node creation: the font of each role and language (the client's fonts linked at
// build time), translated label texts, and placeholders for fonts that are missing or
// broken.
#include "app/Translations.h"
#include "app/VLSafeCocos.h"
#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/2d/FontFreeType.h"
#include "cocos2d/2d/Label.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/CocosTestSupport.h"
#include "cocos2d/ImageTestSupport.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/renderer/Texture2D.h"
#include "cocos2d/renderer/TextureCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <fstream>

namespace {

using namespace cocos2d;

// Checks which font file each role gets in each language, that labels show translated text, and
// that failed fonts or images give a usable placeholder instead of null. Each test runs with
// FileUtils pointing at a chosen resource folder; SetUp saves the previous paths and TearDown puts
// them back. The nodes are autoreleased, so the pool owns them and tests do not release them.
// Several checks compare log line counts before and after a call, since the same message can
// appear more than once in a test.
class VLSafeCocosTest : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        m_root = FileUtils::getInstance()->getDefaultResourceRootPath();
        m_paths = FileUtils::getInstance()->getSearchPaths();
        UseResources(KX_TEST_RESOURCES);
        vl::SetLanguage(vl::LANGUAGE_EN);
        vl::SetTranslationDictionaries({});
    }
    void TearDown() override
    {
        FileUtils::getInstance()->setDefaultResourceRootPath(m_root);
        FileUtils::getInstance()->setSearchPaths(m_paths);
        vl::SetLanguage(vl::LANGUAGE_EN);
        vl::SetTranslationDictionaries({});
        // The pool still holds the test's labels, which use cached font atlases. Releasing the
        // labels first means that the purge below does not pull an atlas from under a live label.
        PoolManager::getInstance()->getCurrentPool()->clear();
        FontAtlasCache::purgeCachedData();
        CocosTest::TearDown();
    }
    static void UseResources(const std::string& root)
    {
        // Both the root and the search list are replaced, so a file missing from this folder
        // cannot be picked up from a folder set earlier.
        FileUtils::getInstance()->setDefaultResourceRootPath(root);
        FileUtils::getInstance()->setSearchPaths({root});
    }

private:
    std::string m_root;
    std::vector<std::string> m_paths;
};

TEST_F(VLSafeCocosTest, TheFontOfEachRoleAndLanguage)
{
    const struct {
        vl::Language language;
        // Indexed by the numeric value of VLSafeCocos::Font, 0 to 3. Only columns 1 and 2 vary
        // among the three known languages; an unknown language gets the font of column 0 for every
        // role.
        const char* roles[4];
    } table[] = {
        {vl::LANGUAGE_EN,
         {"fonts/SourceSansPro-Regular.ttf", "fonts/Quantify.ttf", "fonts/SourceSansPro-Regular.ttf",
          "fonts/AvenirNext-DemiBold.ttf"}},
        {vl::LANGUAGE_ZH_HANS,
         {"fonts/SourceSansPro-Regular.ttf", "fonts/NotoSansSC-Black.otf", "fonts/NotoSansSC-Black.otf",
          "fonts/AvenirNext-DemiBold.ttf"}},
        {vl::LANGUAGE_TH,
         {"fonts/SourceSansPro-Regular.ttf", "fonts/NotoSansThai-Black.otf", "fonts/NotoSansThai-Black.otf",
          "fonts/AvenirNext-DemiBold.ttf"}},
        {static_cast<vl::Language>(9),
         {"fonts/SourceSansPro-Regular.ttf", "fonts/SourceSansPro-Regular.ttf", "fonts/SourceSansPro-Regular.ttf",
          "fonts/SourceSansPro-Regular.ttf"}},
    };
    for (const auto& row : table) {
        vl::SetLanguage(row.language);
        for (int role = 0; role < 4; ++role) {
            const auto font = static_cast<VLSafeCocos::Font>(role);
            EXPECT_EQ(VLSafeCocos::GetFontPath(font), row.roles[role]) << row.language << "/" << role;
            // Every one of them is linked and makes a real label.
            const std::string returning =
                std::string("Returning font \"") + row.roles[role] + "\" for language " + vl::GetLanguageName();
            // Counted after the GetFontPath call above, so that only the label's own request is
            // measured. The line may already be there from an earlier role, as English uses the
            // same file in columns 0 and 2.
            const size_t before = CountLines(returning);
            Label* label = VLSafeCocos::CreateLabelWithTTF("7", font, 32, vl::TRANSLATION_NAMESPACE_NATIVE);
            ASSERT_NE(label, nullptr);
            EXPECT_NE(label->getFontAtlas(), nullptr) << row.roles[role];
            EXPECT_EQ(CountLines(returning), before + 1);
        }
    }
}

TEST_F(VLSafeCocosTest, UnhandledLanguageIsLogged)
{
    vl::SetLanguage(static_cast<vl::Language>(9));
    EXPECT_EQ(VLSafeCocos::GetFontPath(VLSafeCocos::FONT_ROLE_2), "fonts/SourceSansPro-Regular.ttf");
    // The message says "en" although the value is 9, because GetLanguageName falls back to "en"
    // for values it does not know.
    EXPECT_EQ(CountLines("Unhandled language en, will return fallback font, please update GetFontPath"), 1u);
}

TEST_F(VLSafeCocosTest, LinkedFacesAreTheOnesAskedFor)
{
    const struct {
        vl::Language language;
        VLSafeCocos::Font font;
        // The family name stored in the loaded file, which need not resemble the path:
        // FONT_DEFAULT loads fonts/SourceSansPro-Regular.ttf and reports Noto Sans. Checking it
        // proves which file was really opened.
        const char* family;
        const char* text;
    } cases[] = {
        {vl::LANGUAGE_EN, VLSafeCocos::FONT_DEFAULT, "Noto Sans", "Score"},
        {vl::LANGUAGE_EN, VLSafeCocos::FONT_ROLE_1, "DejaVu Sans", "GO"},
        {vl::LANGUAGE_ZH_HANS, VLSafeCocos::FONT_ROLE_1, "Noto Sans CJK SC", "\xE5\xBC\x80\xE5\xA7\x8B"},
        {vl::LANGUAGE_TH, VLSafeCocos::FONT_ROLE_2, "Noto Sans Thai", "\xE0\xB8\xAA\xE0\xB8\xB1\xE0\xB8\x99"},
    };
    for (const auto& c : cases) {
        vl::SetLanguage(c.language);
        Label* label = VLSafeCocos::CreateLabelWithTTF(c.text, c.font, 48, vl::TRANSLATION_NAMESPACE_NATIVE);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(label->getFontAtlas(), nullptr) << c.family;
        EXPECT_EQ(label->getFontAtlas()->getFont()->getFamilyName(), c.family);
        // Glyph 0 is what a font supplies for characters it lacks, so a nonzero index shows that
        // the face covers the letter. This matters most for the Chinese and Thai texts.
        for (const auto& letter : label->getLetters())
            EXPECT_NE(letter.glyph->glyphIndex, 0u) << c.family;
    }
}

TEST_F(VLSafeCocosTest, TextsAreTranslatedInTheirNamespace)
{
    // "Score" is in both namespaces with different translations, so a lookup in the wrong one
    // would show up as the wrong word and not as a miss.
    vl::SetTranslationDictionaries({{"native", {{"Score", "Punkte"}}}, {"challenge_script", {{"Score", "Stand"}}}});
    Label* native = VLSafeCocos::CreateLabelWithTTF("Score", VLSafeCocos::FONT_DEFAULT, 32,
                                                     vl::TRANSLATION_NAMESPACE_NATIVE, Size(200, 50),
                                                     TextHAlignment::CENTER, TextVAlignment::CENTER);
    Label* script = VLSafeCocos::CreateLabelWithTTF("Score", VLSafeCocos::FONT_DEFAULT, 32,
                                                     vl::TRANSLATION_NAMESPACE_CHALLENGE_SCRIPT);
    EXPECT_EQ(native->getString(), "Punkte");
    EXPECT_EQ(script->getString(), "Stand");
    // The label keeps the requested 200 x 50 box, whatever room the translated text takes up.
    EXPECT_EQ(native->getContentSize(), Size(200, 50));
    EXPECT_EQ(native->getHorizontalAlignment(), TextHAlignment::CENTER);
    EXPECT_EQ(native->getVerticalAlignment(), TextVAlignment::CENTER);
}

TEST_F(VLSafeCocosTest, AMissingOrBrokenFontGivesAnEmptyLabel)
{
    kxtest::TempDir missing;
    kxtest::TempDir broken;
    ::mkdir(broken.file("fonts").c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the label tries to load it.
    std::ofstream(broken.file("fonts/SourceSansPro-Regular.ttf")) << "this is not a font";
    // The first folder has no font file at all, the second has one that cannot be read as a font.
    // Both must end in the same error line and the same kind of label.
    for (const std::string& root : {missing.path(), broken.path()}) {
        UseResources(root);
        const std::string error = "Error creating label from \"fonts/SourceSansPro-Regular.ttf\", will return a placeholder";
        // The second round logs exactly the same text as the first, so only the growth of the
        // count is meaningful.
        const size_t before = CountLines(error);
        Label* label = VLSafeCocos::CreateLabelWithTTF("Score", VLSafeCocos::FONT_DEFAULT, 32,
                                                        vl::TRANSLATION_NAMESPACE_NATIVE, Size::ZERO,
                                                        TextHAlignment::RIGHT, TextVAlignment::BOTTOM);
        ASSERT_NE(label, nullptr) << root;
        // The placeholder drops the text but keeps the requested alignments, as the checks below
        // show.
        EXPECT_EQ(label->getString(), "") << root;
        EXPECT_EQ(label->getFontAtlas(), nullptr) << root;
        EXPECT_TRUE(label->getLetters().empty()) << root;
        EXPECT_EQ(label->getHorizontalAlignment(), TextHAlignment::RIGHT);
        EXPECT_EQ(label->getVerticalAlignment(), TextVAlignment::BOTTOM);
        EXPECT_EQ(CountLines(error), before + 1) << root;
        // Only the placeholder's own reference, held by the pool.
        EXPECT_EQ(label->getReferenceCount(), 1u);
    }
}

TEST_F(VLSafeCocosTest, AMissingImageGivesTheWhitePlaceholderMadeOnce)
{
    TextureCache* cache = Director::getInstance()->getTextureCache();
    // Taken before the first failure, because the placeholder texture is itself added to the
    // cache.
    const size_t before = cache->getTextureCount();
    Sprite* first = VLSafeCocos::CreateSprite("no/such/picture.png");
    Sprite* second = VLSafeCocos::CreateSprite("no/such/other.png");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Texture2D* placeholder = cache->getTextureForKey(VLSafeCocos::PLACEHOLDER_TEXTURE_KEY);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(first->getTexture(), placeholder);
    EXPECT_EQ(second->getTexture(), placeholder);
    // Two failed pictures add one texture between them: the second reuses the placeholder, and
    // neither missing path leaves an entry of its own.
    EXPECT_EQ(cache->getTextureCount(), before + 1);
    EXPECT_EQ(placeholder->getPixelsWide(), 2);
    EXPECT_EQ(placeholder->getPixelsHigh(), 2);
    EXPECT_EQ(placeholder->getPixelFormat(), Texture2D::PixelFormat::RGBA8888);
    EXPECT_EQ(first->getContentSize(), Size(2, 2));
    EXPECT_EQ(CountLines("Error creating texture from \"no/such/picture.png\", will return a placeholder"), 1u);
    EXPECT_EQ(CountLines("Error creating texture from \"no/such/other.png\", will return a placeholder"), 1u);
}

TEST_F(VLSafeCocosTest, AnImageIsFoundThroughTheSearchPaths)
{
    kxtest::TempDir resources;
    // 4 x 3 cannot be mistaken for the 2 x 2 placeholder, and its unequal sides would reveal a
    // swapped width and height.
    const std::vector<uint8_t> png = cocostest::MakePNG(4, 3, cocostest::PatternRGBA(4, 3), PNG_FORMAT_RGBA);
    std::ofstream(resources.file("picture.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    UseResources(resources.path());
    Sprite* sprite = VLSafeCocos::CreateSprite("picture.png");
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->getTexture(), nullptr);
    EXPECT_EQ(sprite->getTexture()->getPixelsWide(), 4);
    EXPECT_EQ(sprite->getContentSize(), Size(4, 3));
    // The placeholder is made at the first failure, so after a successful load its key is still
    // unused.
    EXPECT_EQ(Director::getInstance()->getTextureCache()->getTextureForKey(VLSafeCocos::PLACEHOLDER_TEXTURE_KEY),
              nullptr);
    // A picture that is no picture gives the placeholder.
    std::ofstream(resources.file("broken.png")) << "not a png";
    Sprite* broken = VLSafeCocos::CreateSprite("broken.png");
    ASSERT_NE(broken, nullptr);
    // A width of 2 identifies the placeholder: a file that is found but cannot be decoded is
    // treated like a missing one.
    EXPECT_EQ(broken->getTexture()->getPixelsWide(), 2);
}

TEST_F(VLSafeCocosTest, ASpriteNeedsATexture)
{
    // Unlike CreateSprite, this call has no placeholder: a null texture gives a null sprite and an
    // error line, so callers have to check the result.
    EXPECT_EQ(VLSafeCocos::CreateSpriteWithTexture(nullptr), nullptr);
    EXPECT_EQ(CountLines("Error creating sprite with texture"), 1u);
    auto* texture = new Texture2D();
    const uint8_t pixels[4] = {1, 2, 3, 4};
    // Four bytes are exactly one RGBA8888 pixel, which matches the 1 x 1 size.
    ASSERT_TRUE(texture->initWithData(pixels, 4, Texture2D::PixelFormat::RGBA8888, 1, 1, Size(1, 1)));
    Sprite* sprite = VLSafeCocos::CreateSpriteWithTexture(texture);
    // Gives up the reference that came with `new`. The sprite holds its own, so the texture is
    // still alive for the comparison below.
    texture->release();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getTexture(), texture);
    EXPECT_EQ(sprite->getReferenceCount(), 1u); // the pool's, as autoreleased
}

} // namespace
