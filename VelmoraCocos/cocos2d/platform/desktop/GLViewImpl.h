// The OpenGL half of the desktop window view: the window and its context, full-screen
// and windowed switching, the swap interval, clearing and swapping, the frame size, the
// viewport and the scissor in pixels.
//
// Every creation asks for a maximised window the size of the primary monitor's current
// video mode, on no monitor: "WindowedFullscreen" (createWithRect, not resizable) makes it
// without decorations; the resizable forms make it decorated. The context needs OpenGL
// 1.5 or later. A failure shows its message box (standard error and the log) and gives
// null.
//
// Main thread (the cocos thread) only.
#pragma once

#include "cocos2d/math/Color.h"
#include "cocos2d/platform/desktop/GLFWViewImpl.h"

#include <string>

namespace cocos2d {

class GLViewImpl : public GLFWViewImpl {
public:
    // Each autoreleased, or null when the window or its context cannot be made.
    // (0, 0, 960, 640) at zoom 1, then the monitor's size.
    static GLViewImpl* create(const std::string& viewName);
    static GLViewImpl* create(const std::string& viewName, bool resizable);
    static GLViewImpl* createWithRect(const std::string& viewName, const Rect& rect, float frameZoomFactor = 1.0f,
                                      bool resizable = false);
    // The primary monitor's current mode; null when there is no primary monitor.
    static GLViewImpl* createWithFullScreen(const std::string& viewName);
    // The mode's colour bits and refresh rate as hints; null when the monitor is null.
    static GLViewImpl* createWithFullScreen(const std::string& viewName, const GLFWvidmode& videoMode,
                                            GLFWmonitor* monitor);

    // Whether the leading version number of an OpenGL version text is 1.5 or more.
    static bool isGLVersionSupported(const char* versionText);

    // --- GLView ---------------------------------------------------------------------------
    // Asks the window to close and closes it, then drops the reference the director held
    // (once, however often it is called).
    void end() override;
    bool isOpenGLReady() override;
    // Swaps the window's buffers; nothing without a window.
    void swapBuffers() override;
    // Colour (the clear colour), depth and stencil.
    void clearBuffers() override;
    // Applies swapInterval to the window's context and returns it.
    int setSwapIntervalBody() override;
    // The frame size, and the window resized to it when it differs.
    void setFrameSize(float width, float height) override;
    void setViewPortInPoints(float x, float y, float w, float h) override;
    void setScissorInPoints(float x, float y, float w, float h) override;
    bool isScissorEnabled() override;
    Rect getScissorRect() const override;

    void setClearColor(const Color4F& color) { _clearColor = color; }
    const Color4F& getClearColor() const { return _clearColor; }

    // --- Window operations ------------------------------------------------------------------
    // The primary monitor, unless the window is on one already.
    void setFullscreen() override;
    // A monitor by index; one out of range is ignored.
    void setFullscreen(int monitorIndex) override;
    void setFullscreen(const GLFWvidmode& videoMode, GLFWmonitor* monitor) override;
    // On a monitor: leaves it for a window of that size centred on it. Otherwise only the
    // frame size changes.
    void setWindowed(int width, int height) override;
    void updateFrameSize() override;
    void onGLFWframebuffersize(GLFWwindow* window, int w, int h) override;
    void onGLFWWindowFocusCallback(GLFWwindow* window, int focused) override;

protected:
    GLViewImpl() = default;
    ~GLViewImpl() override = default;

    bool initWithRect(const std::string& viewName, const Rect& rect, float frameZoomFactor, bool resizable);
    bool initWithFullScreen(const std::string& viewName);
    bool initWithFullscreen(const std::string& viewName, const GLFWvidmode& videoMode, GLFWmonitor* monitor);

    // Frame points to frame-buffer pixels (1 on X11, whatever the zoom).
    float pixelsPerPoint() const;

    Color4F _clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    bool _ended = false;
};

} // namespace cocos2d
