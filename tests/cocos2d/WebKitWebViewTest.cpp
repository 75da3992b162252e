// The web view on WebKitGTK, embedded in a GLFW window under Xvfb, against loopback
// HTTP(S) servers: a front-end origin (127.0.0.1) that serves the page, takes its reports
// and feeds it scripts, and a second origin (127.0.0.2). The cases need the display the
// test set-up provides, but each process runs on an Xvfb of its own (PrivateXServer.h
// says why).
#include "CocosTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/EventCustom.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/platform/FakeGLView.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/platform/linux/GLibMainContext.h"
#include "cocos2d/platform/linux/WebKitGtkBackend.h"
#include "cocos2d/ui/WebView.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "support/HttpTestServer.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"
#include "support/WebViewTestPage.h"
#include "WebViewTestSite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macro would hide HttpReply::Status.
#undef Status

// GTK, GLib and WebKit are built without frame pointers: only the slow unwinder follows
// an allocation into them, so that LeakSanitizer can tell their own life-long caches
// (tests/sanitizers.supp) from a leak of ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using namespace cocos2d;
using namespace cocos2d::experimental::ui;
using nlohmann::json;
using Strings = std::vector<std::string>;
using webviewtest::Site;

constexpr int kWidth = 1024;
constexpr int kHeight = 640;
// The limit of one wait, not a pause: WaitFor returns as soon as its condition holds.
constexpr auto kLong = std::chrono::milliseconds(20000);

// Counts what reaches the real backend, to see that the frame changes once per resize.
class CountingBackend : public IWebViewBackend {
public:
    // Takes over the real backend and forwards each call unchanged, so a test sees the same
    // behaviour as without the wrapper.
    explicit CountingBackend(std::unique_ptr<CWebKitGtkBackend> real) : m_real(std::move(real)) {}
    void setListener(IWebViewBackendListener* listener) override { m_real->setListener(listener); }
    void loadURL(const std::string& url, bool clean) override { m_real->loadURL(url, clean); }
    void loadFile(const std::string& path) override { m_real->loadFile(path); }
    void loadHTMLString(const std::string& html, const std::string& base) override { m_real->loadHTMLString(html, base); }
    void evaluateJS(const std::string& script) override { m_real->evaluateJS(script); }
    void setVisible(bool visible) override { m_real->setVisible(visible); }
    void setFocus(bool focus) override { m_real->setFocus(focus); }
    void setBounces(bool bounces) override { m_real->setBounces(bounces); }
    void setFrame(const Rect& frame) override
    {
        ++frames;
        m_real->setFrame(frame);
    }
    // Still owned by the wrapper. Tests use it for questions they put to the concrete type, such
    // as which window holds the page and whether it has the focus.
    CWebKitGtkBackend* real() const { return m_real.get(); }
    int frames = 0;

private:
    std::unique_ptr<CWebKitGtkBackend> m_real;
};

