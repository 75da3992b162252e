/*
 * Draws a texture rectangle as one quad. Each initialiser ends in the three-argument
 * initWithTexture, which sets the program, the texture and then the rectangle. After that the
 * setters keep _quad current in parts: updatePositions writes the corners, updateTexCoords the
 * texture coordinates and updateColor the vertex colours. All draw has to do is transform the
 * corners into _worldQuad and queue the command.
 */
#include "cocos2d/2d/Sprite.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/renderer/GLProgram.h"
#include "cocos2d/renderer/GLProgramCache.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"
#include "cocos2d/renderer/TextureCache.h"

#include "log/KXLog.h"

#include <cstdio>
#include <new>

namespace cocos2d {

namespace {

// Null without a director or a texture cache as well as when the image cannot be had. The
// reference is not retained here; setTexture does that.
Texture2D* CachedTexture(const std::string& filename)
{
    Director* director = Director::getInstance();
    TextureCache* cache = director ? director->getTextureCache() : nullptr;
    return cache ? cache->addImage(filename) : nullptr;
}

template <typename Init>
Sprite* Make(Sprite* sprite, Init&& init)
{
    if (sprite && init(sprite)) {
        sprite->autorelease();
        return sprite;
    }
    // Release instead of delete: the destructor is protected, and the new sprite's reference has
    // not gone to the autorelease pool.
    if (sprite)
        sprite->release();
    return nullptr;
}

// (x, y, 0, 1) through an affine transform.
Vec3F Transform(const Mat4& t, float x, float y)
{
    Vec3F out;
    // The matrix is column-major, with the translation in elements 12 to 14. The z column is left
    // out because quad corners have z = 0.
    out.x = t.m[0] * x + t.m[4] * y + t.m[12];
    out.y = t.m[1] * x + t.m[5] * y + t.m[13];
    out.z = t.m[2] * x + t.m[6] * y + t.m[14];
    return out;
}

// Adding 127 rounds to the nearest value: 200 by 127 is 99.6 and gives 100, where plain division
// would give 99. Scaling by 255 changes nothing.
uint8_t Scale(uint8_t value, uint8_t by) { return static_cast<uint8_t>((unsigned(value) * by + 127) / 255); }

} // namespace

Sprite* Sprite::create()
{
    return Make(new (std::nothrow) Sprite(), [](Sprite* s) { return s->init(); });
}

Sprite* Sprite::create(const std::string& filename)
{
    return Make(new (std::nothrow) Sprite(), [&](Sprite* s) { return s->initWithFile(filename); });
}

Sprite* Sprite::create(const std::string& filename, const Rect& rect)
{
    return Make(new (std::nothrow) Sprite(), [&](Sprite* s) { return s->initWithFile(filename, rect); });
}

Sprite* Sprite::createWithTexture(Texture2D* texture)
{
    return Make(new (std::nothrow) Sprite(), [&](Sprite* s) { return s->initWithTexture(texture); });
}

Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated)
{
    return Make(new (std::nothrow) Sprite(), [&](Sprite* s) { return s->initWithTexture(texture, rect, rotated); });
}

Sprite::Sprite() { _anchorPoint = Vec2::ANCHOR_MIDDLE; }

Sprite::~Sprite()
{
    if (_texture)
        _texture->release();
}

bool Sprite::init() { return initWithTexture(nullptr, Rect::ZERO, false); }

bool Sprite::initWithTexture(Texture2D* texture)
{
    Rect rect;
    if (texture)
        rect.size = texture->getContentSize();
    return initWithTexture(texture, rect, false);
}

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect) { return initWithTexture(texture, rect, false); }

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated)
{
    // Refused before any state changes, unlike setTextureRect, which logs the same problem and
    // carries on.
    if (rotated) {
        KXLogLine(LOG_LEVEL_ERROR, "Sprite: rotated texture rectangles are not supported");
        return false;
    }
    if (!Node::init())
        return false;
    setGLProgram(GLProgramCache::getInstance()->getGLProgram(GLProgramCache::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP));
    _flippedX = _flippedY = false;
    _offsetPosition = Vec2::ZERO;
    // The texture goes first because setTexture may replace an empty rectangle with the whole
    // texture. Setting the rectangle afterwards lets the caller's choice win: a 16 by 16 part of a
    // 64 by 64 texture ends at 16 by 16.
    setTexture(texture);
    setTextureRect(rect, false, rect.size);
    return true;
}

bool Sprite::initWithFile(const std::string& filename)
{
    Texture2D* texture = CachedTexture(filename);
    if (!texture)
        return false;
    return initWithTexture(texture);
}

bool Sprite::initWithFile(const std::string& filename, const Rect& rect)
{
    Texture2D* texture = CachedTexture(filename);
    if (!texture)
        return false;
    return initWithTexture(texture, rect, false);
}

void Sprite::setTexture(Texture2D* texture)
{
    assertOnCocosThread();
    if (texture != _texture) {
        if (texture)
            texture->retain();
        if (_texture)
            _texture->release();
        _texture = texture;
    }
    // Runs even for the same texture, and replaces a blend function given earlier, so a custom
    // setBlendFunc belongs after setTexture.
    updateBlendFunc();
    if (_texture && _rect.size.width <= 0.0f && _rect.size.height <= 0.0f) {
        const Size size = _texture->getContentSize();
        setTextureRect(Rect(Vec2::ZERO, size));
    } else {
        updateTexCoords();
    }
}

