/*
 * Turns a string into textured quads and queues them for drawing. useFont resolves the font file
 * to a shared atlas; updateContent then settles the size, lays the text out and has buildQuads
 * make one run of quads per atlas page. Changes to text, box, alignment, overflow or font repeat
 * that whole path, while a new text colour just rewrites the vertex colours. draw copies the local
 * quads, moves the copy to world space and adds one command per run. Runs hold page numbers of the
 * atlas they were built from, so a change of atlas has to be followed by updateContent before the
 * next draw.
 */
#include "cocos2d/2d/Label.h"

#include "cocos2d/2d/FontAtlas.h"
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/renderer/GLProgram.h"
#include "cocos2d/renderer/GLProgramCache.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"
#include "log/KXLog.h"
#include "osa/UTF8Text.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace cocos2d {

const char* const Label::SHADER_NAME_LABEL = "ShaderLabelAlpha_noMVP";

namespace {

// Positions come in world space, as sprites' do; the atlas holds coverage only, so the
// colour comes from the vertices and the texture gives its alpha.
const char* const kLabelFragmentShader = R"(
varying lowp vec4 v_fragmentColor;
varying mediump vec2 v_texCoord;
void main()
{
    gl_FragColor = v_fragmentColor * texture2D(CC_Texture0, v_texCoord).a;
}
)";

// A program that could not be made is not cached, so the next draw tries again.
GLProgram* labelProgram()
{
    GLProgramCache* cache = GLProgramCache::getInstance();
    if (GLProgram* program = cache->getGLProgram(Label::SHADER_NAME_LABEL))
        return program;
    GLProgram* program =
        GLProgram::createWithByteArrays(GLProgramCache::VERTEX_SHADER_POSITION_TEXTURE_COLOR_NO_MVP, kLabelFragmentShader);
    if (program)
        cache->addGLProgram(program, Label::SHADER_NAME_LABEL);
    return program;
}

// (x, y, 0, 1) through an affine transform.
Vec3F toWorld(const Mat4& t, const Vec3F& v)
{
    // The matrix is stored by columns, so m[12] to m[14] are the translation. The z terms are left
    // out because every quad built here has z = 0.
    return Vec3F{t.m[0] * v.x + t.m[4] * v.y + t.m[12], t.m[1] * v.x + t.m[5] * v.y + t.m[13],
                 t.m[2] * v.x + t.m[6] * v.y + t.m[14]};
}

// Multiplies two values of 0 to 255 as fractions of 255. Adding 127 rounds to the nearest: 128 by
// 127 is 63.75 and gives 64. 255 leaves the other value as it is.
uint8_t scaled(unsigned value, unsigned by) { return static_cast<uint8_t>((value * by + 127) / 255); }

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
    // The font comes first, so a failure returns before the text or box is touched. The fields are
    // then set directly instead of through the setters, which would lay the text out once for
    // each.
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
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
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
    // Nothing is stored until the atlas has been found, so a failed call leaves the former font in
    // use. The size kept is the limited one, and later shrinking starts from it.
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
    // The decoded characters are kept because shrinking measures them again at several sizes.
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
    updateColor();
}

void Label::setFontAtlas(FontAtlas* atlas)
{
    if (atlas == _fontAtlas)
        return;
    // The cache does not retain for its callers, so this reference is what keeps the atlas from
    // being dropped as unused while the label draws from it.
    if (atlas)
        atlas->retain();
    if (_fontAtlas)
        _fontAtlas->release();
    _fontAtlas = atlas;
}

bool Label::fits(const Size& measured) const
{
    // A side of zero or less sets no limit in that direction.
    return (_dimensions.width <= 0.0f || measured.width <= _dimensions.width) &&
           (_dimensions.height <= 0.0f || measured.height <= _dimensions.height);
}

