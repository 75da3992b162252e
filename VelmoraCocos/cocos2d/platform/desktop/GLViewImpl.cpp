#include "cocos2d/platform/desktop/GLViewImpl.h"

#include "cocos2d/base/Director.h"
#include "cocos2d/platform/MessageBox.h"
#include "cocos2d/platform/linux/DisplayAwakeX11.h"
#include "cocos2d/renderer/GLContext.h"

#include "log/KXLog.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace cocos2d {

namespace {

template <typename Init>
GLViewImpl* Make(GLViewImpl* view, Init&& init)
{
    if (view && init(view)) {
        view->autorelease();
        return view;
    }
    if (view)
        view->release();
    return nullptr;
}

// A leading decimal number of at most a few digits.
bool ReadNumber(const char*& p, int& value)
{
    if (*p < '0' || *p > '9')
        return false;
    value = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (digits == 6)
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

} // namespace

GLViewImpl* GLViewImpl::create(const std::string& viewName) { return create(viewName, false); }

GLViewImpl* GLViewImpl::create(const std::string& viewName, bool resizable)
{
    return Make(new (std::nothrow) GLViewImpl(), [&](GLViewImpl* v) {
        return v->initWithRect(viewName, Rect(0, 0, 960, 640), 1.0f, resizable);
    });
}

GLViewImpl* GLViewImpl::createWithRect(const std::string& viewName, const Rect& rect, float frameZoomFactor,
                                       bool resizable)
{
    return Make(new (std::nothrow) GLViewImpl(), [&](GLViewImpl* v) {
        return v->initWithRect(viewName, rect, frameZoomFactor, resizable);
    });
}

GLViewImpl* GLViewImpl::createWithFullScreen(const std::string& viewName)
{
    return Make(new (std::nothrow) GLViewImpl(),
                [&](GLViewImpl* v) { return v->initWithFullScreen(viewName); });
}

GLViewImpl* GLViewImpl::createWithFullScreen(const std::string& viewName, const GLFWvidmode& videoMode,
                                             GLFWmonitor* monitor)
{
    return Make(new (std::nothrow) GLViewImpl(), [&](GLViewImpl* v) {
        return v->initWithFullscreen(viewName, videoMode, monitor);
    });
}

bool GLViewImpl::isGLVersionSupported(const char* versionText)
{
    if (!versionText)
        return false;
    const char* p = versionText;
    int major = 0;
    int minor = 0;
    if (!ReadNumber(p, major))
        return false;
    if (*p == '.') {
        ++p;
        if (!ReadNumber(p, minor))
            minor = 0;
    }
    return major > 1 || (major == 1 && minor >= 5);
}

// main thread
bool GLViewImpl::initWithRect(const std::string& viewName, const Rect& rect, float frameZoomFactor, bool resizable)
{
    setViewName(viewName);
    _frameZoomFactor = frameZoomFactor > 0.0f ? frameZoomFactor : 1.0f;

    Rect windowRect = rect;
    if (GLFWmonitor* primary = _libraryInitialised ? glfwGetPrimaryMonitor() : nullptr) {
        _monitor = primary;
        if (const GLFWvidmode* mode = glfwGetVideoMode(primary)) {
            _monitorRefreshRate = monitorFPSFromRefreshRate(mode->refreshRate);
            windowRect.size = Size(static_cast<float>(mode->width), static_cast<float>(mode->height));
        }
    }

    const GLContextAttrs& attrs = getGLContextAttrs();
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RED_BITS, attrs.redBits);
    glfwWindowHint(GLFW_GREEN_BITS, attrs.greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, attrs.blueBits);
    glfwWindowHint(GLFW_ALPHA_BITS, attrs.alphaBits);
    glfwWindowHint(GLFW_DEPTH_BITS, attrs.depthBits);
    glfwWindowHint(GLFW_STENCIL_BITS, attrs.stencilBits);

    const int requestedWidth = static_cast<int>(windowRect.size.width * _frameZoomFactor);
    const int requestedHeight = static_cast<int>(windowRect.size.height * _frameZoomFactor);
    _mainWindow = glfwCreateWindow(requestedWidth, requestedHeight, viewName.c_str(), nullptr, nullptr);
    if (!_mainWindow) {
        std::string message = "Can't create window";
        if (!_glfwError.empty())
            message += "\nMore info: \n" + _glfwError;
        MessageBox(message.c_str(), "Error launch application");
        return false;
    }

