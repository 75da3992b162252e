// The base of the window views: frame and design-resolution sizes, the viewport and
// scissor in points, the window duties the frame loop calls (polling events, clearing,
// swapping), and touches, which the window view reports here to be dispatched. The
// desktop view puts a window and OpenGL behind them; this base draws nothing and calls
// no GL. Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Geometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cocos2d {

class Renderer;
class Scene;
class Touch;

// How the design resolution maps onto the frame.
enum class ResolutionPolicy {
    EXACT_FIT,    // stretched to fill, each axis on its own
    NO_BORDER,    // filled with the aspect kept, one axis cropped
    SHOW_ALL,     // wholly shown with the aspect kept, bars on one axis
    FIXED_HEIGHT, // the design height kept, the width follows the frame's aspect
    FIXED_WIDTH,  // the design width kept, the height follows the frame's aspect
    UNKNOWN,
};

// The OpenGL context the window asks for, in bits.
struct GLContextAttrs {
    int redBits = 8;
    int greenBits = 8;
    int blueBits = 8;
    int alphaBits = 8;
    int depthBits = 24;
    int stencilBits = 8;
    int multisamplingCount = 0;
};

class GLView : public Ref {
public:
    static void setGLContextAttrs(const GLContextAttrs& attrs);
    static const GLContextAttrs& getGLContextAttrs();

    // Closes the window and drops the reference the director held (the director calls it
    // as it ends); the view is not usable after it.
    virtual void end() = 0;
    virtual bool isOpenGLReady() = 0;
    virtual void swapBuffers() = 0;
    virtual void setIMEKeyboardState(bool open) = 0;
    virtual bool windowShouldClose() { return false; }
    virtual void pollEvents() {}
    // Clears the colour, depth and stencil buffers of the frame about to be drawn.
    virtual void clearBuffers() {}
    virtual void renderScene(Scene* scene, Renderer* renderer);

    // The window's size in points.
    virtual const Size& getFrameSize() const { return _screenSize; }
    virtual void setFrameSize(float width, float height);
    virtual void setFrameZoomFactor(float zoomFactor) { (void)zoomFactor; }
    virtual float getFrameZoomFactor() const { return 1.0f; }
    virtual void setCursorVisible(bool visible) { (void)visible; }
    virtual int getRetinaFactor() const { return 1; }
    virtual bool setContentScaleFactor(float scaleFactor) { (void)scaleFactor; return false; }
    virtual float getContentScaleFactor() const { return 1.0f; }

    // Scene coordinates: the design size, mapped onto the frame by the policy.
    virtual void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    virtual const Size& getDesignResolutionSize() const { return _designResolutionSize; }
    ResolutionPolicy getResolutionPolicy() const { return _resolutionPolicy; }
    virtual Size getVisibleSize() const;
    virtual Vec2 getVisibleOrigin() const;
    virtual Rect getVisibleRect() const;
    float getScaleX() const { return _scaleX; }
    float getScaleY() const { return _scaleY; }

    // In scene points; the desktop view turns them into pixels for GL.
    virtual void setViewPortInPoints(float x, float y, float w, float h);
    virtual void setScissorInPoints(float x, float y, float w, float h);
    virtual bool isScissorEnabled() { return false; }
    virtual Rect getScissorRect() const { return _scissorRect; }
    // The part of the frame the design resolution covers, in frame points.
    const Rect& getViewPortRect() const { return _viewPortRect; }
    // What the latest setViewPortInPoints asked for, in frame points.
    const Rect& getViewPortInPixels() const { return _viewPortInPixels; }

    virtual void setViewName(const std::string& viewName) { _viewName = viewName; }
    const std::string& getViewName() const { return _viewName; }

    // --- Touches ------------------------------------------------------------------------------
    static constexpr int MAX_TOUCHES = 15;
    // From the window view: num touches, each an id (-1 for the left mouse button's touch)
    // and a position in frame points, y down. The view makes them touches in design
    // points and dispatches them through the director's event dispatcher. An id already
    // down does not begin again, ids that are not down neither move nor end, and no more
    // than MAX_TOUCHES are down at once.
    virtual void handleTouchesBegin(int num, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesMove(int num, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesEnd(int num, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesCancel(int num, const intptr_t ids[], const float xs[], const float ys[]);
    // The touches that are down, in the order they began.
    std::vector<Touch*> getAllTouches() const;

    // --- The client's additions -----------------------------------------------------------
    // The monitor's refresh rate in frames per second.
    virtual float getMonitorFPS() { return 60.0f; }
    virtual void bringToFront() {}
    virtual void setClipboardString(const std::string& text) { (void)text; }
    // Applies swapInterval to the window and returns the interval in effect; 0 means
    // vertical sync is off.
    virtual int setSwapIntervalBody() { return swapInterval; }
    // Written by the scene before it calls setSwapIntervalBody.
    uint8_t swapInterval = 0;

protected:
    GLView() = default;
    // Releases the touches that are still down.
    ~GLView() override;
    void updateDesignResolutionSize();

    Size _screenSize;
    Size _designResolutionSize;
    ResolutionPolicy _resolutionPolicy = ResolutionPolicy::UNKNOWN;
    Rect _viewPortRect;
    Rect _viewPortInPixels;
    Rect _scissorRect;
    std::string _viewName;
    float _scaleX = 1.0f;
    float _scaleY = 1.0f;

private:
    enum class TouchPhase { BEGIN, MOVE, END, CANCEL };
    void handleTouches(TouchPhase phase, int num, const intptr_t ids[], const float xs[], const float ys[]);

    std::vector<std::pair<intptr_t, Touch*>> _touches; // retained; the ones down
};

} // namespace cocos2d
