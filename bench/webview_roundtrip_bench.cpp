// The front end's round trip as the user feels it: the client runs the page's
// messageFromNative (evaluateJS), the page answers with a command (postMessage), and the
// command reaches onJsCallback, which sends the next one. p50/p99 in milliseconds over
// the run loop the client runs while the web view shows (a pass, then a sleep to the
// 16 ms frame interval), in the desktop window view with the web view installed as
// start-up installs it:
// - with GLib's events ending the sleep (CGLibRunLoopWaiter), as the client runs;
// - with the plain sleep, which leaves one pump a frame;
// and WebKitGTK itself, its main context pumped without pause: the library's own cost.
//
// Runs on an Xvfb of its own.
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/desktop/GLViewImpl.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/platform/linux/GLibMainContext.h"
#include "cocos2d/platform/linux/WebKitGtkBackend.h"
#include "cocos2d/platform/linux/WebKitGtkWindowView.h"
#include "cocos2d/ui/WebView.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "support/HttpTestServer.h"
#include "support/PrivateXServer.h"
#include "support/WebViewTestPage.h"

#include <benchmark/benchmark.h>
#include <glib.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib's macro would hide HttpReply::Status.
#undef Status

namespace {

using namespace cocos2d;
using namespace cocos2d::experimental::ui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmUp = 10;
constexpr int kRoundTrips = 200;

// What every case shares: the X server and the front end's site. Each case makes its
// own window (the window view ends the window library with itself).
struct Shared {
    bool display = false;
    kxtest::HttpTestServer site;
    Shared()
    {
        display = kxtest::UsePrivateXServer();
        kxtest::HttpReply page;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
        page.body = webviewtest::kFrontEndPage;
        site.SetHandler([page](const kxtest::HttpRequest& request) {
            const std::string path = request.target.substr(0, request.target.find('?'));
            if (path == "/ui.html")
                return page;
            return kxtest::HttpReply::Status(204);
        });
    }
};

Shared& Setup()
{
    static Shared shared;
    return shared;
}

std::string Echo(int n) { return "messageFromNative('{\"type\":\"echo\",\"n\":" + std::to_string(n) + "}');"; }

// The number in "velmora://echo?n=<n>", or -1.
int EchoNumber(const std::string& command)
{
    static const std::string kHead = "velmora://echo?n=";
    if (command.compare(0, kHead.size(), kHead) != 0)
        return -1;
    return std::atoi(command.c_str() + kHead.size());
}

void Report(benchmark::State& state, std::vector<double> ms)
{
    if (ms.empty()) {
        state.SkipWithError("no round trips completed");
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
    state.counters["round_trips"] = static_cast<double>(ms.size());
}

// The client's own loop: Application::run with the web view showing. A waiter given
// replaces the one the web view installs.
class RoundTripApp : public Application {
public:
    explicit RoundTripApp(IRunLoopWaiter* waiter) : m_waiter(waiter) {}
    std::vector<double> samples;
    bool failed = false;

    bool applicationDidFinishLaunching() override
    {
        Shared& shared = Setup();
        Director* director = Director::getInstance();
        m_view = GLViewImpl::createWithRect("Velmora", Rect(0, 0, kWidth, kHeight), 1.0f, true);
        if (!m_view)
            return false;
        director->setOpenGLView(m_view);
        InstallWebKitGtkInWindowView(*m_view, *this);
        if (m_waiter)
            setRunLoopWaiter(m_waiter);
        Scene* scene = Scene::create();
        director->runWithScene(scene);
        director->setAnimationInterval(1.0 / 60.0);
        director->startAnimation();
        m_web = WebView::create();
        if (!m_web)
            return false;
        m_web->retain();
        m_web->setTrustedOrigins({shared.site.Url("/ui.html")});
        m_web->setOnDidFinishLoading([this](WebView*, const std::string&) { send(0); });
        m_web->setOnDidFailLoading([this](WebView*, const std::string&, int) {
            failed = true;
            close();
        });
        m_web->setOnJSCallback([this](WebView*, const std::string& command) { answered(EchoNumber(command)); });
        scene->addChild(m_web);
        m_web->loadURL(shared.site.Url("/ui.html"));
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    ~RoundTripApp() override
    {
        if (m_web)
            m_web->release();
    }

private:
    // The web view goes before the window it lives in.
    void close()
    {
        if (m_web) {
            m_web->removeFromParent();
            m_web->release();
            m_web = nullptr;
        }
        glfwSetWindowShouldClose(m_view->getWindow(), GLFW_TRUE);
    }
    void send(int n)
    {
        m_next = n;
        m_sent = Clock::now();
        m_web->evaluateJS(Echo(n));
    }
    void answered(int n)
    {
        if (n != m_next)
            return;
        if (n >= kWarmUp)
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_sent).count());
        if (n + 1 < kWarmUp + kRoundTrips)
            send(n + 1);
        else
            close();
    }

    IRunLoopWaiter* m_waiter = nullptr;
    GLViewImpl* m_view = nullptr;
    WebView* m_web = nullptr;
    int m_next = -1;
    Clock::time_point m_sent;
};

void RunLoopRoundTrips(benchmark::State& state, IRunLoopWaiter* waiter)
{
    if (!Setup().display) {
        state.SkipWithError("no X display and no Xvfb to start");
        return;
    }
    MarkAsCocosThread();
    std::vector<double> samples;
    uint64_t glibWakes = 0;
    for (auto _ : state) {
        RoundTripApp app(waiter);
        const int result = app.run();
        if (result != 0 || app.failed) {
            state.SkipWithError("no window view, or the page did not load");
            return;
        }
        samples = app.samples;
        if (auto* glib = dynamic_cast<CGLibRunLoopWaiter*>(app.getRunLoopWaiter()))
            glibWakes = glib->glibWakes();
        Director::ClearAndReset();
    }
    Report(state, samples);
    if (!waiter)
        state.counters["glib_wakes"] = static_cast<double>(glibWakes);
}

void BM_RunLoopWithGLibWakes(benchmark::State& state) { RunLoopRoundTrips(state, nullptr); }
BENCHMARK(BM_RunLoopWithGLibWakes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RunLoopOnePumpAFrame(benchmark::State& state)
{
    CRunLoopWaiter waiter;
    RunLoopRoundTrips(state, &waiter);
}
BENCHMARK(BM_RunLoopOnePumpAFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// WebKitGTK alone: the backend and GLib's blocking iteration, nothing between.
void BM_BareWebKitPumpedWithoutPause(benchmark::State& state)
{
    Shared& shared = Setup();
    const char* const noMappings[] = {nullptr};
    if (!shared.display || !vlglfwInit(noMappings)) {
        state.SkipWithError("no X display and no Xvfb to start");
        return;
    }
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "web view round trip", nullptr, nullptr);
    tWebKitGtkOptions options;
    options.parentWindow = window ? glfwGetX11Window(window) : 0;
    std::unique_ptr<CWebKitGtkBackend> backend = CWebKitGtkBackend::Create(options);
    if (!backend) {
        state.SkipWithError("WebKitGTK did not start");
        if (window)
            vlglfwDestroyWindow(window);
        vlglfwTerminate();
        return;
    }
    struct Listener : IWebViewBackendListener {
        CWebKitGtkBackend* backend = nullptr;
        std::vector<double> samples;
        int next = -1;
        bool done = false;
        Clock::time_point sent;
        void send(int n)
        {
            next = n;
            sent = Clock::now();
            backend->evaluateJS(Echo(n));
        }
        void onScriptMessage(const tWebViewScriptMessage& message) override
        {
            const int n = EchoNumber(message.body);
            if (n != next)
                return;
            if (n >= kWarmUp)
                samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            if (n + 1 < kWarmUp + kRoundTrips)
                send(n + 1);
            else
                done = true;
        }
        bool onNavigationRequest(const std::string&, bool) override { return true; }
        void onLoadStarted(const std::string&) override {}
        void onLoadFinished(const std::string&) override
        {
            if (next < 0)
                send(0);
        }
        void onLoadFailed(const tWebViewLoadError&) override { done = true; }
    } listener;
    listener.backend = backend.get();
    backend->setListener(&listener);
    backend->setFrame(Rect(0, 0, kWidth, kHeight));
    backend->setVisible(true);
    // Bounds each blocking iteration, should the page never answer.
    const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    for (auto _ : state) {
        backend->loadURL(shared.site.Url("/ui.html"), false);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!listener.done && Clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    Report(state, listener.samples);
    backend.reset();
    vlglfwDestroyWindow(window);
    vlglfwTerminate();
}
BENCHMARK(BM_BareWebKitPumpedWithoutPause)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