// Joins a real GLFW window, a director drawing to a FakeGLView, two HTTP sites and the real WebKit
// backend. Views come from Make, which gets its backends through the factory set in SetUp, and
// whatever they report lands in events. The engine's signals arrive through the GLib main context
// on this thread, so a test has to keep pumping, through WaitFor or Pump, for a load to get
// anywhere.
class WebKitViews : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        // Has to come before GLFW and Xlib are started, as both take the display from the
        // environment.
        KXTEST_USE_PRIVATE_X_SERVER();
        CocosTest::SetUp();
        const char* const noMappings[] = {nullptr};
        ASSERT_TRUE(vlglfwInit(noMappings));
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        window = glfwCreateWindow(kWidth, kHeight, "web view test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // A connection of the test's own beside GLFW's, used to read the screen, fake keys and
        // move the focus. Its requests are buffered apart from GLFW's, so they need their own
        // flush or sync.
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        // Creating a window does not mean it is on the screen yet. X refuses to give the focus to
        // a window that is not viewable, and there would be no pixels to read.
        ASSERT_TRUE(WaitFor([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(m_x, glfwGetX11Window(window), &attributes) && attributes.map_state == IsViewable;
        }));

        director = Director::getInstance();
        view = FakeGLView::create(kWidth, kHeight);
        // Design size and frame size are equal, so one design unit is one pixel and a widget
        // filling the scene is 1024 by 640 pixels.
        view->setDesignResolutionSize(kWidth, kHeight, ResolutionPolicy::EXACT_FIT);
        director->setOpenGLView(view);
        scene = Scene::create();
        director->runWithScene(scene);
        director->drawScene();

        files = FileUtils::getInstance();
        // FileUtils is shared by the process, so its root and search paths are kept here and put
        // back in TearDown.
        m_root = files->getDefaultResourceRootPath();
        m_paths = files->getSearchPaths();
        res = tmp.path() + "/Resources/";
        ASSERT_EQ(::mkdir(res.c_str(), 0700), 0);
        std::ofstream(res + "p.html") << webviewtest::kResourcePage;
        // With this root and no search paths, a bare name such as p.html resolves inside the
        // temporary Resources folder.
        files->setDefaultResourceRootPath(res);
        files->setSearchPaths({});

        ASSERT_TRUE(front.server.ok());
        ASSERT_TRUE(other.server.ok());
        // Short, so that the case with the stalled clean load ends after half a second.
        options.cleanLoadTimeoutMs = 500;
        // Answers at once, before returning, with the next name in the queue. An empty queue gives
        // an empty string, which stands for closing the chooser without a file.
        options.chooseFile = [this](std::function<void(const std::string&)> done) {
            ++chooserCalls;
            std::string answer;
            if (!chooserAnswers.empty()) {
                answer = chooserAnswers.front();
                chooserAnswers.pop_front();
            }
            done(answer);
        };
        m_previousFactory = WebViewImpl::setBackendFactory([this]() -> std::unique_ptr<IWebViewBackend> {
            // Works on a copy, so options keeps what a test put there while the parent window is
            // filled in for each view.
            tWebKitGtkOptions chosen = options;
            chosen.parentWindow = glfwGetX11Window(window);
            auto real = CWebKitGtkBackend::Create(chosen);
            if (!real)
                return nullptr;
            auto counting = std::make_unique<CountingBackend>(std::move(real));
            // A borrowed pointer into the newest view's backend: the next view replaces it, and it
            // must not be used once its own view is gone.
            backend = counting.get();
            return counting;
        });
    }

    void TearDown() override
    {
        if (!window) {
            return;
        }
        for (WebView* web : m_webs)
            web->release();
        m_webs.clear();
        // Views from create also hold a reference in the autorelease pool. Clearing it here lets
        // them go while the window they are embedded in still exists.
        PoolManager::getInstance()->getCurrentPool()->clear();
        // Deferred destruction runs from the main context.
        for (int i = 0; i < 10; ++i)
            Pump();
        // The factory captured this fixture, so it must not stay installed after the fixture is
        // gone.
        WebViewImpl::setBackendFactory(m_previousFactory);
        files->setDefaultResourceRootPath(m_root);
        files->setSearchPaths(m_paths);
        CocosTest::TearDown();
        vlglfwDestroyWindow(window);
        vlglfwTerminate();
        if (m_x)
            XCloseDisplay(m_x);
    }

    // One round of both event loops: GLFW's for the window and its keys, and GLib's for WebKit.
    // Pumping just one would leave the other side waiting.
    void Pump()
    {
        glfwPollEvents();
        PumpGLibEvents();
    }
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kLong)
    {
        // Pumps before each check, so the condition sees the newest state. It is called again and
        // again, which lets a condition do work of its own, as the hiding test does by redrawing.
        // The result is false once the deadline passes.
        return kxtest::WaitUntil(
            [&] {
                Pump();
                return condition();
            },
            deadline);
    }

    // A web view held by the test (released in TearDown), recording its callbacks.
    WebView* Make()
    {
        WebView* web = WebView::create();
        if (!web)
            return nullptr;
        // The view comes autoreleased, so without this reference it would die when the pool is
        // next cleared.
        web->retain();
        m_webs.push_back(web);
        // Only the front site is listed, so the same page served by the other site counts as
        // foreign.
        web->setTrustedOrigins({front.server.Url("/ui.html")});
        // The callbacks write plain text into one list shared by all views, in order of arrival:
        // finish and the URL, fail with code and URL, or js and the message. Tests compare these
        // strings exactly.
        web->setOnDidFinishLoading([this](WebView*, const std::string& url) { events.push_back("finish " + url); });
        web->setOnDidFailLoading([this](WebView*, const std::string& url, int code) {
            events.push_back("fail " + std::to_string(code) + " " + url);
        });
        web->setOnJSCallback([this](WebView*, const std::string& text) { events.push_back("js " + text); });
        return web;
    }
    // Forgets a web view the test released itself.
    void Forget(WebView* web) { m_webs.erase(std::remove(m_webs.begin(), m_webs.end(), web), m_webs.end()); }

    bool HasEvent(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Loads the front end's page and waits until it runs.
    bool LoadFront(WebView* web, Site& site)
    {
        // Counted before loading, so that the report of an earlier load of the same page does not
        // satisfy the wait.
        const size_t before = site.Reports("loaded").size();
        web->loadURL(site.server.Url("/ui.html"));
        return WaitFor([&] { return site.Reports("loaded").size() > before && HasEvent("finish " + site.server.Url("/ui.html")); });
    }

    // The colour at a point of the GLFW window, read back from the screen.
    std::array<int, 3> Pixel(int x, int y)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        // The point is translated to screen coordinates and read from the root window, so the
        // colour is the one visible there, whether GLFW's window or the embedded page drew it.
        XTranslateCoordinates(m_x, glfwGetX11Window(window), DefaultRootWindow(m_x), x, y, &rootX, &rootY, &child);
        XImage* image = XGetImage(m_x, DefaultRootWindow(m_x), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return {-1, -1, -1};
        // The pixel is taken as red, green and blue bytes from the top down: 0xcc1a99 gives 204,
        // 26 and 153.
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
    }
    // Away from the page's inputs and links in the top-left corner.
    bool WholeWindowIs(int r, int g, int b)
    {
        int width = 0;
        int height = 0;
        glfwGetWindowSize(window, &width, &height);
        // Three corners and the centre. At 1024 by 640 these are (1019, 5), (5, 635), (1019, 635)
        // and (512, 320). The size is asked for on each call, so the check also holds after a
        // resize.
        const int points[][2] = {{width - 5, 5}, {5, height - 5}, {width - 5, height - 5}, {width / 2, height / 2}};
        for (const auto& point : points) {
            const auto c = Pixel(point[0], point[1]);
            // A difference of 2 per channel is allowed because colours given as fractions get
            // rounded: 0.1 of 255 is 25.5 and may show as 25 or 26.
            if (std::abs(c[0] - r) > 2 || std::abs(c[1] - g) > 2 || std::abs(c[2] - b) > 2)
                return false;
        }
        return true;
    }
    void DrawGL(float r, float g, float b)
    {
        using ClearColor = void (*)(float, float, float, float);
        using Clear = void (*)(unsigned);
        // The context must be current first, since glfwGetProcAddress looks the functions up for
        // the current context.
        glfwMakeContextCurrent(window);
        reinterpret_cast<ClearColor>(glfwGetProcAddress("glClearColor"))(r, g, b, 1.0f);
        reinterpret_cast<Clear>(glfwGetProcAddress("glClear"))(0x4000); // GL_COLOR_BUFFER_BIT
        glfwSwapBuffers(window);
    }
    void Key(KeySym key)
    {
        // XTest takes key codes, so the symbol is looked up in the server's keyboard map. The key
        // goes to whichever window has the input focus, not to one named here, and that is what
        // the focus test depends on.
        const KeyCode code = XKeysymToKeycode(m_x, key);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        // Without the flush the events could stay in this connection's buffer, since the tests
        // then wait on GLFW and GLib and not on it.
        XFlush(m_x);
    }
    size_t Count(const std::string& event) const { return static_cast<size_t>(std::count(events.begin(), events.end(), event)); }

    GLFWwindow* window = nullptr;
    Director* director = nullptr;
    FakeGLView* view = nullptr;
    Scene* scene = nullptr;
    FileUtils* files = nullptr;
    kxtest::TempDir tmp;
    std::string res;
    Site front{kxtest::kClientAddress};
    Site other{kxtest::kServerAddress};
    tWebKitGtkOptions options;
    CountingBackend* backend = nullptr; // the latest
    std::deque<std::string> chooserAnswers;
    int chooserCalls = 0;
    std::vector<std::string> events;
    // Lets the test bodies, which are derived classes, reach the private connection. It may be
    // bound before m_x is initialised because nothing reads through it until SetUp has opened the
    // display.
    Display*& xDisplay = m_x;

private:
    Display* m_x = nullptr;
    std::vector<WebView*> m_webs;
    WebViewBackendFactory m_previousFactory;
    std::string m_root;
    std::vector<std::string> m_paths;
};