    int realWidth = 0;
    int realHeight = 0;
    glfwGetWindowSize(_mainWindow, &realWidth, &realHeight);
    if (realWidth != requestedWidth || realHeight != requestedHeight)
        windowRect.size = Size(realWidth / _frameZoomFactor, realHeight / _frameZoomFactor);

    glfwMakeContextCurrent(_mainWindow);
    GLContext::begin();
    installCallbacks();

    setSwapIntervalBody();
    setFrameSize(windowRect.size.width, windowRect.size.height);

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!isGLVersionSupported(version)) {
        char message[512];
        std::snprintf(message, sizeof message,
                      "OpenGL 1.5 or higher is required (your version is %s). Please upgrade the driver of your video "
                      "card.",
                      version ? version : "unknown");
        MessageBox(message, "OpenGL version too old");
        return false;
    }

    glEnable(GL_PROGRAM_POINT_SIZE);
    mojaveBugFix();
    // Keeping the display awake falls back on the X server when the session has no
    // screensaver service.
    InstallX11DisplayAwakeFallback();
    return true;
}

bool GLViewImpl::initWithFullScreen(const std::string& viewName)
{
    GLFWmonitor* primary = _libraryInitialised ? glfwGetPrimaryMonitor() : nullptr;
    const GLFWvidmode* mode = primary ? glfwGetVideoMode(primary) : nullptr;
    if (!primary || !mode) {
        KXLogLine(LOG_LEVEL_ERROR, "GLViewImpl: no primary monitor for a full-screen window");
        return false;
    }
    return initWithFullscreen(viewName, *mode, primary);
}

bool GLViewImpl::initWithFullscreen(const std::string& viewName, const GLFWvidmode& videoMode, GLFWmonitor* monitor)
{
    if (!monitor) {
        KXLogLine(LOG_LEVEL_ERROR, "GLViewImpl: no monitor for a full-screen window");
        return false;
    }
    // The window is made like the others, maximised on no monitor: initWithRect starts
    // from the library's default hints, so the mode's colour bits and rate are not kept.
    return initWithRect(viewName, Rect(0, 0, static_cast<float>(videoMode.width), static_cast<float>(videoMode.height)),
                        1.0f, true);
}

// main thread
void GLViewImpl::end()
{
    if (_ended)
        return;
    _ended = true;
    if (_mainWindow) {
        glfwSetWindowShouldClose(_mainWindow, GLFW_TRUE);
        destroyWindow();
    }
    // The director's reference.
    release();
}

bool GLViewImpl::isOpenGLReady() { return _mainWindow != nullptr; }

void GLViewImpl::swapBuffers()
{
    if (_mainWindow)
        glfwSwapBuffers(_mainWindow);
}