void Sprite::setTexture(const std::string& filename)
{
    Texture2D* texture = CachedTexture(filename);
    setTexture(texture);
    Rect rect;
    // If the file gives no texture, the rectangle stays empty and the content size drops to zero.
    if (texture)
        rect.size = texture->getContentSize();
    setTextureRect(rect);
}

void Sprite::updateBlendFunc()
{
    const bool premultiplied = !_texture || _texture->hasPremultipliedAlpha();
    _blendFunc = premultiplied ? BlendFunc::ALPHA_PREMULTIPLIED : BlendFunc::ALPHA_NON_PREMULTIPLIED;
    // Blend function and vertex colour must change together: premultiplied blending expects
    // colours already multiplied by opacity, straight alpha does not.
    setOpacityModifyRGB(premultiplied);
}

void Sprite::setTextureRect(const Rect& rect) { setTextureRect(rect, false, rect.size); }

void Sprite::setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize)
{
    if (rotated)
        KXLogLine(LOG_LEVEL_ERROR, "Sprite: rotated texture rectangles are not supported; drawn unrotated");
    _rect = rect;
    // Node's setContentSize, then the quad: setContentSize below would do both anyway.
    setContentSize(untrimmedSize);
    updateTexCoords();
}

void Sprite::setContentSize(const Size& size)
{
    Node::setContentSize(size);
    // Reads _contentSize, so it must follow the base call.
    updatePositions();
}

void Sprite::updatePositions()
{
    // Corners are measured from the node's lower-left origin; the anchor is not subtracted here
    // because the node's transform already does so.
    const float x1 = _offsetPosition.x;
    const float y1 = _offsetPosition.y;
    const float x2 = x1 + _contentSize.width;
    const float y2 = y1 + _contentSize.height;
    _quad.bl.vertices = {x1, y1, 0.0f};
    _quad.br.vertices = {x2, y1, 0.0f};
    _quad.tl.vertices = {x1, y2, 0.0f};
    _quad.tr.vertices = {x2, y2, 0.0f};
}

void Sprite::updateTexCoords()
{
    if (!_texture)
        return;
    const float wide = static_cast<float>(_texture->getPixelsWide());
    const float high = static_cast<float>(_texture->getPixelsHigh());
    if (wide <= 0.0f || high <= 0.0f)
        return;
    // Texture row 0 is the picture's top row, so the quad's top takes the rectangle's
    // smaller t.
    float left = _rect.origin.x / wide;
    // Texels become fractions of the texture: the rectangle at (32, 0), 32 by 16, in a 128 by 64
    // texture gives left 0.25, right 0.5, top 0 and bottom 0.25.
    float right = (_rect.origin.x + _rect.size.width) / wide;
    float top = _rect.origin.y / high;
    float bottom = (_rect.origin.y + _rect.size.height) / high;
    // Flipping swaps texture coordinates and leaves the corners alone, so size, anchor and
    // children are unaffected.
    if (_flippedX)
        std::swap(left, right);
    if (_flippedY)
        std::swap(top, bottom);
    _quad.bl.texCoords = {left, bottom};
    _quad.br.texCoords = {right, bottom};
    _quad.tl.texCoords = {left, top};
    _quad.tr.texCoords = {right, top};
}

void Sprite::setFlippedX(bool flippedX)
{
    if (_flippedX == flippedX)
        return;
    _flippedX = flippedX;
    updateTexCoords();
}

void Sprite::setFlippedY(bool flippedY)
{
    if (_flippedY == flippedY)
        return;
    _flippedY = flippedY;
    updateTexCoords();
}

void Sprite::setOpacityModifyRGB(bool modify)
{
    _opacityModifyRGB = modify;
    updateColor();
}

// Called from Node's opacity and colour updates, so the displayed values already include the
// parent's share. White at opacity 128 becomes (128, 128, 128, 128) when premultiplied and (255,
// 255, 255, 128) otherwise.
void Sprite::updateColor()
{
    Color4B color(_displayedColor, _displayedOpacity);
    if (_opacityModifyRGB) {
        color.r = Scale(color.r, _displayedOpacity);
        color.g = Scale(color.g, _displayedOpacity);
        color.b = Scale(color.b, _displayedOpacity);
    }
    _quad.bl.colors = _quad.br.colors = _quad.tl.colors = _quad.tr.colors = color;
}

void Sprite::draw(Renderer* renderer, const Mat4& transform, uint32_t)
{
    if (!renderer || !_texture || !_glProgram)
        return;
    // The world quad is the command's: it must stay as it is until the renderer has run,
    // which it does, since only this draw writes it and a node draws once per pass.
    _worldQuad = _quad;
    // Only the corners differ from _quad. Reading them from the local quad each time keeps one
    // pass's transform from piling onto the last.
    _worldQuad.bl.vertices = Transform(transform, _quad.bl.vertices.x, _quad.bl.vertices.y);
    _worldQuad.br.vertices = Transform(transform, _quad.br.vertices.x, _quad.br.vertices.y);
    _worldQuad.tl.vertices = Transform(transform, _quad.tl.vertices.x, _quad.tl.vertices.y);
    _worldQuad.tr.vertices = Transform(transform, _quad.tr.vertices.x, _quad.tr.vertices.y);
    _quadCommand.init(0.0f, _texture, _glProgram, _blendFunc, &_worldQuad, 1);
    // Queued by address, which is why the command and its quad are members and not locals of this
    // call.
    renderer->addCommand(&_quadCommand);
}

std::string Sprite::getDescription() const
{
    char text[96];
    std::snprintf(text, sizeof text, "<Sprite | Tag = %d, TextureID = %p>", _tag, static_cast<void*>(_texture));
    return text;
}

} // namespace cocos2d
