#include "cocos2d/platform/desktop/GLFWViewImpl.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventKeyboard.h"
#include "cocos2d/base/EventMouse.h"
#include "cocos2d/base/IMEDispatcher.h"
#include "cocos2d/base/Touch.h"
#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/desktop/GLFWKeyTable.h"
#include "cocos2d/platform/desktop/vlglfw.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/renderer/GLContext.h"

#include "log/KXLog.h"
#include "osa/OSAKeyboard.h"
#include "osa/SDLMappings.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdint>
#include <cstdio>

namespace cocos2d {

const char* const GLFWViewImpl::EVENT_WINDOW_RESIZED = "glview_window_resized";
const char* const GLFWViewImpl::EVENT_WINDOW_FOCUSED = "glview_window_focused";
const char* const GLFWViewImpl::EVENT_WINDOW_UNFOCUSED = "glview_window_unfocused";

namespace {

GLFWViewImpl* g_currentView = nullptr;

// Errors collected before there is a window stop growing here.
constexpr size_t kMaxErrorText = 16 * 1024;

void Dispatch(Event* event)
{
    if (Director* director = Director::getInstanceIfExists())
        director->getEventDispatcher()->dispatchEvent(event);
}

void DispatchCustom(const char* name)
{
    if (Director* director = Director::getInstanceIfExists())
        director->getEventDispatcher()->dispatchCustomEvent(name);
}

// The view's own viewport follows the window; any other view's is not ours to reset.
void ResetViewportOf(GLView* view)
{
    if (Director* director = Director::getInstanceIfExists())
        if (director->getOpenGLView() == view)
            director->setViewport();
}

// The window library's callbacks, all on the main thread.
void OnError(int code, const char* description)
{
    if (g_currentView)
        g_currentView->onGLFWError(code, description);
}

void OnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    if (g_currentView)
        g_currentView->onGLFWMouseCallBack(window, button, action, mods);
}

void OnCursorPos(GLFWwindow* window, double x, double y)
{
    if (g_currentView)
        g_currentView->onGLFWMouseMoveCallBack(window, x, y);
}

void OnScroll(GLFWwindow* window, double x, double y)
{
    if (g_currentView)
        g_currentView->onGLFWMouseScrollCallback(window, x, y);
}

void OnChar(GLFWwindow* window, unsigned int character)
{
    if (g_currentView)
        g_currentView->onGLFWCharCallback(window, character);
}

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    if (g_currentView)
        g_currentView->onGLFWKeyCallback(window, key, scancode, action, mods);
}

void OnWindowPos(GLFWwindow* window, int x, int y)
{
    if (g_currentView)
        g_currentView->onGLFWWindowPosCallback(window, x, y);
}

void OnFramebufferSize(GLFWwindow* window, int w, int h)
{
    if (g_currentView)
        g_currentView->onGLFWframebuffersize(window, w, h);
}

void OnWindowSize(GLFWwindow* window, int w, int h)
{
    if (g_currentView)
        g_currentView->onGLFWWindowSizeFunCallback(window, w, h);
}

void OnIconify(GLFWwindow* window, int iconified)
{
    if (!g_currentView)
        return;
    g_currentView->onGLFWWindowIconifyCallback(window, iconified);
    // The handler may have ended the view.
    if (!iconified && g_currentView)
        g_currentView->mojaveBugFix();
}

void OnFocus(GLFWwindow* window, int focused)
{
    if (g_currentView)
        g_currentView->onGLFWWindowFocusCallback(window, focused);
}

void OnMonitor(GLFWmonitor* monitor, int event)
{
    if (g_currentView)
        g_currentView->onGLFWMonitorCallback(monitor, event);
}

// UTF-8 of a Unicode scalar value; 0 bytes for what is not one.
size_t EncodeUTF8(unsigned int c, char out[4])
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xc0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    if (c >= 0xd800 && c <= 0xdfff)
        return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (c & 0x3f));
        return 3;
    }
    if (c <= 0x10ffff) {
        out[0] = static_cast<char>(0xf0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out[3] = static_cast<char>(0x80 | (c & 0x3f));
        return 4;
    }
    return 0;
}

