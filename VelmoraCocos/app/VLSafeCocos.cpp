#include "app/VLSafeCocos.h"

#include "cocos2d/2d/Label.h"
#include "cocos2d/platform/FileUtils.h"
#include "log/KXLog.h"

#include <new>

namespace VLSafeCocos {

namespace {

constexpr const char* kBodyFont = "fonts/SourceSansPro-Regular.ttf";

// By UI language, roles 1 to 3.
constexpr const char* kRoleFonts[][3] = {
    {"fonts/Quantify.ttf", "fonts/SourceSansPro-Regular.ttf", "fonts/AvenirNext-DemiBold.ttf"},   // en
    {"fonts/NotoSansSC-Black.otf", "fonts/NotoSansSC-Black.otf", "fonts/AvenirNext-DemiBold.ttf"}, // zh-Hans
    {"fonts/NotoSansThai-Black.otf", "fonts/NotoSansThai-Black.otf", "fonts/AvenirNext-DemiBold.ttf"}, // th
};

} // namespace

std::string GetFontPath(Font font)
{
    const vl::Language language = vl::GetLanguage();
    if (language < vl::LANGUAGE_EN || language > vl::LANGUAGE_TH) {
        KXLogLine(LOG_LEVEL_WARNING, "Unhandled language %s, will return fallback font, please update GetFontPath",
                  vl::GetLanguageName());
        return kBodyFont;
    }
    if (font < FONT_ROLE_1 || font > FONT_ROLE_3)
        return kBodyFont;
    return kRoleFonts[language][font - FONT_ROLE_1];
}

// cocos thread
cocos2d::Label* CreateLabelWithTTF(const std::string& text, Font font, float fontSize, vl::TranslationNamespace ns,
                                   const cocos2d::Size& dimensions, cocos2d::TextHAlignment hAlignment,
                                   cocos2d::TextVAlignment vAlignment)
{
    const std::string fontPath = GetFontPath(font);
    KXLogLine(LOG_LEVEL_INFO, "Returning font \"%s\" for language %s", fontPath.c_str(), vl::GetLanguageName());
    if (cocos2d::FileUtils::getInstance()->isFileExist(fontPath)) {
        auto* label = new (std::nothrow) cocos2d::Label(hAlignment, vAlignment);
        if (!label) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating label");
            return nullptr;
        }
        const std::string shown = vl::Translate(ns, text);
        if (label->initWithTTF(shown, fontPath, fontSize, dimensions, hAlignment, vAlignment)) {
            label->autorelease();
            return label;
        }
        label->release();
    }
    KXLogLine(LOG_LEVEL_ERROR, "Error creating label from \"%s\", will return a placeholder", fontPath.c_str());
    auto* placeholder = new (std::nothrow) cocos2d::Label(hAlignment, vAlignment);
    if (!placeholder) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Out of memory allocating label");
        return nullptr;
    }
    placeholder->autorelease();
    return placeholder;
}

} // namespace VLSafeCocos
