// The window-system half of the desktop window view, on GLFW 3.3 (X11): the window
// library's callbacks turned into the engine's events, the key table, cursor modes,
// monitors, the clipboard, bringing the window to the front and the launch URL.
// GLViewImpl derives from it and makes the window and its OpenGL context.
//
// Keyboard, mouse-button and focus callbacks go in through the client's input hooks
// (vlglfwInput.h); the others straight to GLFW. Every callback reaches the one live view
// (the current view); one that arrives while there is none is ignored. Mouse events
// carry the cursor in scene coordinates; EventMouse hands them out with y measured from
// the top (getLocation), as the scene's pointer code expects. The left button is also
// a single touch, id -1 (Touch::MOUSE_TOUCH_ID), so that handlers can tell it from a
// finger.
//
// Everything runs on the main thread, the cocos thread: the window library calls back
// from pollEvents.
#pragma once

#include "cocos2d/base/EventKeyboard.h"
#include "cocos2d/platform/GLView.h"
#include "cocos2d/renderer/GL.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <functional>
#include <string>

struct _XDisplay;

namespace cocos2d {

// The cursor the scene asks for.
enum class MouseMode : int {
    HIDDEN = 0,       // hidden, raw motion off
    NORMAL = 1,       // shown, raw motion off
    CAPTURED = 2,     // captured (disabled), raw motion off
    CAPTURED_RAW = 3, // captured, raw motion on where the server offers it
};

class GLFWViewImpl : public GLView {
public:
    static const char* const EVENT_WINDOW_RESIZED;   // "glview_window_resized"
    static const char* const EVENT_WINDOW_FOCUSED;   // "glview_window_focused"
    static const char* const EVENT_WINDOW_UNFOCUSED; // "glview_window_unfocused"

    // The live view, or null.
    static GLFWViewImpl* getCurrentView();
    // What a monitor's refresh rate gives as the monitor frame rate: a rate the monitor
    // does not report (0, as under Xvfb, or less) counts as 60.
    static float monitorFPSFromRefreshRate(int refreshRate);

    // --- GLView ---------------------------------------------------------------------------
    // The primary monitor's refresh rate taken at window creation; 60 before.
    float getMonitorFPS() override { return _monitorRefreshRate; }
    void bringToFront() override;
    void setClipboardString(const std::string& text) override;
    // True once there is no window, or when the window has been asked to close.
    bool windowShouldClose() override;
    // The window library's events, then the poll hook.
    void pollEvents() override;
    void setIMEKeyboardState(bool) override {}
    // true: NORMAL, false: HIDDEN.
    void setCursorVisible(bool visible) override;
    void setFrameZoomFactor(float zoomFactor) override;
    float getFrameZoomFactor() const override { return _frameZoomFactor; }

    // The cursor mode and raw mouse motion; a value outside MouseMode, or no window,
    // changes nothing.
    void setCursorVisible(MouseMode mode);

    // --- Window operations ------------------------------------------------------------------
    // Whether the window is on a monitor (full screen).
    virtual bool isFullscreen() const;
    virtual void setFullscreen() {}
    virtual void setFullscreen(int monitorIndex) { (void)monitorIndex; }
    virtual void setFullscreen(const GLFWvidmode& videoMode, GLFWmonitor* monitor) { (void)videoMode, (void)monitor; }
    virtual void setWindowed(int width, int height) { (void)width, (void)height; }
    virtual void updateFrameSize() {}
    // Errors before a window exists are collected, one line each; afterwards the latest
    // replaces them.
    virtual void onGLFWError(int errorID, const char* errorDesc);
    virtual void onGLFWMouseCallBack(GLFWwindow* window, int button, int action, int modify);
    virtual void onGLFWMouseMoveCallBack(GLFWwindow* window, double x, double y);
    virtual void onGLFWMouseScrollCallback(GLFWwindow* window, double x, double y);
    // The key through the key table to onEventKeyCallback (scan code and mods dropped).
    virtual void onGLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    // A keyboard event for GLFW_PRESS and GLFW_RELEASE (not GLFW_REPEAT); for press and
    // repeat, backspace and the editing keys to the text-input dispatcher as well.
    virtual void onEventKeyCallback(EventKeyboard::KeyCode keyCode, int action);
    // The character as UTF-8 to the text-input dispatcher.
    virtual void onGLFWCharCallback(GLFWwindow* window, unsigned int character);
    virtual void onGLFWWindowPosCallback(GLFWwindow* window, int x, int y);
    virtual void onGLFWframebuffersize(GLFWwindow* window, int w, int h) { (void)window, (void)w, (void)h; }
    // Both sides non-zero: the frame size and an exact-fit design resolution follow the
    // window, and "glview_window_resized" is dispatched. A zero side changes nothing.
    virtual void onGLFWWindowSizeFunCallback(GLFWwindow* window, int width, int height);
    // The application's background and foreground handlers.
    virtual void onGLFWWindowIconifyCallback(GLFWwindow* window, int iconified);
    virtual void onGLFWWindowFocusCallback(GLFWwindow* window, int focused);

    // A monitor that goes is forgotten, so that no stale monitor is ever asked.
    void onGLFWMonitorCallback(GLFWmonitor* monitor, int event);

    int getMonitorCount() const;
    // The current video mode's size of the stored monitor, else of the window's monitor,
    // else zero.
    Size getMonitorSize() const;
    // Counts the redraw nudges asked for (after creation and each restore). X11 redraws
    // the window by itself, so it resizes nothing.
    void mojaveBugFix();
    unsigned int getMojaveBugFixCount() const { return _mojaveBugFixCounter; }
    // The launch URL kept by the window library (vlglfwGetStartupURL), or null.
    const char* getStartupURL() const;

    // The native window, for what embeds itself in it (the web view).
    GLFWwindow* getWindow() const { return _mainWindow; }
    unsigned long getX11Window() const;
    _XDisplay* getX11Display() const;
    // Run at the end of each pollEvents, after the window library's events (the web
    // view's installation pumps the GLib main context there).
    void setPollEventsHook(std::function<void()> hook) { _pollEventsHook = std::move(hook); }
    // The window library's error text as collected above.
    const std::string& getGLFWErrorText() const { return _glfwError; }

protected:
    // Becomes the current view and initialises the window library; while it lives, the
    // key-state store asks the library for physical key places (SetKeyScancodeSource).
    GLFWViewImpl();
    // Closes the window if it is still open, stops being the current view and ends the
    // window library.
    ~GLFWViewImpl() override;

    void installCallbacks();
    // Ends the GL context's objects, then the window.
    void destroyWindow();
    // The cursor in scene coordinates (y up).
    Vec2 cursorInScene() const;

    GLFWwindow* _mainWindow = nullptr;
    GLFWmonitor* _monitor = nullptr;
    float _monitorRefreshRate = 60.0f;
    unsigned int _mojaveBugFixCounter = 0;
    std::string _glfwError;
    float _frameZoomFactor = 1.0f;
    // The cursor in frame points, y down from the top of the window.
    float _mouseX = 0.0f;
    float _mouseY = 0.0f;
    // The left button is down as a touch.
    bool _captured = false;
    bool _libraryInitialised = false;
    std::function<void()> _pollEventsHook;
};

} // namespace cocos2d