TEST_F(WebKitViews, CommandsArriveByteIdenticalAndOnlyFromTheFrontEnd)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(LoadFront(web, front));
    // The ampersands and %20 show that nothing is decoded on the way: the escape must arrive as
    // three characters, not as a blank.
    const std::string command = "velmora://server=127.0.0.1&port=9&a=%20b";
    front.Command("post('" + command + "')");
    ASSERT_TRUE(WaitFor([&] { return HasEvent("js " + command); }));

    // The same page from the second origin: its commands go nowhere.
    web->loadURL(other.server.Url("/ui.html"));
    ASSERT_TRUE(WaitFor([&] { return other.Reports("loaded").size() == 1 && HasEvent("finish " + other.server.Url("/ui.html")); }));
    other.Command("post('velmora://quit')");
    const std::string dropped = "WebView: dropped a script message from http://" + std::string(kxtest::kServerAddress) + ":" +
                                std::to_string(other.server.port()) + ", which is not a front-end page";
    // Waiting for the log line proves that the message reached the client and was turned away.
    // Without it, the check that no event came could pass merely because it was made too early.
    ASSERT_TRUE(WaitFor([&] { return CountExactLines(dropped) == 1; }));
    EXPECT_FALSE(HasEvent("js velmora://quit"));
}

TEST_F(WebKitViews, TheClientsSchemeIsRefusedAndThePageStays)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(LoadFront(web, front));
    // Drops the finish of the first load, so the comparison at the end covers just what the
    // refused attempts caused.
    events.clear();
    testing::internal::CaptureStderr();
    // Three ways to the scheme follow: a script changing the location, a click on a link, and a
    // button opening a new window. Each has to be refused and logged once, hence the 3 below.
    front.Command("location.href = 'velmora://x'");
    front.Command("document.getElementById('l').click()");
    // A script the client runs counts as the user's gesture, which a new window needs.
    web->evaluateJS("document.getElementById('b').click()");
    // The outcomes are kept in variables and asserted later, because a failed assertion returns at
    // once and would leave stderr captured.
    const bool refused = WaitFor([&] { return CountExactLines("Attempt to use velmora:// protocol") == 3; });
    // A message sent from the page afterwards shows that it is still loaded and may still send
    // commands.
    front.Command("post('velmora://after')");
    const bool after = WaitFor([&] { return HasEvent("js velmora://after"); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(after);
    // The lines are counted in the captured stderr as well, since the notice has to appear there
    // and not only in the log the helper reads.
    size_t lines = 0;
    for (size_t at = err.find("Attempt to use velmora:// protocol\n"); at != std::string::npos;
         at = err.find("Attempt to use velmora:// protocol\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(events, Strings{"js velmora://after"}) << "no failure, and the page was not left";
    EXPECT_EQ(front.Reports("loaded").size(), 1u);
}

TEST_F(WebKitViews, FailuresAndTheirCodes)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);

    uint16_t closedPort = 0;
    // Listening and closing again yields a port number on which nothing listens, so the connection
    // is refused.
    const int listener = kxtest::ListenTcp(kxtest::kClientAddress, &closedPort);
    ASSERT_GE(listener, 0);
    ::close(listener);
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    web->loadURL(refused);
    ASSERT_TRUE(WaitFor([&] { return HasEvent("fail 1004 " + refused); }));
    // The engine's finish after the failure never comes through: the next event is the
    // next page's.
    ASSERT_TRUE(LoadFront(web, front));
    // The complete list is compared: a late finish for the refused address would stand between the
    // two and fail the test.
    EXPECT_EQ(events, (Strings{"fail 1004 " + refused, "finish " + front.server.Url("/ui.html")}));

    events.clear();
    kxtest::HttpTestServer tls(true);
    ASSERT_TRUE(tls.ok());
    // The server would answer with a good page, so the failure can only come from the TLS
    // connection.
    tls.SetDefault(kxtest::HttpReply::Status(200, "<html></html>"));
    web->loadURL(tls.Url("/ui.html"));
    ASSERT_TRUE(WaitFor([&] { return HasEvent("fail 1202 " + tls.Url("/ui.html")); }));

    events.clear();
    web->loadFile("missing.html?x=1");
    // The query is cut off and the name resolved under the resource folder, so the failure names
    // the plain file path.
    ASSERT_TRUE(WaitFor([&] { return HasEvent("fail 1100 file://" + res + "missing.html"); }));

    // A load replaced before it answers reports nothing.
    events.clear();
    web->loadURL(front.server.Url("/slow"));
    // Makes sure that the request has reached the server, so the next load replaces one that is
    // really under way.
    ASSERT_TRUE(front.server.WaitForRequests(front.server.RequestCount() + 1));
    ASSERT_TRUE(LoadFront(web, front));
    EXPECT_EQ(events, Strings{"finish " + front.server.Url("/ui.html")});

    // A clean-cache load that takes too long is stopped and called a time-out.
    events.clear();
    web->loadURL(front.server.Url("/stall"), true);
    ASSERT_TRUE(WaitFor([&] { return HasEvent("fail 1001 " + front.server.Url("/stall")); }));
    // Stopping the load must not add a second failure of its own.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(WebKitViews, FilesAndScripts)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    web->loadFile("p.html?x=1");
    // Nothing follows the equals sign because the page was opened without its query. The command
    // arrives although no file address is among the trusted origins: a page from the resource
    // folder is accepted as well.
    ASSERT_TRUE(WaitFor([&] { return HasEvent("js velmora://resourcePage?search=") && HasEvent("finish file://" + res + "p.html"); }))
        << "the resource page, without the query, may send commands";

    ASSERT_TRUE(LoadFront(web, front));
    // The script carries an escaped quote and the line separator U+2028, which older JavaScript
    // did not allow inside a string literal. Both have to reach the page unharmed.
    web->evaluateJS("messageFromNative('{\"type\":\"fromNativeTest\",\"text\":\"it\\'s \\u2028 here\"}');");
    ASSERT_TRUE(WaitFor([&] { return !front.Reports("fromNative").empty(); }));
    const json got = json::parse(front.Reports("fromNative")[0].value("json", ""), nullptr, false);
    EXPECT_EQ(got.value("text", ""), "it's \u2028 here");
}

TEST_F(WebKitViews, ThePageCoversTheWindowHidingShowsGLAndShowingKeepsItsState)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    // As part of the scene, the view gets its frame when the director draws, so this must happen
    // before the page is expected to fill the window.
    scene->addChild(web);
    director->drawScene();
    ASSERT_TRUE(LoadFront(web, front));
    using namespace webviewtest;
    EXPECT_TRUE(WaitFor([&] { return WholeWindowIs(kPageRed, kPageGreen, kPageBlue); })) << "the page fills the window";

    web->setVisible(false);
    EXPECT_TRUE(WaitFor([&] {
        // Drawn anew on every poll, since a picture drawn while the page still covered the window
        // need not survive. 0.8, 0.1 and 0.6 of 255 are 204, 25.5 and 153.
        DrawGL(0.8f, 0.1f, 0.6f);
        return WholeWindowIs(204, 26, 153);
    })) << "hidden, the GL picture shows";

    // A property of the page's window object would be lost in a reload, so finding it again later
    // shows that hiding and showing kept the same page.
    front.Command("window.kept = 'yes'");
    web->setVisible(true);
    EXPECT_TRUE(WaitFor([&] { return WholeWindowIs(kPageRed, kPageGreen, kPageBlue); }));
    front.Command("report({type: 'state', kept: window.kept || 'no'})");
    ASSERT_TRUE(WaitFor([&] { return !front.Reports("state").empty(); }));
    EXPECT_EQ(front.Reports("state")[0].value("kept", ""), "yes");
    EXPECT_EQ(front.Reports("loaded").size(), 1u) << "not reloaded";
}