// The private-use codes some systems send for the arrow keys (0xF700 to 0xF703) and
// F1 to F6 (0xF704 to 0xF709) are keys, not text.
bool IsFunctionKeyCharacter(unsigned int c) { return c >= 0xf700 && c <= 0xf709; }

bool IsIMEControlKey(EventKeyboard::KeyCode code)
{
    using K = EventKeyboard::KeyCode;
    switch (code) {
    case K::KEY_ESCAPE:
    case K::KEY_HOME:
    case K::KEY_DELETE:
    case K::KEY_END:
    case K::KEY_LEFT_ARROW:
    case K::KEY_RIGHT_ARROW:
    case K::KEY_KP_HOME:
    case K::KEY_KP_DELETE:
        return true;
    default:
        return false;
    }
}

EventMouse::MouseButton ButtonOf(int glfwButton)
{
    if (glfwButton < GLFW_MOUSE_BUTTON_1 || glfwButton > GLFW_MOUSE_BUTTON_LAST)
        return EventMouse::MouseButton::BUTTON_UNSET;
    return static_cast<EventMouse::MouseButton>(glfwButton);
}

} // namespace

GLFWViewImpl* GLFWViewImpl::getCurrentView() { return g_currentView; }

float GLFWViewImpl::monitorFPSFromRefreshRate(int refreshRate)
{
    return refreshRate > 0 ? static_cast<float>(refreshRate) : 60.0f;
}

GLFWViewImpl::GLFWViewImpl()
{
    if (g_currentView)
        KXLogLine(LOG_LEVEL_ERROR, "GLFWViewImpl: a second window view replaces the first");
    g_currentView = this;
    glfwSetErrorCallback(&OnError);
    _libraryInitialised = vlglfwInit(GetSDLMappings()) == GLFW_TRUE;
    if (_libraryInitialised)
        velmora::SetKeyScancodeSource(&glfwGetKeyScancode);
}

GLFWViewImpl::~GLFWViewImpl()
{
    destroyWindow();
    if (g_currentView == this)
        g_currentView = nullptr;
    if (_libraryInitialised) {
        // The input thread stops asking the library for key places before it goes.
        velmora::SetKeyScancodeSource(nullptr);
        vlglfwTerminate();
    }
}

void GLFWViewImpl::destroyWindow()
{
    if (!_mainWindow)
        return;
    if (glfwGetCurrentContext() == _mainWindow) {
        GLContext::end();
        glfwMakeContextCurrent(nullptr);
    }
    vlglfwDestroyWindow(_mainWindow);
    _mainWindow = nullptr;
}

void GLFWViewImpl::installCallbacks()
{
    vlglfwSetMouseButtonCallback(_mainWindow, &OnMouseButton);
    glfwSetCursorPosCallback(_mainWindow, &OnCursorPos);
    glfwSetScrollCallback(_mainWindow, &OnScroll);
    glfwSetCharCallback(_mainWindow, &OnChar);
    vlglfwSetKeyCallback(_mainWindow, &OnKey);
    glfwSetWindowPosCallback(_mainWindow, &OnWindowPos);
    glfwSetFramebufferSizeCallback(_mainWindow, &OnFramebufferSize);
    glfwSetWindowSizeCallback(_mainWindow, &OnWindowSize);
    glfwSetWindowIconifyCallback(_mainWindow, &OnIconify);
    vlglfwSetWindowFocusCallback(_mainWindow, &OnFocus);
    glfwSetMonitorCallback(&OnMonitor);
}

bool GLFWViewImpl::windowShouldClose() { return !_mainWindow || glfwWindowShouldClose(_mainWindow); }

// main thread
void GLFWViewImpl::pollEvents()
{
    glfwPollEvents();
    if (_pollEventsHook)
        _pollEventsHook();
}

void GLFWViewImpl::bringToFront()
{
    if (_mainWindow)
        glfwFocusWindow(_mainWindow);
}

void GLFWViewImpl::setClipboardString(const std::string& text)
{
    if (_mainWindow)
        glfwSetClipboardString(_mainWindow, text.c_str());
}

void GLFWViewImpl::setCursorVisible(bool visible) { setCursorVisible(visible ? MouseMode::NORMAL : MouseMode::HIDDEN); }

