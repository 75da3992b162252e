// A node that draws a rectangle of a texture as one quad.
//
// The quad covers the content size, so setContentSize stretches the picture. Its corners
// are handed to the renderer in world space, so the sprite's default program applies
// only the projection (CC_PMatrix); a program given with setGLProgram must do the same.
// The vertex colour is the displayed colour and opacity: with a texture whose colours
// are premultiplied, the colour is multiplied by the opacity as well and the quad blends
// premultiplied; otherwise it blends with straight alpha. A sprite without a texture
// draws nothing.
//
// Anchored at its centre. Cocos thread only.
#pragma once

#include "cocos2d/2d/Node.h"
#include "cocos2d/renderer/QuadCommand.h"
#include "cocos2d/renderer/RenderTypes.h"

#include <string>

namespace cocos2d {

class Texture2D;

class Sprite : public Node {
public:
    // Each autoreleased; null when out of memory or, for the file and texture forms,
    // when there is no such texture.
    static Sprite* create();
    // Through the director's texture cache.
    static Sprite* create(const std::string& filename);
    static Sprite* create(const std::string& filename, const Rect& rect);
    static Sprite* createWithTexture(Texture2D* texture);
    static Sprite* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated = false);

    bool init() override;
    // The whole texture; null gives a sprite without one.
    virtual bool initWithTexture(Texture2D* texture);
    virtual bool initWithTexture(Texture2D* texture, const Rect& rect);
    // Rotated rectangles (of atlases) are not kept: rotated must be false.
    virtual bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated);
    virtual bool initWithFile(const std::string& filename);
    virtual bool initWithFile(const std::string& filename, const Rect& rect);

    // Retained. Keeps the texture rectangle, unless it is empty, when it becomes the whole
    // texture. Sets the blend function the texture's alpha calls for.
    virtual void setTexture(Texture2D* texture);
    // Through the director's texture cache; the rectangle becomes the whole texture.
    virtual void setTexture(const std::string& filename);
    Texture2D* getTexture() const { return _texture; }

    // In texels of the texture; the content size becomes the rectangle's size.
    virtual void setTextureRect(const Rect& rect);
    // The content size becomes untrimmedSize.
    virtual void setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize);
    const Rect& getTextureRect() const { return _rect; }
    // Where the rectangle sits in the untrimmed frame; always (0, 0) here.
    const Vec2& getOffsetPosition() const { return _offsetPosition; }

    void setBlendFunc(const BlendFunc& blendFunc) { _blendFunc = blendFunc; }
    const BlendFunc& getBlendFunc() const { return _blendFunc; }
    void setFlippedX(bool flippedX);
    bool isFlippedX() const { return _flippedX; }
    void setFlippedY(bool flippedY);
    bool isFlippedY() const { return _flippedY; }
    // Whether the vertex colour is multiplied by the opacity (premultiplied textures).
    void setOpacityModifyRGB(bool modify);
    bool isOpacityModifyRGB() const { return _opacityModifyRGB; }

    void setContentSize(const Size& size) override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    std::string getDescription() const override;

    // The quad in the sprite's own space, and as last handed to the renderer.
    const V3F_C4B_T2F_Quad& getQuad() const { return _quad; }
    const V3F_C4B_T2F_Quad& getWorldQuad() const { return _worldQuad; }

protected:
    Sprite();
    ~Sprite() override;

    void updateColor() override;
    void updateBlendFunc();
    void updatePositions();
    void updateTexCoords();

    Texture2D* _texture = nullptr; // retained
    Rect _rect;
    Vec2 _offsetPosition;
    bool _flippedX = false;
    bool _flippedY = false;
    bool _opacityModifyRGB = false;
    BlendFunc _blendFunc = BlendFunc::ALPHA_PREMULTIPLIED;
    V3F_C4B_T2F_Quad _quad;
    V3F_C4B_T2F_Quad _worldQuad;
    QuadCommand _quadCommand;
};

} // namespace cocos2d
