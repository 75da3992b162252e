#include "cocos2d/2d/Label.h"

#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/FileUtils.h"
#include "log/KXLog.h"
#include "osa/UTF8Text.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace cocos2d {

namespace {

// A resource name through the search paths; a full path as it is.
std::string resolveFontPath(const std::string& fontFile)
{
    return FileUtils::getInstance()->fullPathForFilename(fontFile);
}

} // namespace

Label::Label(TextHAlignment hAlignment, TextVAlignment vAlignment) : _hAlignment(hAlignment), _vAlignment(vAlignment)
{
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setCascadeOpacityEnabled(true);
    setCascadeColorEnabled(true);
}

Label::~Label() { setFontAtlas(nullptr); }

Label* Label::create()
{
    auto* label = new (std::nothrow) Label();
    if (!label)
        return nullptr;
    label->autorelease();
    return label;
}

Label* Label::createWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                            const Size& dimensions, TextHAlignment hAlignment, TextVAlignment vAlignment)
{
    auto* label = new (std::nothrow) Label(hAlignment, vAlignment);
    if (!label)
        return nullptr;
    if (!label->initWithTTF(text, fontFile, fontSize, dimensions, hAlignment, vAlignment)) {
        label->release();
        return nullptr;
    }
    label->autorelease();
    return label;
}

// cocos thread
bool Label::initWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                        const Size& dimensions, TextHAlignment hAlignment, TextVAlignment vAlignment)
{
    assertOnCocosThread();
    if (!useFont(TTFConfig(fontFile, fontSize)))
        return false;
    _text = text;
    _codepoints = vl::DecodeUTF8(text);
    _dimensions = dimensions;
    _hAlignment = hAlignment;
    _vAlignment = vAlignment;
    updateContent();
    return true;
}

// cocos thread
bool Label::setTTFConfig(const TTFConfig& config)
{
    assertOnCocosThread();
    if (!useFont(config))
        return false;
    updateContent();
    return true;
}

bool Label::useFont(const TTFConfig& config)
{
    if (!(config.fontSize > 0.0f)) {
        KXLogLine(LOG_LEVEL_WARNING, "Label: font size %f of \"%s\" is not positive", config.fontSize,
                  config.fontFilePath.c_str());
        return false;
    }
    TTFConfig accepted = config;
    if (accepted.fontSize > MAX_FONT_SIZE) {
        KXLogLine(LOG_LEVEL_WARNING, "Label: font size %.1f is drawn at %.0f", accepted.fontSize, MAX_FONT_SIZE);
        accepted.fontSize = MAX_FONT_SIZE;
    }
    const std::string path = resolveFontPath(accepted.fontFilePath);
    FontAtlas* atlas = path.empty() ? nullptr : FontAtlasCache::getFontAtlasTTF(path, accepted.fontSize);
    if (!atlas) {
        KXLogLine(LOG_LEVEL_WARNING, "Label: no font \"%s\"", accepted.fontFilePath.c_str());
        return false;
    }
    _ttfConfig = accepted;
    _fontPath = path;
    setFontAtlas(atlas);
    _renderingFontSize = accepted.fontSize;
    return true;
}

// cocos thread
void Label::setString(const std::string& text)
{
    assertOnCocosThread();
    if (text == _text)
        return;
    _text = text;
    _codepoints = vl::DecodeUTF8(text);
    updateContent();
}

// cocos thread
void Label::setDimensions(float width, float height)
{
    assertOnCocosThread();
    const Size dimensions(width, height);
    if (dimensions == _dimensions)
        return;
    _dimensions = dimensions;
    updateContent();
}

// cocos thread
void Label::setAlignment(TextHAlignment hAlignment) { setAlignment(hAlignment, _vAlignment); }

// cocos thread
void Label::setAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment)
{
    assertOnCocosThread();
    if (hAlignment == _hAlignment && vAlignment == _vAlignment)
        return;
    _hAlignment = hAlignment;
    _vAlignment = vAlignment;
    updateContent();
}

// cocos thread
void Label::setOverflow(Overflow overflow)
{
    assertOnCocosThread();
    if (overflow == _overflow)
        return;
    _overflow = overflow;
    updateContent();
}

// cocos thread
void Label::setTextColor(const Color4B& color)
{
    assertOnCocosThread();
    _textColor = color;
}

void Label::setFontAtlas(FontAtlas* atlas)
{
    if (atlas == _fontAtlas)
        return;
    if (atlas)
        atlas->retain();
    if (_fontAtlas)
        _fontAtlas->release();
    _fontAtlas = atlas;
}

bool Label::fits(const Size& measured) const
{
    return (_dimensions.width <= 0.0f || measured.width <= _dimensions.width) &&
           (_dimensions.height <= 0.0f || measured.height <= _dimensions.height);
}

float Label::shrunkFontSize(const Size& measured)
{
    const float base = _ttfConfig.fontSize;
    const int largest = static_cast<int>(std::ceil(base)) - 1;
    if (largest < 1)
        return base;
    auto fitsAt = [&](int size) {
        FontAtlas* atlas = FontAtlasCache::getFontAtlasTTF(_fontPath, static_cast<float>(size));
        return atlas && fits(MeasureLabelText(*atlas, _codepoints));
    };
    // Glyphs grow almost in proportion to the size, so the ratio is a close first guess;
    // hinting makes the last pixel a matter of trying.
    float ratio = 1.0f;
    if (_dimensions.width > 0.0f && measured.width > _dimensions.width)
        ratio = std::min(ratio, _dimensions.width / measured.width);
    if (_dimensions.height > 0.0f && measured.height > _dimensions.height)
        ratio = std::min(ratio, _dimensions.height / measured.height);
    int size = std::clamp(static_cast<int>(std::floor(base * ratio)), 1, largest);
    while (size > 1 && !fitsAt(size))
        --size;
    while (size < largest && fitsAt(size + 1))
        ++size;
    return static_cast<float>(size);
}

void Label::updateContent()
{
    if (_fontPath.empty()) {
        _layout = tLabelLayout();
        _layout.contentSize = _dimensions;
        setContentSize(_dimensions);
        return;
    }
    float size = _ttfConfig.fontSize;
    FontAtlas* atlas = FontAtlasCache::getFontAtlasTTF(_fontPath, size);
    if (atlas && _overflow == Overflow::SHRINK && (_dimensions.width > 0.0f || _dimensions.height > 0.0f) &&
        !_codepoints.empty()) {
        const Size measured = MeasureLabelText(*atlas, _codepoints);
        if (!fits(measured)) {
            size = shrunkFontSize(measured);
            if (FontAtlas* smaller = FontAtlasCache::getFontAtlasTTF(_fontPath, size))
                atlas = smaller;
            else
                size = _ttfConfig.fontSize;
        }
    }
    if (!atlas)
        atlas = _fontAtlas; // the file went away: keep drawing from what there is
    setFontAtlas(atlas);
    _renderingFontSize = size;
    if (_fontAtlas)
        LayoutLabelText(*_fontAtlas, _codepoints, _dimensions, _hAlignment, _vAlignment, _layout);
    setContentSize(_layout.contentSize);
}

std::string Label::getDescription() const
{
    return "<Label | Tag = " + std::to_string(_tag) + ", Label = '" + _text + "'>";
}

} // namespace cocos2d