TEST_F(WebKitViews, OneFrameChangePerResize)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    scene->addChild(web);
    director->drawScene();
    ASSERT_TRUE(LoadFront(web, front));
    // The first layout sets the frame once, and loading a page adds nothing to it.
    EXPECT_EQ(backend->frames, 1);
    EXPECT_EQ(front.Reports("loaded").back().value("w", 0), kWidth);

    glfwSetWindowSize(window, 800, 500);
    // The window system applies the size in its own time, so the new size is awaited before the
    // client side is told of it.
    ASSERT_TRUE(WaitFor([&] {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        return w == 800 && h == 500;
    }));
    // What the window view does on a size change.
    view->setFrameSize(800, 500);
    view->setDesignResolutionSize(800, 500, ResolutionPolicy::EXACT_FIT);
    EventCustom resized("glview_window_resized");
    director->getEventDispatcher()->dispatchEvent(&resized);
    // The first draw after the event passes the new frame on. The second must find nothing
    // changed, so the count goes from 1 to 2 and stays there.
    director->drawScene();
    director->drawScene();
    EXPECT_EQ(backend->frames, 2);
    EXPECT_TRUE(WaitFor([&] {
        for (const json& size : front.Reports("size"))
            if (size.value("w", 0) == 800 && size.value("h", 0) == 500)
                return true;
        return false;
    })) << "the page is told its new size";
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Asks the X server for the size of the window holding the page, so the resize is checked
    // where it takes effect and not just in the forwarded call.
    ASSERT_TRUE(XGetGeometry(xDisplay, backend->real()->plugWindow(), &root, &x, &y, &w, &h, &border, &depth));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 500u);
}

