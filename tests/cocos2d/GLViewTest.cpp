// The desktop window view on the test display (Xvfb, 1920 x 1080, no window manager):
// creation in each view mode, the OpenGL version check, failures, sizes, cursor modes,
// and drawing through the director into the window.
#include "GLViewTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/base/EventCustom.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

using namespace cocos2d;
using cocostest::eViewMode;

namespace {

// Checks the desktop view against outside witnesses: what the view reports is compared with what
// GLFW, xprop or the pixels on the X server say of the same window. The fixture supplies the
// director and x, a second X connection. Cases that create several views in turn retain each one,
// release it and clear the pool, so that one window is gone before the next appears. The director
// has to be given the view before a case can watch resize events or draw a scene.
class GLView : public cocostest::GLViewTest {};

TEST_F(GLView, EveryModeAsksForTheMonitorsSizeWithItsHints)
{
    struct Case {
        eViewMode mode;
        bool resizable;
    };
    const Case cases[] = {
        {eViewMode::WINDOWED_FULLSCREEN, false},
        {eViewMode::TRUE_FULLSCREEN, true},
        {eViewMode::MAXIMISED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cocostest::ViewModeName(c.mode));
        GLViewImpl* view = cocostest::CreateView(c.mode, "Velmora");
        ASSERT_NE(view, nullptr);
        // The extra reference keeps the view for this round; the release and pool clear at its end
        // destroy the window before the next mode creates its own.
        view->retain();
        // CreateView asks for 960 x 640 in the two modes that take a rectangle, so this shows that
        // the monitor's size wins over the requested one.
        EXPECT_EQ(view->getFrameSize(), Size(1920, 1080));
        int w = 0, h = 0;
        glfwGetWindowSize(view->getWindow(), &w, &h);
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(h, 1080);
        // Xvfb reports no refresh rate: 60 stands in.
        EXPECT_FLOAT_EQ(view->getMonitorFPS(), 60.0f);
        EXPECT_EQ(view->getMonitorCount(), 1);
        EXPECT_EQ(view->getMonitorSize(), Size(1920, 1080));
        // The window is on no monitor.
        EXPECT_FALSE(view->isFullscreen());
        EXPECT_TRUE(view->isOpenGLReady());
        EXPECT_EQ(view->getMojaveBugFixCount(), 1u);

        const std::string hints = Xprop(view->getX11Window(), {"WM_NAME", "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"});
        EXPECT_NE(hints.find("WM_NAME(STRING) = \"Velmora\""), std::string::npos) << hints;
        const bool undecorated = hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0") != std::string::npos;
        // Equal minimum and maximum sizes tell X that a window cannot be resized. Only
        // WINDOWED_FULLSCREEN expects this and undecorated to be true.
        const bool fixedSize = hints.find("program specified minimum size: 1920 by 1080") != std::string::npos &&
                               hints.find("program specified maximum size: 1920 by 1080") != std::string::npos;
        EXPECT_EQ(undecorated, !c.resizable) << hints;
        EXPECT_EQ(fixedSize, !c.resizable) << hints;
        view->release();
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
}

// The test server's one output switched to a 1920 x 1080 mode of the given refresh rate
// (0: the server's own mode, which carries no timing), and back to its own mode after.
class MonitorMode {
public:
    // Each early return leaves m_ok false and m_mode 0, so the destructor can run on a half-built
    // object and leaves the monitor alone. Callers have to check ok() before relying on the mode.
    MonitorMode(Display* x, int refreshRate) : m_x(x)
    {
        const Window root = DefaultRootWindow(m_x);
        m_resources = XRRGetScreenResourcesCurrent(m_x, root);
        if (!m_resources || m_resources->noutput < 1)
            return;
        m_output = XRRGetOutputInfo(m_x, m_resources, m_resources->outputs[0]);
        if (!m_output || !m_output->crtc)
            return;
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_x, m_resources, m_output->crtc);
        if (!crtc)
            return;
        m_ownMode = crtc->mode;
        XRRFreeCrtcInfo(crtc);
        if (refreshRate == 0) {
            m_ok = true;
            return;
        }
        // The rate is the dot clock over the whole frame, blanking included.
        XRRModeInfo info;
        std::memset(&info, 0, sizeof info);
        info.width = 1920;
        info.height = 1080;
        info.hTotal = 2200;
        info.vTotal = 1125;
        // For 60 Hz this gives 2200 * 1125 * 60 = 148,500,000; dividing by hTotal * vTotal =
        // 2,475,000 gives exactly 60 back. 144 Hz works the same way, from 356,400,000.
        info.dotClock = 2200UL * 1125UL * static_cast<unsigned long>(refreshRate);
        const std::string name = "1920x1080@" + std::to_string(refreshRate);
        info.name = const_cast<char*>(name.c_str());
        info.nameLength = static_cast<unsigned int>(name.size());
        // The order counts: a mode has to exist before an output can list it, and the output has
        // to list it before its CRTC can be set to it.
        m_mode = XRRCreateMode(m_x, root, &info);
        XRRAddOutputMode(m_x, m_resources->outputs[0], m_mode);
        m_ok = Set(m_mode);
    }
    // Undoes the constructor in reverse: the CRTC leaves the added mode first, because the server
    // refuses to remove a mode in use. With m_mode 0 there is nothing to undo. The resources are
    // freed last, since the calls above take the output id from them.
    ~MonitorMode()
    {
        if (m_mode) {
            Set(m_ownMode);
            XRRDeleteOutputMode(m_x, m_resources->outputs[0], m_mode);
            XRRDestroyMode(m_x, m_mode);
            XSync(m_x, False);
        }
        if (m_output)
            XRRFreeOutputInfo(m_output);
        if (m_resources)
            XRRFreeScreenResources(m_resources);
    }
    bool ok() const { return m_ok; }

private:
    bool Set(RRMode mode)
    {
        const Status status = XRRSetCrtcConfig(m_x, m_resources, m_output->crtc, CurrentTime, 0, 0, mode, RR_Rotate_0,
                                               &m_resources->outputs[0], 1);
        XSync(m_x, False);
        return status == RRSetConfigSuccess;
    }

    Display* m_x;
    XRRScreenResources* m_resources = nullptr;
    XRROutputInfo* m_output = nullptr;
    RRMode m_ownMode = 0;
    RRMode m_mode = 0;
    bool m_ok = false;
};

TEST_F(GLView, TheMonitorRateGivesTheFrameRate)
{
    struct Case {
        int refreshRate; // of the monitor's mode; 0 is a mode without timing, as Xvfb's own
        float fps;
    };
    const Case cases[] = {{0, 60.0f}, {60, 60.0f}, {144, 144.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("monitor at " + std::to_string(c.refreshRate) + " Hz");
        // Declared before the view, so the new mode is in force when the view reads the monitor,
        // and undone only after the pool clear has taken the window away.
        MonitorMode mode(x, c.refreshRate);
        ASSERT_TRUE(mode.ok()) << "the test server did not take the mode";
        GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
        ASSERT_NE(view, nullptr);
        view->retain();
        EXPECT_FLOAT_EQ(view->getMonitorFPS(), c.fps);
        EXPECT_EQ(view->getFrameSize(), Size(1920, 1080));
        view->release();
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    // A rate the library could report but no mode here gives.
    EXPECT_FLOAT_EQ(GLFWViewImpl::monitorFPSFromRefreshRate(-1), 60.0f);
}

TEST_F(GLView, OpenGLMustBeAtLeastOnePointFive)
{
    struct Case {
        const char* text;
        bool supported;
    };
    // A major version above 1 is enough alone, so 2 passes without a minor, while 1 without one
    // falls short of 1.5. 10.0 has to be read as ten, not by its first digit. A null pointer and
    // an absurdly large major are turned down.
    const Case cases[] = {
        {"1.4 Mesa 22.3.6", false},
        {"1.4", false},
        {"1.5", true},
        {"1.5.0 NVIDIA", true},
        {"2.1 Mesa 22.3.6", true},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true},
        {"10.0", true},
        {"0.9", false},
        {"1", false},
        {"2", true},
        {"OpenGL ES 3.2 Mesa", false},
        {"", false},
        {nullptr, false},
        {"99999999.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GLViewImpl::isGLVersionSupported(c.text), c.supported) << (c.text ? c.text : "(null)");
}

TEST_F(GLView, AnOldOpenGLFailsCreationWithItsMessage)
{
    // Mesa reads the override once per process, so the case runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The override has to be set before the child creates its first context. The child exits with
    // 0 only when creation gave null and the message was logged once; the parent then matches that
    // message in the child's error output.
    EXPECT_EXIT(
        {
            ::setenv("MESA_GL_VERSION_OVERRIDE", "1.4", 1);
            GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
            const bool logged =
                CountLines("OpenGL version too old: OpenGL 1.5 or higher is required (your version is 1.4") == 1;
            std::_Exit(view == nullptr && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "OpenGL version too old: OpenGL 1\\.5 or higher is required \\(your version is 1\\.4 .*\\)\\. Please upgrade "
        "the driver of your video card\\.");
}

TEST_F(GLView, WithoutADisplayThereIsNoViewAndTheLibrarysReason)
{
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    // Only this call runs without DISPLAY. It is put back before the first assertion, since a
    // failing ASSERT leaves the case at once and later cases need the display.
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(view, nullptr);
    const auto lines = Lines("Error launch application: Can't create window");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\nMore info: \nGLFWError #65544 Happen, X11: "), std::string::npos) << lines[0];
    // Every error before the window would have existed is there, one line each.
    EXPECT_NE(lines[0].find("GLFWError #65537 Happen, The GLFW library is not initialized\n"), std::string::npos)
        << lines[0];
}

TEST_F(GLView, WindowSizeChangesFollowThroughAndAZeroSideIsIgnored)
{
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    director->setOpenGLView(view);
    int resized = 0;
    int projections = 0;
    director->getEventDispatcher()->addCustomEventListener(GLFWViewImpl::EVENT_WINDOW_RESIZED,
                                                           [&](EventCustom*) { ++resized; });
    director->getEventDispatcher()->addCustomEventListener(Director::EVENT_PROJECTION_CHANGED,
                                                           [&](EventCustom*) { ++projections; });

    // The callback is called directly, because X does not allow a window with a zero side. One
    // zero is enough to drop the whole change: the valid 700 is not taken over either.
    view->onGLFWWindowSizeFunCallback(view->getWindow(), 0, 500);
    view->onGLFWWindowSizeFunCallback(view->getWindow(), 700, 0);
    EXPECT_EQ(resized, 0);
    EXPECT_EQ(projections, 0);
    EXPECT_EQ(view->getFrameSize(), Size(1920, 1080));

    // An earlier policy does not survive: scene points stay window points.
    view->setDesignResolutionSize(1280, 720, ResolutionPolicy::SHOW_ALL);
    glfwSetWindowSize(view->getWindow(), 1000, 600);
    // The new size comes back as an X event, so the view has to poll before anything changes.
    ASSERT_TRUE(PollUntil(view, [&] { return resized == 1; }));
    EXPECT_EQ(view->getFrameSize(), Size(1000, 600));
    EXPECT_EQ(view->getDesignResolutionSize(), Size(1000, 600));
    // SHOW_ALL would have scaled 1280 x 720 by min(1000 / 1280, 600 / 720) = 0.78125. EXACT_FIT
    // with a design size equal to the frame scales by 1.
    EXPECT_EQ(view->getResolutionPolicy(), ResolutionPolicy::EXACT_FIT);
    EXPECT_EQ(director->getWinSize(), Size(1000, 600));
    EXPECT_GE(projections, 1);
    // The projection maps the new window: its top-right corner to (1, 1).
    const Mat4& projection = director->getMatrix(Director::MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION);
    EXPECT_TRUE(projection.transformPoint(Vec2(1000, 600)).equals(Vec2(1, 1), 1e-5f));
}

TEST_F(GLView, CursorModesAndRawMotion)
{
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    GLFWwindow* window = view->getWindow();
    ASSERT_EQ(glfwRawMouseMotionSupported(), GLFW_TRUE) << "the test display should offer raw motion";
    struct Case {
        int mode;
        int cursor;
        int raw;
    };
    // The rows run in order on one view, each starting from the state the last one left. 7 and -1
    // therefore expect what 3 and 2 set, and moving them would change their expected values.
    const Case cases[] = {
        {3, GLFW_CURSOR_DISABLED, GLFW_TRUE},
        {7, GLFW_CURSOR_DISABLED, GLFW_TRUE}, // not a mode: nothing changes
        {0, GLFW_CURSOR_HIDDEN, GLFW_FALSE},
        {2, GLFW_CURSOR_DISABLED, GLFW_FALSE},
        {-1, GLFW_CURSOR_DISABLED, GLFW_FALSE},
        {1, GLFW_CURSOR_NORMAL, GLFW_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        view->setCursorVisible(static_cast<MouseMode>(c.mode));
        EXPECT_EQ(glfwGetInputMode(window, GLFW_CURSOR), c.cursor);
        EXPECT_EQ(glfwGetInputMode(window, GLFW_RAW_MOUSE_MOTION), c.raw);
    }
    view->setCursorVisible(false);
    EXPECT_EQ(glfwGetInputMode(window, GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
}

TEST_F(GLView, FullScreenAndBackAndTheClipboard)
{
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    view->setFullscreen(5); // no such monitor
    EXPECT_FALSE(view->isFullscreen());
    view->setFullscreen();
    EXPECT_TRUE(view->isFullscreen());
    view->setWindowed(800, 600);
    EXPECT_FALSE(view->isFullscreen());
    int w = 0, h = 0;
    glfwGetWindowSize(view->getWindow(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    view->setClipboardString("Parsed OK");
    // GLFW owns this string and may free it at the next clipboard call, so it is compared at once
    // and not freed here.
    const char* text = glfwGetClipboardString(view->getWindow());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Parsed OK");
}

TEST_F(GLView, EndClosesTheWindowAndDropsTheDirectorsReferenceOnce)
{
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    view->retain(); // the case's own
    director->setOpenGLView(view);
    // Counted after the director has the view. The first end() takes one reference away and the
    // second must take none, hence the same references - 1 twice.
    const unsigned references = view->getReferenceCount();
    view->end();
    EXPECT_EQ(view->getReferenceCount(), references - 1);
    view->end();
    EXPECT_EQ(view->getReferenceCount(), references - 1);
    EXPECT_TRUE(view->windowShouldClose());
    EXPECT_FALSE(view->isOpenGLReady());
    EXPECT_EQ(view->getWindow(), nullptr);
    view->swapBuffers(); // without a window: nothing
    view->clearBuffers();
    // The director still points at it; it forgets the view the way purgeDirector does.
    view->retain();
    Director::ClearAndReset();
    view->release();
}

TEST_F(GLView, TheDirectorDrawsIntoTheWindowOnlyOnPassesThatDraw)
{
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    director->setOpenGLView(view);
    view->setClearColor(Color4F(0.0f, 0.0f, 1.0f, 1.0f));
    const uint8_t red[] = {255, 0, 0, 255};
    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(red, 4, Texture2D::PixelFormat::RGBA8888, 1, 1, Size(1, 1)));
    Scene* scene = Scene::create();
    Sprite* sprite = Sprite::createWithTexture(texture);
    texture->release();
    sprite->setContentSize(Size(100, 100));
    sprite->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    // With the anchor at its bottom left, the sprite covers x 200 to 300 and y 300 to 400: (250,
    // 350) is its centre, and (150, 350) lies outside, on the clear colour.
    sprite->setPosition(200, 300);
    scene->addChild(sprite);
    director->runWithScene(scene);

    auto screenPixel = [&](int xFromLeft, int yFromTop) {
        XSync(x, False);
        XImage* image = XGetImage(x, view->getX11Window(), xFromLeft, yFromTop, 1, 1, AllPlanes, ZPixmap);
        // The mask keeps the 24 colour bits. A failed read gives ~0ul, which has bits above them
        // and so equals no masked colour.
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : ~0ul;
        if (image)
            XDestroyImage(image);
        return pixel;
    };
    director->_framesToDraw = -1;
    director->drawScene(); // sets the scene running; this pass decided at the last one not to draw
    director->drawScene();
    // The pixels are read over another connection, so GL has to finish drawing before the X server
    // is asked.
    glFinish();
    // Scene (250, 350) is window (250, 1080 - 1 - 350) from the top.
    EXPECT_EQ(screenPixel(250, 1080 - 1 - 350), 0xff0000ul);
    EXPECT_EQ(screenPixel(150, 1080 - 1 - 350), 0x0000fful);
    EXPECT_EQ(director->getRenderer()->getDrawnBatches(), 1u);

    // A pass that does not draw leaves the window as it was: no clear, no quads, no swap.
    director->_framesToDraw = 0;
    // Whether a pass draws is settled in the pass before it, so this one still draws with the
    // count at 0 and the next does not.
    director->drawScene(); // the last pass that draws
    // Both changes would show if the next pass drew: the sprite would cover 0 to 100 on each axis,
    // and both probed points would turn green.
    sprite->setPosition(0, 0);
    view->setClearColor(Color4F(0.0f, 1.0f, 0.0f, 1.0f));
    director->drawScene();
    glFinish();
    EXPECT_FALSE(director->getRenderer()->isDrawingEnabled());
    EXPECT_EQ(screenPixel(250, 1080 - 1 - 350), 0xff0000ul);
    EXPECT_EQ(screenPixel(150, 1080 - 1 - 350), 0x0000fful);
}

} // namespace
