// The web view in the real desktop window view, installed as start-up installs it
// (InstallWebKitGtkInWindowView): the page in the view's own window, the run loop whose
// sleep GLib's events end, and the view's own resize and focus events reaching the page.
// On an Xvfb of its own (PrivateXServer.h says why).
// Before anything that includes Xlib, whose Status macro would hide HttpReply::Status.
#include "WebViewTestSite.h"

#include "CocosTestSupport.h"
#include "GLTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/desktop/GLViewImpl.h"
#include "cocos2d/platform/linux/GLibMainContext.h"
#include "cocos2d/platform/linux/WebKitGtkWindowView.h"
#include "cocos2d/renderer/GLProgramCache.h"
#include "cocos2d/ui/WebView.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

// The slow unwinder LeakSanitizer needs here is set in WebKitWebViewTest.cpp, for the
// whole binary.

namespace {

using namespace cocos2d;
using namespace cocos2d::experimental::ui;
using webviewtest::Site;

constexpr auto kLong = std::chrono::milliseconds(20000);
constexpr int kRoundTrips = 20;

// The colour at a point of a window, read back from the screen.
std::array<int, 3> Pixel(Display* x, unsigned long window, int px, int py)
{
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), px, py, &rootX, &rootY, &child);
    XImage* image = XGetImage(x, DefaultRootWindow(x), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

// Whether the window's corners and middle show the page's colour.
bool WindowShowsThePage(Display* x, unsigned long window, int width, int height)
{
    const int points[][2] = {{width - 5, 5}, {5, height - 5}, {width - 5, height - 5}, {width / 2, height / 2}};
    for (const auto& point : points) {
        const auto c = Pixel(x, window, point[0], point[1]);
        if (std::abs(c[0] - webviewtest::kPageRed) > 2 || std::abs(c[1] - webviewtest::kPageGreen) > 2 ||
            std::abs(c[2] - webviewtest::kPageBlue) > 2)
            return false;
    }
    return true;
}

// The client's launch, reduced to the web view: a window view, the web view installed
// into it, and a page that answers each message from native code until enough have
// gone round; then the window closes. A guard closes it should the page never answer.
class FrontEndApp : public Application {
public:
    explicit FrontEndApp(Site& site) : m_site(site) {}
    ~FrontEndApp() override
    {
        if (m_web)
            m_web->release();
        if (m_x)
            XCloseDisplay(m_x);
    }

    bool applicationDidFinishLaunching() override
    {
        Director* director = Director::getInstance();
        m_view = GLViewImpl::createWithRect("Velmora", Rect(0, 0, 960, 640), 1.0f, true);
        if (!m_view)
            return false;
        director->setOpenGLView(m_view);
        InstallWebKitGtkInWindowView(*m_view, *this);
        m_x = XOpenDisplay(nullptr);
        Scene* scene = Scene::create();
        director->runWithScene(scene);
        director->setAnimationInterval(1.0 / 60.0);
        m_web = WebView::create();
        if (!m_web)
            return false;
        m_web->retain();
        m_web->setTrustedOrigins({m_site.server.Url("/ui.html")});
        m_web->setOnDidFinishLoading([this](WebView*, const std::string&) { send(0); });
        m_web->setOnJSCallback([this](WebView*, const std::string& command) { answered(command); });
        scene->addChild(m_web);
        m_web->loadURL(m_site.server.Url("/ui.html"));
        director->getScheduler()->schedule([this](float) { close(); }, this, 0.0f, 0, 30.0f, false, "guard");
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}

    int answers = 0;
    bool pageFilledTheWindow = false;

private:
    void send(int n) { m_web->evaluateJS("messageFromNative('{\"type\":\"echo\",\"n\":" + std::to_string(n) + "}');"); }
    void answered(const std::string& command)
    {
        if (command != "velmora://echo?n=" + std::to_string(answers))
            return;
        if (++answers < kRoundTrips) {
            send(answers);
            return;
        }
        // Then frames run until the page has painted the window (or the guard ends it).
        Director::getInstance()->getScheduler()->schedule(
            [this](float) {
                int width = 0;
                int height = 0;
                glfwGetWindowSize(m_view->getWindow(), &width, &height);
                if (m_x && WindowShowsThePage(m_x, m_view->getX11Window(), width, height)) {
                    pageFilledTheWindow = true;
                    close();
                }
            },
            this, 0.0f, false, "painted");
    }
    // The web view goes before the window it lives in.
    void close()
    {
        Director::getInstance()->getScheduler()->unscheduleAllForTarget(this);
        if (m_web) {
            m_web->removeFromParent();
            m_web->release();
            m_web = nullptr;
        }
        glfwSetWindowShouldClose(m_view->getWindow(), GLFW_TRUE);
    }

    Site& m_site;
    GLViewImpl* m_view = nullptr;
    WebView* m_web = nullptr;
    Display* m_x = nullptr;
};

class WebKitWindowView : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        KXTEST_USE_PRIVATE_X_SERVER();
        cocostest::KeepGLDriverLoaded();
        CocosTest::SetUp();
        m_previousFactory = WebViewImpl::setBackendFactory(nullptr);
        ASSERT_TRUE(front.server.ok());
        m_setUp = true;
    }
    void TearDown() override
    {
        if (!m_setUp)
            return;
        Director::ClearAndReset();
        GLProgramCache::destroyInstance();
        PoolManager::getInstance()->getCurrentPool()->clear();
        // What the web view's teardown left for the main context.
        for (int i = 0; i < 10; ++i)
            PumpGLibEvents();
        WebViewImpl::setBackendFactory(m_previousFactory);
        CocosTest::TearDown();
    }

    Site front{kxtest::kClientAddress};