TEST_F(WebKitViews, KeysReachThePageWithFocusAndTheGameWhenItIsHidden)
{
    // GLFW takes a plain function pointer, so the callback cannot capture the local list and
    // reaches it through this static pointer. It is reset at the end, before the list goes out of
    // scope.
    static std::vector<int>* s_keys = nullptr;
    std::vector<int> glfwKeys;
    s_keys = &glfwKeys;
    vlglfwSetKeyCallback(window, [](GLFWwindow*, int key, int, int action, int) {
        if (action == GLFW_PRESS && s_keys)
            s_keys->push_back(key);
    });
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    scene->addChild(web);
    director->drawScene();
    ASSERT_TRUE(LoadFront(web, front));
    glfwFocusWindow(window);
    ASSERT_TRUE(WaitFor([&] { return glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE; }));

    web->setFocus(true);
    // Focus changes arrive with a delay, and a key faked too early would go to the window that
    // still had the focus.
    ASSERT_TRUE(WaitFor([&] { return backend->real()->pageHasInputFocus(); }));
    Key(XK_a);
    ASSERT_TRUE(WaitFor([&] {
        for (const json& key : front.Reports("key"))
            if (key.value("key", "") == "a")
                return true;
        return false;
    })) << "the page takes the keys once it has focus";

    // The game window getting focus back, with the page shown and holding focus,
    // hands it to the page again.
    XSetInputFocus(xDisplay, glfwGetX11Window(window), RevertToParent, CurrentTime);
    XSync(xDisplay, False);
    // The page must be seen to lose the focus first. Otherwise the wait after the event could
    // succeed on the old state.
    ASSERT_TRUE(WaitFor([&] { return !backend->real()->pageHasInputFocus(); }));
    EventCustom focused("glview_window_focused");
    director->getEventDispatcher()->dispatchEvent(&focused);
    EXPECT_TRUE(WaitFor([&] { return backend->real()->pageHasInputFocus(); }));

    // As the scene hides it for a game: focus away, out of the scene.
    web->setFocus(false);
    web->removeFromParentAndCleanup(true);
    // Asserted without pumping: leaving the scene has to hide the page at once.
    ASSERT_FALSE(backend->real()->isShown());
    // Taken before the key is sent. Once the game window has received b, the same count shows that
    // the page did not get it too.
    const size_t pageKeys = front.Reports("key").size();
    Key(XK_b);
    EXPECT_TRUE(WaitFor([&] { return std::find(glfwKeys.begin(), glfwKeys.end(), GLFW_KEY_B) != glfwKeys.end(); }))
        << "the game window gets the keys";
    EXPECT_EQ(front.Reports("key").size(), pageKeys);
    vlglfwSetKeyCallback(window, nullptr);
    s_keys = nullptr;
}