// Finds the largest whole pixel size below the configured one whose text fits, starting from an
// estimate and correcting it by trial. For size 40, a box 100 wide and text 240 wide, the ratio is
// about 0.417 and the trials start at 16. Size 1 is returned even when the text does not fit
// there.
float Label::shrunkFontSize(const Size& measured)
{
    const float base = _ttfConfig.fontSize;
    // The largest whole number strictly below the configured size, which is already known not to
    // fit: 24 gives 23 and 24.5 gives 24. A size of 1 or less leaves nothing to try and comes back
    // unchanged.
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
    // The clamp needs largest to be at least 1, which the early return above has ensured.
    int size = std::clamp(static_cast<int>(std::floor(base * ratio)), 1, largest);
    // Down first, then up. If the first loop had to step down, the size above has just failed and
    // the second loop ends after one check; if the estimate fitted at once, the second loop looks
    // for a larger size that still does.
    while (size > 1 && !fitsAt(size))
        --size;
    while (size < largest && fitsAt(size + 1))
        ++size;
    return static_cast<float>(size);
}

void Label::updateContent()
{
    // The path stays empty until useFont first succeeds, so this is a label without a font: it has
    // no quads and takes the size of its box.
    if (_fontPath.empty()) {
        _layout = tLabelLayout();
        _layout.contentSize = _dimensions;
        setContentSize(_dimensions);
        return;
    }
    // Every update starts again from the configured size, not from the last shrunken one, so text
    // grows back when it gets shorter or its box larger.
    float size = _ttfConfig.fontSize;
    FontAtlas* atlas = FontAtlasCache::getFontAtlasTTF(_fontPath, size);
    if (atlas && _overflow == Overflow::SHRINK && (_dimensions.width > 0.0f || _dimensions.height > 0.0f) &&
        !_codepoints.empty()) {
        const Size measured = MeasureLabelText(*atlas, _codepoints);
        if (!fits(measured)) {
            size = shrunkFontSize(measured);
            // shrunkFontSize returns a size, not an atlas, so the atlas is looked up again. If
            // that fails, the size goes back to match the atlas already held.
            if (FontAtlas* smaller = FontAtlasCache::getFontAtlasTTF(_fontPath, size))
                atlas = smaller;
            else
                size = _ttfConfig.fontSize;
        }
    }
    if (!atlas)
        atlas = _fontAtlas; // the file went away: keep drawing from what there is
    // Retained before the layout, whose glyph records and page numbers belong to this atlas.
    setFontAtlas(atlas);
    _renderingFontSize = size;
    if (_fontAtlas)
        LayoutLabelText(*_fontAtlas, _codepoints, _dimensions, _hAlignment, _vAlignment, _layout);
    setContentSize(_layout.contentSize);
    buildQuads();
}

void Label::buildQuads()
{
    _quads.clear();
    _runs.clear();
    if (!_fontAtlas)
        return;
    const auto& pages = _fontAtlas->getPages();
    // Grouped by page, in text order within each, so that each page is one draw.
    for (size_t page = 0; page < pages.size(); ++page) {
        // first is an index, not a pointer, because _quads may move as it grows; the same index
        // also serves the world-space copy. Five letters on page 0 and three on page 1 give runs
        // with first 0, count 5 and first 5, count 3.
        tPageRun run;
        run.page = static_cast<int>(page);
        run.first = _quads.size();
        const float width = static_cast<float>(pages[page].width);
        const float height = static_cast<float>(pages[page].height);
        for (const tLabelLetter& letter : _layout.letters) {
            // A glyph without a bitmap has page -1, which matches no page: it gets no quad, though
            // its letter stays in the layout.
            if (letter.glyph->page != static_cast<int>(page))
                continue;
            const Rect& q = letter.quad;
            // Texture coordinates are fractions of the page: a glyph 16 wide at pageX 64 on a page
            // 256 wide runs from u 0.25 to 0.3125.
            const float u0 = static_cast<float>(letter.glyph->pageX) / width;
            const float v0 = static_cast<float>(letter.glyph->pageY) / height;
            const float u1 = static_cast<float>(letter.glyph->pageX + letter.glyph->width) / width;
            const float v1 = static_cast<float>(letter.glyph->pageY + letter.glyph->height) / height;
            V3F_C4B_T2F_Quad quad;
            quad.tl.vertices = Vec3F{q.getMinX(), q.getMaxY(), 0.0f};
            quad.bl.vertices = Vec3F{q.getMinX(), q.getMinY(), 0.0f};
            quad.tr.vertices = Vec3F{q.getMaxX(), q.getMaxY(), 0.0f};
            quad.br.vertices = Vec3F{q.getMaxX(), q.getMinY(), 0.0f};
            // Page rows run down from the top, as texture rows do from t = 0.
            quad.tl.texCoords = Tex2F{u0, v0};
            quad.bl.texCoords = Tex2F{u0, v1};
            quad.tr.texCoords = Tex2F{u1, v0};
            quad.br.texCoords = Tex2F{u1, v1};
            _quads.push_back(quad);
        }
        run.count = _quads.size() - run.first;
        // The atlas is shared, so a page may hold other labels' glyphs and none of this one's.
        // Such a page gets no run and costs no draw.
        if (run.count)
            _runs.push_back(run);
    }
    // The new quads have no colour of their own yet, so this has to follow every rebuild.
    updateColor();
}