void GLViewImpl::clearBuffers()
{
    if (!_mainWindow || !GLContext::current())
        return;
    glDepthMask(GL_TRUE);
    glClearColor(_clearColor.r, _clearColor.g, _clearColor.b, _clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

int GLViewImpl::setSwapIntervalBody()
{
    if (_mainWindow && glfwGetCurrentContext() == _mainWindow)
        glfwSwapInterval(swapInterval);
    return swapInterval;
}

void GLViewImpl::setFrameSize(float width, float height)
{
    GLView::setFrameSize(width, height);
    updateFrameSize();
}

void GLViewImpl::updateFrameSize()
{
    if (!_mainWindow || !(_screenSize.width > 0.0f) || !(_screenSize.height > 0.0f))
        return;
    const int wantedWidth = static_cast<int>(_screenSize.width * _frameZoomFactor);
    const int wantedHeight = static_cast<int>(_screenSize.height * _frameZoomFactor);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(_mainWindow, &width, &height);
    // Asking for the size the window has would only fight the window manager.
    if (width != wantedWidth || height != wantedHeight)
        glfwSetWindowSize(_mainWindow, wantedWidth, wantedHeight);
}

float GLViewImpl::pixelsPerPoint() const
{
    float ratio = 1.0f;
    if (_mainWindow) {
        int windowWidth = 0;
        int windowHeight = 0;
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        glfwGetWindowSize(_mainWindow, &windowWidth, &windowHeight);
        glfwGetFramebufferSize(_mainWindow, &framebufferWidth, &framebufferHeight);
        if (windowWidth > 0 && framebufferWidth > 0)
            ratio = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
    }
    return ratio * _frameZoomFactor;
}

void GLViewImpl::setViewPortInPoints(float x, float y, float w, float h)
{
    GLView::setViewPortInPoints(x, y, w, h);
    if (!_mainWindow || !GLContext::current())
        return;
    const float scale = pixelsPerPoint();
    const Rect& viewport = getViewPortInPixels();
    glViewport(static_cast<GLint>(std::lround(viewport.origin.x * scale)),
               static_cast<GLint>(std::lround(viewport.origin.y * scale)),
               static_cast<GLsizei>(std::lround(viewport.size.width * scale)),
               static_cast<GLsizei>(std::lround(viewport.size.height * scale)));
}

void GLViewImpl::setScissorInPoints(float x, float y, float w, float h)
{
    GLView::setScissorInPoints(x, y, w, h);
    if (!_mainWindow || !GLContext::current())
        return;
    const float scale = pixelsPerPoint();
    glScissor(static_cast<GLint>(std::lround((x * _scaleX + _viewPortRect.origin.x) * scale)),
              static_cast<GLint>(std::lround((y * _scaleY + _viewPortRect.origin.y) * scale)),
              static_cast<GLsizei>(std::lround(w * _scaleX * scale)),
              static_cast<GLsizei>(std::lround(h * _scaleY * scale)));
}

bool GLViewImpl::isScissorEnabled()
{
    return _mainWindow && GLContext::current() && glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
}

Rect GLViewImpl::getScissorRect() const
{
    if (!_mainWindow || !GLContext::current())
        return GLView::getScissorRect();
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const float scale = pixelsPerPoint();
    return Rect((box[0] / scale - _viewPortRect.origin.x) / _scaleX, (box[1] / scale - _viewPortRect.origin.y) / _scaleY,
                box[2] / scale / _scaleX, box[3] / scale / _scaleY);
}

void GLViewImpl::setFullscreen()
{
    if (isFullscreen())
        return;
    if (GLFWmonitor* primary = _libraryInitialised ? glfwGetPrimaryMonitor() : nullptr)
        if (const GLFWvidmode* mode = glfwGetVideoMode(primary))
            setFullscreen(*mode, primary);
}

void GLViewImpl::setFullscreen(int monitorIndex)
{
    int count = 0;
    GLFWmonitor** monitors = _libraryInitialised ? glfwGetMonitors(&count) : nullptr;
    if (!monitors || monitorIndex < 0 || monitorIndex >= count)
        return;
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[monitorIndex]))
        setFullscreen(*mode, monitors[monitorIndex]);
}

void GLViewImpl::setFullscreen(const GLFWvidmode& videoMode, GLFWmonitor* monitor)
{
    if (!_mainWindow || !monitor)
        return;
    _monitor = monitor;
    glfwSetWindowMonitor(_mainWindow, monitor, 0, 0, videoMode.width, videoMode.height, videoMode.refreshRate);
}

void GLViewImpl::setWindowed(int width, int height)
{
    if (!_mainWindow || width <= 0 || height <= 0)
        return;
    if (!isFullscreen()) {
        setFrameSize(static_cast<float>(width), static_cast<float>(height));
        return;
    }
    GLFWmonitor* monitor = glfwGetWindowMonitor(_mainWindow);
    int x = 0;
    int y = 0;
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
        int monitorX = 0;
        int monitorY = 0;
        glfwGetMonitorPos(monitor, &monitorX, &monitorY);
        x = monitorX + (mode->width - width) / 2;
        y = monitorY + (mode->height - height) / 2;
    }
    glfwSetWindowMonitor(_mainWindow, nullptr, x, y, width, height, GLFW_DONT_CARE);
    glfwSetWindowTitle(_mainWindow, getViewName().c_str());
}

void GLViewImpl::onGLFWframebuffersize(GLFWwindow*, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    // The viewport is in frame-buffer pixels: a new ratio of pixels to points moves it.
    if (Director* director = Director::getInstanceIfExists())
        if (director->getOpenGLView() == this)
            director->setViewport();
}

void GLViewImpl::onGLFWWindowFocusCallback(GLFWwindow* window, int focused)
{
    GLFWViewImpl::onGLFWWindowFocusCallback(window, focused);
}

} // namespace cocos2d