TEST_F(WebKitViews, AWidgetDestroyedMidLoadHearsNothing)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    // The test's reference is the only one, as the scene's is in the client.
    PoolManager::getInstance()->getCurrentPool()->clear();
    ASSERT_TRUE(LoadFront(web, front));
    events.clear();
    // Counted before the load, so the wait below is for this very request.
    const size_t asked = front.server.RequestCount();
    web->loadURL(front.server.Url("/slow"));
    ASSERT_TRUE(front.server.WaitForRequests(asked + 1));
    // Has to come before the release, or TearDown would release the same view a second time.
    Forget(web);
    web->release();

    // A second view loads the same slow page; by its finish the first one's answer has
    // come and gone.
    WebView* second = Make();
    ASSERT_NE(second, nullptr);
    PoolManager::getInstance()->getCurrentPool()->clear();
    second->setOnDidFinishLoading([this](WebView*, const std::string& url) { events.push_back("second finish " + url); });
    second->loadURL(front.server.Url("/slow"));
    ASSERT_TRUE(WaitFor([&] { return HasEvent("second finish " + front.server.Url("/slow")); }));
    // The whole list is compared, so neither a finish nor a failure of the first view may have
    // slipped in.
    EXPECT_EQ(events, Strings{"second finish " + front.server.Url("/slow")});

    // Released from inside its own callback, while the engine's signal is still under way.
    second->setOnJSCallback([this](WebView* sender, const std::string& text) {
        events.push_back("js " + text);
        // The pool was cleared above, so this view's last reference goes here and it is destroyed
        // while its callback is still running. Nothing after the release may touch sender.
        Forget(sender);
        sender->release();
    });
    // Both messages come from one script, so the second is already on its way when the first
    // destroys the view.
    front.Command("post('velmora://bye'); post('velmora://never')");
    ASSERT_TRUE(WaitFor([&] { return HasEvent("js velmora://bye"); }));
    // Gives the second message the chance to arrive. Checking at once would prove nothing.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(Count("js velmora://bye"), 1u);
    EXPECT_FALSE(HasEvent("js velmora://never"));
}