void Label::updateColor()
{
    // Premultiplied: the colour channels carry the alpha already.
    const unsigned alpha = scaled(_textColor.a, _displayedOpacity);
    // Each channel is tinted first and then multiplied by alpha. An opaque text colour with red
    // 255, under a displayed red of 128 and an opacity of 128, gives alpha 128 and red 64.
    const Color4B colour(scaled(scaled(_textColor.r, _displayedColor.r), alpha),
                         scaled(scaled(_textColor.g, _displayedColor.g), alpha),
                         scaled(scaled(_textColor.b, _displayedColor.b), alpha), static_cast<uint8_t>(alpha));
    for (V3F_C4B_T2F_Quad& quad : _quads)
        quad.tl.colors = quad.bl.colors = quad.tr.colors = quad.br.colors = colour;
}

// cocos thread
void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t)
{
    if (!renderer || _runs.empty() || !_fontAtlas)
        return;
    GLProgram* program = labelProgram();
    if (!program)
        return;
    // The commands point into these: they stay as they are until the renderer has run,
    // since only this draw writes them and a node draws once per pass.
    _worldQuads = _quads;
    // The transform is applied to the copy; applied to _quads itself, it would add up from one
    // draw to the next.
    for (V3F_C4B_T2F_Quad& quad : _worldQuads) {
        quad.tl.vertices = toWorld(transform, quad.tl.vertices);
        quad.bl.vertices = toWorld(transform, quad.bl.vertices);
        quad.tr.vertices = toWorld(transform, quad.tr.vertices);
        quad.br.vertices = toWorld(transform, quad.br.vertices);
    }
    // Sized before the loop because the renderer is handed the addresses of the elements: growing
    // the vector inside the loop could move commands already added.
    _commands.resize(_runs.size());
    for (size_t i = 0; i < _runs.size(); ++i) {
        // Asked for at each draw, since other labels may have added glyphs to the shared page in
        // the meantime. A page without a texture is skipped and the other runs are still drawn.
        Texture2D* texture = _fontAtlas->getPageTexture(_runs[i].page);
        if (!texture)
            continue;
        // The blend matches the premultiplied vertex colours: the shader multiplies colour and
        // alpha alike by the coverage, so its output stays premultiplied.
        _commands[i].init(0.0f, texture, program, BlendFunc::ALPHA_PREMULTIPLIED, &_worldQuads[_runs[i].first],
                          _runs[i].count);
        renderer->addCommand(&_commands[i]);
    }
}

std::string Label::getDescription() const
{
    return "<Label | Tag = " + std::to_string(_tag) + ", Label = '" + _text + "'>";
}

} // namespace cocos2d