void GLFWViewImpl::setCursorVisible(MouseMode mode)
{
    if (!_mainWindow)
        return;
    int cursor = GLFW_CURSOR_NORMAL;
    bool raw = false;
    switch (mode) {
    case MouseMode::HIDDEN:
        cursor = GLFW_CURSOR_HIDDEN;
        break;
    case MouseMode::NORMAL:
        cursor = GLFW_CURSOR_NORMAL;
        break;
    case MouseMode::CAPTURED:
        cursor = GLFW_CURSOR_DISABLED;
        break;
    case MouseMode::CAPTURED_RAW:
        cursor = GLFW_CURSOR_DISABLED;
        raw = true;
        break;
    default:
        return;
    }
    glfwSetInputMode(_mainWindow, GLFW_CURSOR, cursor);
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(_mainWindow, GLFW_RAW_MOUSE_MOTION, raw ? GLFW_TRUE : GLFW_FALSE);
}

void GLFWViewImpl::setFrameZoomFactor(float zoomFactor)
{
    if (!(zoomFactor > 0.0f) || zoomFactor == _frameZoomFactor)
        return;
    _frameZoomFactor = zoomFactor;
    updateFrameSize();
    ResetViewportOf(this);
}

bool GLFWViewImpl::isFullscreen() const { return _mainWindow && glfwGetWindowMonitor(_mainWindow) != nullptr; }

void GLFWViewImpl::onGLFWError(int errorID, const char* errorDesc)
{
    char line[1024];
    std::snprintf(line, sizeof line, "GLFWError #%d Happen, %s", errorID, errorDesc ? errorDesc : "");
    KXLogLine(LOG_LEVEL_WARNING, "%s", line);
    if (_mainWindow) {
        _glfwError = line;
    } else if (_glfwError.size() < kMaxErrorText) {
        _glfwError += line;
        _glfwError += '\n';
    }
}

Vec2 GLFWViewImpl::cursorInScene() const
{
    // Until a design resolution is set there is no viewport: scene points are frame points.
    const float top = _viewPortRect.equals(Rect::ZERO) ? _screenSize.height
                                                       : _viewPortRect.origin.y + _viewPortRect.size.height;
    return Vec2((_mouseX - _viewPortRect.origin.x) / _scaleX, (top - _mouseY) / _scaleY);
}

// main thread
void GLFWViewImpl::onGLFWMouseCallBack(GLFWwindow*, int button, int action, int)
{
    intptr_t id = Touch::MOUSE_TOUCH_ID;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        if (action == GLFW_PRESS) {
            _captured = true;
            const Rect& viewport = getViewPortRect();
            if (viewport.equals(Rect::ZERO) || viewport.containsPoint(Vec2(_mouseX, _mouseY)))
                handleTouchesBegin(1, &id, &_mouseX, &_mouseY);
        } else if (action == GLFW_RELEASE && _captured) {
            _captured = false;
            handleTouchesEnd(1, &id, &_mouseX, &_mouseY);
        }
    }
    if (action != GLFW_PRESS && action != GLFW_RELEASE)
        return;
    EventMouse event(action == GLFW_PRESS ? EventMouse::MouseEventType::MOUSE_DOWN
                                          : EventMouse::MouseEventType::MOUSE_UP);
    const Vec2 point = cursorInScene();
    event.setCursorPosition(point.x, point.y);
    event.setMouseButton(ButtonOf(button));
    Dispatch(&event);
}

// main thread
void GLFWViewImpl::onGLFWMouseMoveCallBack(GLFWwindow* window, double x, double y)
{
    _mouseX = static_cast<float>(x) / _frameZoomFactor;
    _mouseY = static_cast<float>(y) / _frameZoomFactor;
    if (_captured) {
        intptr_t id = Touch::MOUSE_TOUCH_ID;
        handleTouchesMove(1, &id, &_mouseX, &_mouseY);
    }
    EventMouse event(EventMouse::MouseEventType::MOUSE_MOVE);
    const Vec2 point = cursorInScene();
    event.setCursorPosition(point.x, point.y);
    // The button held during the move, the left one first.
    for (int button : {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE}) {
        if (window && glfwGetMouseButton(window, button) == GLFW_PRESS) {
            event.setMouseButton(ButtonOf(button));
            break;
        }
    }
    Dispatch(&event);
}

