/*
 * Creates sprites and labels, putting a placeholder in place of an image or font that cannot be
 * loaded. CreateSprite resolves the path, asks the texture cache for the image, falls back to
 * PlaceholderTexture and passes either texture to CreateSpriteWithTexture. CreateLabelWithTTF
 * takes its font from GetFontPath, which follows the current language, and its text from
 * vl::Translate. Both are read once at creation, so a later change of language or dictionaries
 * does not reach existing labels through this code.
 */
#include "app/VLSafeCocos.h"

#include "cocos2d/2d/Label.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/platform/Image.h"
#include "cocos2d/renderer/Texture2D.h"
#include "cocos2d/renderer/TextureCache.h"
#include "log/KXLog.h"

#include <new>

namespace VLSafeCocos {

namespace {

// Serves FONT_DEFAULT in each handled language, and is also the answer for a font or language
// value outside its enum.
constexpr const char* kBodyFont = "fonts/SourceSansPro-Regular.ttf";

// By UI language, roles 1 to 3.
constexpr const char* kRoleFonts[][3] = {
    {"fonts/Quantify.ttf", "fonts/SourceSansPro-Regular.ttf", "fonts/AvenirNext-DemiBold.ttf"},   // en
    {"fonts/NotoSansSC-Black.otf", "fonts/NotoSansSC-Black.otf", "fonts/AvenirNext-DemiBold.ttf"}, // zh-Hans
    {"fonts/NotoSansThai-Black.otf", "fonts/NotoSansThai-Black.otf", "fonts/AvenirNext-DemiBold.ttf"}, // th
};

// The cached placeholder, made on first use; null when it cannot be made.
cocos2d::Texture2D* PlaceholderTexture(cocos2d::TextureCache& cache)
{
    // The cache is asked first, so later failures share one texture instead of building another.
    if (cocos2d::Texture2D* cached = cache.getTextureForKey(PLACEHOLDER_TEXTURE_KEY))
        return cached;
    auto* image = new (std::nothrow) cocos2d::Image();
    if (!image) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating image");
        return nullptr;
    }
    static const unsigned char kWhite[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    cocos2d::Texture2D* texture = nullptr;
    // 2 x 2 pixels of 4 bytes each account for the 16 bytes passed in.
    if (!image->initWithRawData(kWhite, sizeof kWhite, 2, 2, 8, false))
        KXLogLine(LOG_LEVEL_CRITICAL, "Error initializing image with 2x2 white pixels");
    else
        texture = cache.addImage(image, PLACEHOLDER_TEXTURE_KEY);
    // Gives up the reference from new on both paths; the texture is held by the cache, so callers
    // do not release it.
    image->release();
    return texture;
}

} // namespace

// cocos thread
cocos2d::Sprite* CreateSprite(const std::string& imagePath)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::TextureCache* cache = director ? director->getTextureCache() : nullptr;
    if (!cache)
        return nullptr; // shutting down: there is no engine to draw with
    const std::string fullPath = cocos2d::FileUtils::getInstance()->fullPathForFilename(imagePath);
    // An empty full path means the file was not found, so the cache is not asked. A file that is
    // found but gives no texture ends in the same placeholder branch.
    cocos2d::Texture2D* texture = fullPath.empty() ? nullptr : cache->addImage(fullPath);
    if (!texture) {
        KXLogLine(LOG_LEVEL_ERROR, "Error creating texture from \"%s\", will return a placeholder", imagePath.c_str());
        texture = PlaceholderTexture(*cache);
        if (!texture)
            return nullptr;
    }
    return CreateSpriteWithTexture(texture);
}

// cocos thread
cocos2d::Sprite* CreateSpriteWithTexture(cocos2d::Texture2D* texture)
{
    cocos2d::Sprite* sprite = cocos2d::Sprite::create(); // autoreleased: the pool drops it on failure
    if (!sprite) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating sprite");
        return nullptr;
    }
    // A null texture is refused here too, since callers may come directly and not through
    // CreateSprite.
    if (!texture || !sprite->initWithTexture(texture)) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Error creating sprite with texture");
        return nullptr;
    }
    return sprite;
}

std::string GetFontPath(Font font)
{
    const vl::Language language = vl::GetLanguage();
    // The language indexes kRoleFonts below and GetLanguage does not check its range. A new
    // language needs both a row in the table, in enum order, and a higher upper bound here.
    if (language < vl::LANGUAGE_EN || language > vl::LANGUAGE_TH) {
        KXLogLine(LOG_LEVEL_WARNING, "Unhandled language %s, will return fallback font, please update GetFontPath",
                  vl::GetLanguageName());
        return kBodyFont;
    }
    if (font < FONT_ROLE_1 || font > FONT_ROLE_3)
        return kBodyFont;
    // Roles start at 1 and columns at 0: FONT_ROLE_2 in zh-Hans reads row 1, column 1,
    // "fonts/NotoSansSC-Black.otf".
    return kRoleFonts[language][font - FONT_ROLE_1];
}

// cocos thread
cocos2d::Label* CreateLabelWithTTF(const std::string& text, Font font, float fontSize, vl::TranslationNamespace ns,
                                   const cocos2d::Size& dimensions, cocos2d::TextHAlignment hAlignment,
                                   cocos2d::TextVAlignment vAlignment)
{
    const std::string fontPath = GetFontPath(font);
    KXLogLine(LOG_LEVEL_INFO, "Returning font \"%s\" for language %s", fontPath.c_str(), vl::GetLanguageName());
    // Checked first so that a missing file goes directly to the placeholder, without translating
    // the text or building a label that would be thrown away.
    if (cocos2d::FileUtils::getInstance()->isFileExist(fontPath)) {
        auto* label = new (std::nothrow) cocos2d::Label(hAlignment, vAlignment);
        if (!label) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating label");
            return nullptr;
        }
        const std::string shown = vl::Translate(ns, text);
        if (label->initWithTTF(shown, fontPath, fontSize, dimensions, hAlignment, vAlignment)) {
            // The label starts with the reference from new. Success hands that reference to the
            // autorelease pool; a failed initWithTTF releases it at once and falls through to the
            // placeholder.
            label->autorelease();
            return label;
        }
        label->release();
    }
    KXLogLine(LOG_LEVEL_ERROR, "Error creating label from \"%s\", will return a placeholder", fontPath.c_str());
    // Never given the text or a font, so it shows nothing, but the caller still has a node to
    // place and add.
    auto* placeholder = new (std::nothrow) cocos2d::Label(hAlignment, vAlignment);
    if (!placeholder) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating label");
        return nullptr;
    }
    placeholder->autorelease();
    return placeholder;
}

} // namespace VLSafeCocos
