/*
 * Derives the scale of each axis and the rectangle the scene covers from the frame size, the
 * design size and the policy. setFrameSize and setDesignResolutionSize both lead to
 * updateDesignResolutionSize, whose results the visible-area getters and setViewPortInPoints then
 * use. The context attributes are one set shared by the whole process.
 */
#include "cocos2d/platform/GLView.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/math/Mat4.h"

#include <algorithm>
#include <cmath>

namespace cocos2d {

namespace {
GLContextAttrs g_contextAttrs;
}

void GLView::setGLContextAttrs(const GLContextAttrs& attrs) { g_contextAttrs = attrs; }

const GLContextAttrs& GLView::getGLContextAttrs() { return g_contextAttrs; }

void GLView::renderScene(Scene* scene, Renderer* renderer)
{
    if (scene && renderer)
        scene->render(renderer, Mat4::IDENTITY);
}

void GLView::setFrameSize(float width, float height)
{
    _screenSize = Size(width, height);
    // Until a design resolution is set, scene points are frame points.
    if (_designResolutionSize.width <= 0.0f || _designResolutionSize.height <= 0.0f)
        _designResolutionSize = _screenSize;
    if (_resolutionPolicy != ResolutionPolicy::UNKNOWN)
        updateDesignResolutionSize();
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy)
{
    // Written as negated comparisons so that NaN is turned away too.
    if (!(width > 0.0f) || !(height > 0.0f) || policy == ResolutionPolicy::UNKNOWN)
        return;
    _designResolutionSize = Size(width, height);
    _resolutionPolicy = policy;
    updateDesignResolutionSize();
}

void GLView::updateDesignResolutionSize()
{
    if (!(_screenSize.width > 0.0f) || !(_screenSize.height > 0.0f) || !(_designResolutionSize.width > 0.0f) ||
        !(_designResolutionSize.height > 0.0f))
        return;
    _scaleX = _screenSize.width / _designResolutionSize.width;
    _scaleY = _screenSize.height / _designResolutionSize.height;
    switch (_resolutionPolicy) {
    case ResolutionPolicy::NO_BORDER:
        // A 1024 x 768 design on a 1920 x 1080 frame has scales 1.875 and 1.40625; the larger
        // makes the view 1920 x 1440, cropping the height.
        _scaleX = _scaleY = std::max(_scaleX, _scaleY);
        break;
    case ResolutionPolicy::SHOW_ALL:
        // With the same sizes the smaller scale gives 1440 x 1080, leaving 240 points at each
        // side.
        _scaleX = _scaleY = std::min(_scaleX, _scaleY);
        break;
    case ResolutionPolicy::FIXED_HEIGHT:
        _scaleX = _scaleY;
        // Rounded up so the design still covers the frame: 1366 / 1.2 is 1138.3, kept as 1139.
        _designResolutionSize.width = std::ceil(_screenSize.width / _scaleX);
        break;
    case ResolutionPolicy::FIXED_WIDTH:
        _scaleY = _scaleX;
        _designResolutionSize.height = std::ceil(_screenSize.height / _scaleY);
        break;
    case ResolutionPolicy::EXACT_FIT:
    case ResolutionPolicy::UNKNOWN:
        break;
    }
    const float viewWidth = _designResolutionSize.width * _scaleX;
    const float viewHeight = _designResolutionSize.height * _scaleY;
    // Centred; the origin is negative where the view is cropped, y = (1080 - 1440) / 2 = -180 in
    // the NO_BORDER example.
    _viewPortRect = Rect((_screenSize.width - viewWidth) / 2.0f, (_screenSize.height - viewHeight) / 2.0f,
                         viewWidth, viewHeight);
    // Only the director's current view may change its viewport; a view still being set up stays
    // silent.
    if (Director* director = Director::getInstanceIfExists())
        if (director->getOpenGLView() == this)
            director->setViewport();
}

Size GLView::getVisibleSize() const
{
    if (_resolutionPolicy == ResolutionPolicy::NO_BORDER)
        return Size(_screenSize.width / _scaleX, _screenSize.height / _scaleY);
    return _designResolutionSize;
}

Vec2 GLView::getVisibleOrigin() const
{
    // Half of the cropped part: 1080 / 1.875 leaves 576 of 768 points visible, so y starts at 96.
    if (_resolutionPolicy == ResolutionPolicy::NO_BORDER)
        return Vec2((_designResolutionSize.width - _screenSize.width / _scaleX) / 2.0f,
                    (_designResolutionSize.height - _screenSize.height / _scaleY) / 2.0f);
    return Vec2::ZERO;
}

Rect GLView::getVisibleRect() const { return Rect(getVisibleOrigin(), getVisibleSize()); }

void GLView::setViewPortInPoints(float x, float y, float w, float h)
{
    _viewPortInPixels = Rect(x * _scaleX + _viewPortRect.origin.x, y * _scaleY + _viewPortRect.origin.y, w * _scaleX,
                             h * _scaleY);
}

void GLView::setScissorInPoints(float x, float y, float w, float h) { _scissorRect = Rect(x, y, w, h); }

} // namespace cocos2d