private:
    WebViewBackendFactory m_previousFactory;
    bool m_setUp = false;
};

TEST_F(WebKitWindowView, TheRunLoopCarriesTheRoundTripsAndGLibEndsItsSleeps)
{
    FrontEndApp app(front);
    ASSERT_EQ(app.run(), 0);
    EXPECT_EQ(app.answers, kRoundTrips) << "every message from native code was answered before the guard";
    EXPECT_TRUE(app.pageFilledTheWindow) << "the page covers the window view's window";
    const auto* waiter = dynamic_cast<const CGLibRunLoopWaiter*>(app.getRunLoopWaiter());
    ASSERT_NE(waiter, nullptr) << "the run loop sleeps in GLib";
    EXPECT_GT(waiter->glibWakes(), 0u) << "the web engine's replies ended sleeps early";
}

// An application that only holds the run loop's sleep; these cases draw the frames.
class HeldApp : public Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

// Driven frame by frame, without the run loop: the window view's own events.
class WindowViewEvents : public WebKitWindowView {
protected:
    void SetUp() override
    {
        WebKitWindowView::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        director = Director::getInstance();
        view = GLViewImpl::createWithRect("Velmora", Rect(0, 0, 960, 640), 1.0f, true);
        ASSERT_NE(view, nullptr);
        director->setOpenGLView(view);
        InstallWebKitGtkInWindowView(*view, app);
        Scene* scene = Scene::create();
        director->runWithScene(scene);
        web = WebView::create();
        ASSERT_NE(web, nullptr);
        scene->addChild(web);
        web->setTrustedOrigins({front.server.Url("/ui.html")});
        web->loadURL(front.server.Url("/ui.html"));
        ASSERT_TRUE(Frames([&] { return !front.Reports("loaded").empty(); })) << "the page loads";
    }
    void TearDown() override
    {
        // The web view goes before the window it lives in, as at the client's exit.
        if (web)
            web->removeFromParent();
        PoolManager::getInstance()->getCurrentPool()->clear();
        if (x)
            XCloseDisplay(x);
        WebKitWindowView::TearDown();
    }

    // Draws frames (each polls the window view, which pumps GLib) until the condition
    // holds or the deadline passes.
    bool Frames(const std::function<bool()>& condition)
    {
        return kxtest::WaitUntil(
            [&] {
                director->drawScene();
                return condition();
            },
            kLong);
    }
    // The page's window: the one child of the window view's window.
    unsigned long Plug()
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        unsigned long plug = 0;
        if (XQueryTree(x, view->getX11Window(), &root, &parent, &children, &count) && count == 1)
            plug = children[0];
        if (children)
            XFree(children);
        return plug;
    }
    unsigned long FocusedWindow()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus;
    }
    void Key(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(x, key);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        XFlush(x);
    }
    bool PageGotKey(const std::string& key)
    {
        for (const nlohmann::json& report : front.Reports("key"))
            if (report.value("key", "") == key)
                return true;
        return false;
    }

    HeldApp app;
    Director* director = nullptr;
    GLViewImpl* view = nullptr;
    WebView* web = nullptr;
    Display* x = nullptr;
};

TEST_F(WindowViewEvents, TheWindowViewsResizeReachesThePage)
{
    glfwSetWindowSize(view->getWindow(), 800, 500);
    ASSERT_TRUE(Frames([&] {
        for (const nlohmann::json& size : front.Reports("size"))
            if (size.value("w", 0) == 800 && size.value("h", 0) == 500)
                return true;
        return false;
    })) << "the page is told the window's new size";
    Window root = 0;
    int px = 0, py = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(x, Plug(), &root, &px, &py, &w, &h, &border, &depth));
    EXPECT_EQ(px, 0);
    EXPECT_EQ(py, 0);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 500u);
}

TEST_F(WindowViewEvents, TheWindowViewsFocusGivesThePageTheKeysBack)
{
    glfwFocusWindow(view->getWindow());
    ASSERT_TRUE(Frames([&] { return glfwGetWindowAttrib(view->getWindow(), GLFW_FOCUSED) == GLFW_TRUE; }));
    web->setFocus(true);
    ASSERT_TRUE(Frames([&] { return FocusedWindow() == Plug(); }));
    Key(XK_a);
    ASSERT_TRUE(Frames([&] { return PageGotKey("a"); })) << "the page takes the keys once it has focus";

    // The window gets the focus back (another program had it, say): the view says so,
    // and the page, shown and wanting the keys, takes them again.
    XSetInputFocus(x, view->getX11Window(), RevertToParent, CurrentTime);
    XSync(x, False);
    ASSERT_EQ(FocusedWindow(), view->getX11Window());
    ASSERT_TRUE(Frames([&] { return FocusedWindow() == Plug(); }))
        << "the view's focus event hands the keyboard back to the page";
    Key(XK_c);
    ASSERT_TRUE(Frames([&] { return PageGotKey("c"); }));
}

} // namespace
