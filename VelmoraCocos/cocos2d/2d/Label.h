// A node that shows a line or lines of text in a TrueType or OpenType font.
//
// `Label(hAlign, vAlign)` is an empty label with no font: a placeholder that draws
// nothing; initWithTTF gives it a text, font, size, dimensions and alignment, each of
// which can change later. Text is UTF-8; an ill-formed sequence shows as U+FFFD and a
// character the face lacks as the face's box.
//
// Lines break only at "\n"; the label never wraps. Dimensions of 0 for a side make the
// box as large as the text on that side. With the SHRINK overflow a text larger than
// its box is drawn at the largest whole font size at which it fits. Layout needs no GL
// context, so labels can be measured headless. Opacity and colour cascade to children,
// and the anchor is the centre.
//
// Drawn as one quad per glyph from the atlas pages' alpha textures, one command per page,
// in world space with the program SHADER_NAME_LABEL (projection only, like sprites): the
// text colour times the displayed colour and opacity, blended premultiplied.
//
// Cocos thread only.
#pragma once

#include "cocos2d/2d/LabelLayout.h"
#include "cocos2d/2d/Node.h"
#include "cocos2d/renderer/QuadCommand.h"
#include "cocos2d/renderer/RenderTypes.h"

#include <string>
#include <vector>

namespace cocos2d {

class FontAtlas;

struct TTFConfig {
    std::string fontFilePath;
    float fontSize = 12.0f;

    TTFConfig() = default;
    TTFConfig(std::string filePath, float size) : fontFilePath(std::move(filePath)), fontSize(size) {}
};

class Label : public Node {
public:
    enum class Overflow {
        NONE,   // the text keeps its size, whatever the box
        SHRINK, // a text that does not fit its box is drawn smaller
    };

    // Glyph atlases are made for sizes up to this; a larger size is drawn at it.
    static constexpr float MAX_FONT_SIZE = 196.0f;
    // The program labels draw with, in the program cache under this name.
    static const char* const SHADER_NAME_LABEL;

    // The placeholder, with reference count 1 (autorelease or release it).
    explicit Label(TextHAlignment hAlignment = TextHAlignment::LEFT,
                   TextVAlignment vAlignment = TextVAlignment::TOP);

    // Autoreleased; null when out of memory or the font cannot be used.
    static Label* create();
    static Label* createWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                                const Size& dimensions = Size::ZERO, TextHAlignment hAlignment = TextHAlignment::LEFT,
                                TextVAlignment vAlignment = TextVAlignment::TOP);
    // fontFile: a resource name or a full path. False, with a WARNING line, when the
    // font cannot be used or the size is not positive; the label is then unchanged.
    bool initWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                     const Size& dimensions = Size::ZERO, TextHAlignment hAlignment = TextHAlignment::LEFT,
                     TextVAlignment vAlignment = TextVAlignment::TOP);

    bool setTTFConfig(const TTFConfig& config);
    const TTFConfig& getTTFConfig() const { return _ttfConfig; }
    // The size the text is drawn at: the font size, or less when shrunk.
    float getRenderingFontSize() const { return _renderingFontSize; }

    virtual void setString(const std::string& text);
    const std::string& getString() const { return _text; }
    // Characters, "\n" included.
    size_t getStringLength() const { return _codepoints.size(); }
    int getStringNumLines() const { return _layout.lines; }

    void setDimensions(float width, float height);
    const Size& getDimensions() const { return _dimensions; }
    void setAlignment(TextHAlignment hAlignment);
    void setAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment);
    void setHorizontalAlignment(TextHAlignment hAlignment) { setAlignment(hAlignment, _vAlignment); }
    void setVerticalAlignment(TextVAlignment vAlignment) { setAlignment(_hAlignment, vAlignment); }
    TextHAlignment getHorizontalAlignment() const { return _hAlignment; }
    TextVAlignment getVerticalAlignment() const { return _vAlignment; }
    void setOverflow(Overflow overflow);
    Overflow getOverflow() const { return _overflow; }

    // Multiplies with the node's displayed colour and opacity. White at first.
    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const { return _textColor; }

    // What is drawn: each glyph's bitmap, placed in the label's content box.
    const std::vector<tLabelLetter>& getLetters() const { return _layout.letters; }
    // The text's own size (it may exceed the box when not shrunk).
    const Size& getTextSize() const { return _layout.textSize; }
    // The atlas the glyphs are drawn from; null for a label without a font.
    FontAtlas* getFontAtlas() const { return _fontAtlas; }
    const std::string& getFontPath() const { return _fontPath; }

    std::string getDescription() const override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

    // The glyph quads in the label's own space, in drawing order.
    const std::vector<V3F_C4B_T2F_Quad>& getQuads() const { return _quads; }

protected:
    ~Label() override;
    void updateColor() override;

private:
    // Takes the font and size without laying out; false leaves everything as it was.
    bool useFont(const TTFConfig& config);
    // Lays the text out again after any change.
    void updateContent();
    float shrunkFontSize(const Size& measured);
    bool fits(const Size& measured) const;
    void setFontAtlas(FontAtlas* atlas);
    // The quads of the layout, grouped by atlas page.
    void buildQuads();

    struct tPageRun {
        int page = 0;
        size_t first = 0;
        size_t count = 0;
    };

    TextHAlignment _hAlignment;
    TextVAlignment _vAlignment;
    Size _dimensions;
    Overflow _overflow = Overflow::NONE;
    Color4B _textColor = Color4B::WHITE;
    std::string _text;
    std::u32string _codepoints;
    TTFConfig _ttfConfig;
    std::string _fontPath;           // resolved; empty without a font
    FontAtlas* _fontAtlas = nullptr; // retained; at the rendering size
    float _renderingFontSize = 0.0f;
    tLabelLayout _layout;
    std::vector<V3F_C4B_T2F_Quad> _quads;
    std::vector<tPageRun> _runs;
    // What the last draw handed to the renderer; kept until it has run.
    std::vector<V3F_C4B_T2F_Quad> _worldQuads;
    std::vector<QuadCommand> _commands;
};

} // namespace cocos2d
