// Sprites and labels made so that a missing image or font never leaves a node missing:
// a missing image gives a white 2 x 2 sprite and a missing font an empty label, each
// with an ERROR line. Null only when memory runs out or the placeholder itself cannot
// be made. Results are autoreleased. Cocos thread.
#pragma once

#include "app/Translations.h"
#include "cocos2d/2d/LabelLayout.h"
#include "cocos2d/math/Geometry.h"

#include <cstdint>
#include <string>

namespace cocos2d {
class Label;
class Sprite;
class Texture2D;
}

namespace VLSafeCocos {

// 0 is the body font; 1 to 3 are chosen by the UI language.
enum Font : int32_t {
    FONT_DEFAULT = 0,
    FONT_ROLE_1 = 1,
    FONT_ROLE_2 = 2,
    FONT_ROLE_3 = 3,
};

// The key of the white 2 x 2 placeholder in the engine's texture cache.
inline constexpr const char* PLACEHOLDER_TEXTURE_KEY = "/vl_2x2_white_image";

// imagePath: a resource name (through the search paths) or a full path.
cocos2d::Sprite* CreateSprite(const std::string& imagePath);
cocos2d::Sprite* CreateSpriteWithTexture(cocos2d::Texture2D* texture);

// The font file of a role in the current UI language.
std::string GetFontPath(Font font);

// The text is translated in the namespace before it is shown.
cocos2d::Label* CreateLabelWithTTF(const std::string& text, Font font, float fontSize, vl::TranslationNamespace ns,
                                   const cocos2d::Size& dimensions = cocos2d::Size::ZERO,
                                   cocos2d::TextHAlignment hAlignment = cocos2d::TextHAlignment::LEFT,
                                   cocos2d::TextVAlignment vAlignment = cocos2d::TextVAlignment::TOP);

} // namespace VLSafeCocos