// main thread
void GLFWViewImpl::onGLFWMouseScrollCallback(GLFWwindow*, double x, double y)
{
    EventMouse event(EventMouse::MouseEventType::MOUSE_SCROLL);
    event.setScrollData(static_cast<float>(x), -static_cast<float>(y));
    const Vec2 point = cursorInScene();
    event.setCursorPosition(point.x, point.y);
    Dispatch(&event);
}

// main thread
void GLFWViewImpl::onGLFWKeyCallback(GLFWwindow*, int key, int, int action, int)
{
    onEventKeyCallback(GLFWKeyToKeyCode(key), action);
}

// main thread
void GLFWViewImpl::onEventKeyCallback(EventKeyboard::KeyCode keyCode, int action)
{
    if (action == GLFW_PRESS || action == GLFW_RELEASE) {
        EventKeyboard event(keyCode, action == GLFW_PRESS);
        Dispatch(&event);
    }
    if (action != GLFW_PRESS && action != GLFW_REPEAT)
        return;
    if (keyCode == EventKeyboard::KeyCode::KEY_BACKSPACE)
        IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
    else if (IsIMEControlKey(keyCode))
        IMEDispatcher::sharedDispatcher()->dispatchControlKey(keyCode);
}

// main thread
void GLFWViewImpl::onGLFWCharCallback(GLFWwindow*, unsigned int character)
{
    if (IsFunctionKeyCharacter(character))
        return;
    char utf8[4];
    const size_t length = EncodeUTF8(character, utf8);
    if (length == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "GLFWViewImpl: character 0x%x is not Unicode text; dropped", character);
        return;
    }
    IMEDispatcher::sharedDispatcher()->dispatchInsertText(utf8, length);
}

void GLFWViewImpl::onGLFWWindowPosCallback(GLFWwindow*, int, int) { ResetViewportOf(this); }

// main thread
void GLFWViewImpl::onGLFWWindowSizeFunCallback(GLFWwindow*, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    setFrameSize(static_cast<float>(static_cast<int>(width / _frameZoomFactor)),
                 static_cast<float>(static_cast<int>(height / _frameZoomFactor)));
    // Scene coordinates stay window points, whatever policy was set before. Setting the
    // design resolution resets the director's viewport when this is its view.
    setDesignResolutionSize(static_cast<float>(width), static_cast<float>(height), ResolutionPolicy::EXACT_FIT);
    DispatchCustom(EVENT_WINDOW_RESIZED);
}

void GLFWViewImpl::onGLFWWindowIconifyCallback(GLFWwindow*, int iconified)
{
    Application* application = Application::getInstance();
    if (!application)
        return;
    if (iconified)
        application->applicationDidEnterBackground();
    else
        application->applicationWillEnterForeground();
}

void GLFWViewImpl::onGLFWWindowFocusCallback(GLFWwindow*, int focused)
{
    DispatchCustom(focused ? EVENT_WINDOW_FOCUSED : EVENT_WINDOW_UNFOCUSED);
}

void GLFWViewImpl::onGLFWMonitorCallback(GLFWmonitor* monitor, int event)
{
    if (event == GLFW_DISCONNECTED && monitor == _monitor)
        _monitor = nullptr;
}

int GLFWViewImpl::getMonitorCount() const
{
    int count = 0;
    glfwGetMonitors(&count);
    return count;
}

Size GLFWViewImpl::getMonitorSize() const
{
    GLFWmonitor* monitor = _monitor;
    if (!monitor && _mainWindow)
        monitor = glfwGetWindowMonitor(_mainWindow);
    if (!monitor)
        return Size::ZERO;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    return mode ? Size(static_cast<float>(mode->width), static_cast<float>(mode->height)) : Size::ZERO;
}

void GLFWViewImpl::mojaveBugFix() { ++_mojaveBugFixCounter; }

const char* GLFWViewImpl::getStartupURL() const { return vlglfwGetStartupURL(); }

unsigned long GLFWViewImpl::getX11Window() const { return _mainWindow ? glfwGetX11Window(_mainWindow) : 0; }

_XDisplay* GLFWViewImpl::getX11Display() const { return _libraryInitialised ? glfwGetX11Display() : nullptr; }

} // namespace cocos2d