TEST_F(WebKitViews, TheFileChooserTakesOnePicture)
{
    const std::string picture = tmp.path() + "/pic.png";
    const std::string other = tmp.path() + "/anim.gif";
    // The contents are no real images, and the file named .png is accepted all the same.
    std::ofstream(picture) << "png";
    std::ofstream(other) << "gif";
    // One answer per click, in this order: a picture that is taken, a gif that is refused, and no
    // choice at all.
    chooserAnswers = {picture, other, ""};
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(LoadFront(web, front));
    web->evaluateJS("document.getElementById('f').click()");
    ASSERT_TRUE(WaitFor([&] { return !front.Reports("file").empty(); }));
    EXPECT_EQ(front.Reports("file")[0].value("name", ""), "pic.png");

    web->evaluateJS("document.getElementById('f').click()");
    ASSERT_TRUE(WaitFor([&] { return chooserCalls == 2; }));
    web->evaluateJS("document.getElementById('f').click()");
    ASSERT_TRUE(WaitFor([&] { return chooserCalls == 3; }));
    // The input reports its changes by the same route as this message, so once it has arrived a
    // change from the earlier clicks should have been reported too.
    front.Command("report({type: 'sentinel'})");
    ASSERT_TRUE(WaitFor([&] { return !front.Reports("sentinel").empty(); }));
    EXPECT_EQ(front.Reports("file").size(), 1u) << "neither a gif nor nothing changes the input";
    // Just the gif is logged. Choosing nothing is not an error and leaves no line.
    EXPECT_EQ(CountLines("the chosen file is not a jpg, png or jpeg picture"), 1u);
}

TEST(WebKitGtkStart, NoDisplayMeansNoWebView)
{
    // This style runs the test binary afresh for the child and does not go on from a fork of this
    // process, where earlier cases may have started GTK and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 if Create returned null, 1 if it made a backend.
    // It leaves by _Exit, which skips exit handlers and static destructors, so nothing run at exit
    // can change the result.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            tWebKitGtkOptions options;
            options.parentWindow = 1;
            std::_Exit(CWebKitGtkBackend::Create(options) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
