// The web view widget and its rules, over the fake backend: the message filter, the
// client's scheme, the failure codes, the engine's finish after a failure, the frame
// rule, visibility in and out of the scene, clones, file loads, and the fake itself.
#include "InputTestSupport.h"

#include "cocos2d/base/EventCustom.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/ui/FakeWebViewBackend.h"
#include "cocos2d/ui/WebView.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "cocos2d/ui/WebViewLoadError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace cocos2d;
using namespace cocos2d::experimental::ui;
using eKind = tFakeWebViewCall::eKind;

// Make() trusts the origin of this address. Tests that need a message to pass the filter set it as
// the main frame address first.
const std::string kFront = "https://play.velmora.example/ui/index.html";

// Each test gets a temporary resource folder, a fake web engine and a log of callbacks kept as
// plain strings. A test usually makes a widget with Make(), takes its backend from fakes.latest(),
// plays the engine's part through that backend and compares Take() with what the widget should
// have reported.
class WebViews : public cocostest::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        files = FileUtils::getInstance();
        // FileUtils is shared by the whole process, so its root and search paths are saved before
        // they are changed, for TearDown to put back.
        m_root = files->getDefaultResourceRootPath();
        m_paths = files->getSearchPaths();
        // The trailing slash matters: the page names below and the paths expected of loadFile are
        // joined straight onto this string.
        res = tmp.path() + "/Resources/";
        ::mkdir(res.c_str(), 0700);
        // The stream is a temporary, closed at the end of the statement, so the page is fully on
        // disk before a test asks for it.
        std::ofstream(res + "p.html") << "<html></html>";
        std::ofstream(res + "nointernet.html") << "<html></html>";
        files->setDefaultResourceRootPath(res);
        files->setSearchPaths({});
    }
    void TearDown() override
    {
        files->setDefaultResourceRootPath(m_root);
        files->setSearchPaths(m_paths);
        SceneTest::TearDown();
    }

    // A web view that records its callbacks, trusting the front end's origin.
    WebView* Make(const std::string& tag = "wv")
    {
        // The widget comes back autoreleased, as cocos2d's create() functions do. A test that
        // clears the pool or takes the widget out of the scene retains it first.
        WebView* view = WebView::create();
        if (!view)
            return nullptr;
        view->setTrustedOrigins({kFront});
        Record(view, tag);
        return view;
    }
    void Record(WebView* view, const std::string& tag)
    {
        view->setOnDidFinishLoading([this, tag](WebView*, const std::string& url) { events.push_back(tag + " finish " + url); });
        view->setOnDidFailLoading([this, tag](WebView*, const std::string& url, int code) {
            events.push_back(tag + " fail " + std::to_string(code) + " " + url);
        });
        view->setOnJSCallback([this, tag](WebView*, const std::string& text) { events.push_back(tag + " js " + text); });
    }
    std::vector<std::string> Take()
    {
        // The swap leaves the log empty, so each expectation sees only what was reported since the
        // previous Take().
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    void ResizeWindow(float width, float height)
    {
        // Frame and design size get the same numbers, so EXACT_FIT scales by 1 and a 1280 by 720
        // window is also 1280 by 720 in scene units. The event goes last, when the view already
        // has its new size.
        view->setFrameSize(width, height);
        view->setDesignResolutionSize(width, height, ResolutionPolicy::EXACT_FIT);
        EventCustom resized("glview_window_resized");
        dispatcher->dispatchEvent(&resized);
    }

    // As a member it exists before SetUp and is destroyed only after TearDown has run. latest() is
    // the backend created last, so tests read it right after Make().
    FakeWebViewBackendFactory fakes;
    FileUtils* files = nullptr;
    kxtest::TempDir tmp;
    std::string res;
    std::vector<std::string> events;

private:
    std::string m_root;
    std::vector<std::string> m_paths;
};

using Strings = std::vector<std::string>;

TEST_F(WebViews, CreateNeedsAWebEngine)
{
    fakes.failCreation = true;
    EXPECT_EQ(WebView::create(), nullptr);
    // Counted while only one creation has failed; the failing call after the inner scope would log
    // again.
    EXPECT_EQ(CountLines("WebView: the web engine could not start"), 1u);
    {
        // failCreation is set on the outer factory alone, so this one succeeds. The null after the
        // scope shows that the failing factory is in charge again.
        FakeWebViewBackendFactory inner; // restores the outer factory when it goes
        EXPECT_NE(WebView::create(), nullptr);
    }
    EXPECT_EQ(WebView::create(), nullptr);
    // setBackendFactory returns the factory it replaces, which is kept so that it can be put back
    // at the end. Having no factory logs a different line from having one that fails.
    const WebViewBackendFactory outer = WebViewImpl::setBackendFactory(nullptr);
    EXPECT_EQ(WebView::create(), nullptr);
    EXPECT_EQ(CountLines("WebView: no web engine is installed"), 1u);
    WebViewImpl::setBackendFactory(outer);
}

TEST_F(WebViews, ScriptMessagesReachOnJsCallbackOnlyWhenTheyPass)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    struct Case {
        const char* name;
        std::string page;
        std::string channel;
        bool isString;
        std::string body;
        bool delivered;
        const char* logLine; // nullptr: no warning
    };
    // The %20 has to arrive as it stands: the filter passes the body on unchanged and leaves
    // decoding to whoever receives the command.
    const std::string command = "velmora://server=127.0.0.1&port=9&a=%20b";
    const Case cases[] = {
        {"a command with options", kFront, "velmora", true, command, true, nullptr},
        {"from the resource page", "file://" + res + "p.html", "velmora", true, "velmora://deviceInfo", true, nullptr},
        {"another channel", kFront, "other", true, command, false, nullptr},
        {"the channel in capitals", kFront, "VELMORA", true, command, false, nullptr},
        {"another origin", "https://evil.example/x?token=secret", "velmora", true, "velmora://quit", false,
         "WebView: dropped a script message from https://evil.example:443, which is not a front-end page"},
        {"a number", kFront, "velmora", false, "42", false, "WebView: dropped a script message that is not a string"},
        {"a NUL", kFront, "velmora", true, std::string("velmora://quit\0x", 16), false,
         "WebView: dropped a script message that holds a NUL"},
        {"not UTF-8", kFront, "velmora", true, "velmora://\xFF", false, "WebView: dropped a script message that is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->setMainFrameURI(c.page);
        fake->postScriptMessage(c.body, c.channel, c.isString);
        EXPECT_EQ(Take(), c.delivered ? Strings{"wv js " + c.body} : Strings{});
        if (c.logLine) {
            // Each warning text belongs to one row, so a count of 1 means that this row logged it,
            // and logged it once.
            EXPECT_EQ(CountExactLines(c.logLine), 1u);
        }
        // The word "quit" stands only in bodies of rows that are dropped, and "secret" only in the
        // untrusted page's query, so one hit would mean that private text reached the log.
        EXPECT_EQ(CountLines("quit"), 0u) << "a dropped body is never logged";
        EXPECT_EQ(CountLines("secret"), 0u) << "nor the page's path";
    }
}

TEST_F(WebViews, TheClientsSchemeIsRefusedAndNothingFails)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    fake->setMainFrameURI(kFront);
    struct Case {
        const char* url;
        bool newWindow;
        bool allowed;
    };
    // The scheme is matched whatever its case, and a request for a new window is refused like any
    // other. Trusted origins play no part here: other.example is not trusted, yet going there is
    // allowed.
    const Case cases[] = {
        {"velmora://quit", false, false},
        {"velmora://openURL?url=https%3A%2F%2Fx", true, false},
        {"VELMORA://quit", false, false},
        {"https://play.velmora.example/next", false, true},
        {"https://other.example/", true, true},
        {"file:///tmp/x.html", false, true},
    };
    for (const Case& c : cases) {
        // Capture starts and ends within each row because gtest holds one stderr capture at a
        // time. The whole output is compared, so a refusal must write exactly that line and an
        // allowed address nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(fake->requestNavigation(c.url, c.newWindow), c.allowed) << c.url;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.allowed ? "" : "Attempt to use velmora:// protocol\n") << c.url;
    }
    // The page stays, and asks for nothing else.
    EXPECT_EQ(Take(), Strings{});
    // Even the allowed new-window request leads to no load made by the widget itself.
    EXPECT_EQ(fake->callsOf(eKind::LOAD_URL).size(), 0u);
}

TEST_F(WebViews, FailureCodes)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    // With this quirk off the fake sends no finish after a failure, so each row tests only how an
    // error becomes a code.
    fake->quirks.finishAfterFailure = false;
    struct Case {
        const char* name;
        const char* domain;
        int code;
        int reported; // 0: nothing reported
    };
    // Domain and code count together: code 1 is 1100 in the GIO domain but 1003 in the resolver's,
    // and 7 is 1202 for TLS but the general code 1 for soup. A known domain is not enough either:
    // policy errors 101 and 102 have their own outcome, while 103 falls through to 1.
    // Cancellations and policy interruptions are not failures, so they report nothing.
    const Case cases[] = {
        {"connection refused", kGIOErrorDomain, 39, 1004},
        {"host not found", kGIOErrorDomain, 28, 1003},
        {"resolver: not found", kGResolverErrorDomain, 0, 1003},
        {"resolver: temporary failure", kGResolverErrorDomain, 1, 1003},
        {"timed out", kGIOErrorDomain, 24, 1001},
        {"network unreachable", kGIOErrorDomain, 38, 1009},
        {"host unreachable", kGIOErrorDomain, 37, 1009},
        {"bad certificate", kGTlsErrorDomain, 2, 1202},
        {"any TLS failure", kGTlsErrorDomain, 7, 1202},
        {"missing file", kGIOErrorDomain, 1, 1100},
        {"missing file, WebKit's word", kWebKitNetworkErrorDomain, 303, 1100},
        {"unknown scheme", kWebKitPolicyErrorDomain, 101, 1002},
        {"unknown protocol", kWebKitNetworkErrorDomain, 301, 1002},
        {"cancelled", kWebKitNetworkErrorDomain, 302, 0},
        {"cancelled, GIO's word", kGIOErrorDomain, 19, 0},
        {"interrupted by policy", kWebKitPolicyErrorDomain, 102, 0},
        {"anything else", "soup-http-error-quark", 7, 1},
        {"restricted port", kWebKitPolicyErrorDomain, 103, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts a new load, so that nothing remembered from the previous row's failure
        // can affect it.
        fake->startLoad("http://127.0.0.1:1/");
        fake->failLoad("http://127.0.0.1:1/", c.domain, c.code, "what the engine said");
        EXPECT_EQ(Take(), c.reported ? Strings{"wv fail " + std::to_string(c.reported) + " http://127.0.0.1:1/"} : Strings{});
        // Code 1 tells the game nothing about the cause, so the engine's domain, number and text
        // must be in the log.
        if (c.reported == 1) {
            EXPECT_EQ(CountExactLines(std::string("WebView: load failed: ") + c.domain + " " + std::to_string(c.code) +
                                      ": what the engine said"),
                      1u);
        }
    }
    // No failing address: nothing to report, whatever the code.
    fake->failLoad("", kGIOErrorDomain, 39, "refused");
    // The same error, 39 in the GIO domain, gave 1004 above; only the empty address silences it
    // here.
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(WebViews, TheFinishAfterAFailureIsNotAFinish)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    fake->startLoad(kFront);
    fake->finishLoad(kFront);
    EXPECT_EQ(Take(), Strings{"wv finish " + kFront});
    // A real finish also runs the script that suppresses the context menu. The count stays at 1
    // after the failed load below, which shows that the late finish is stopped before this step
    // too.
    EXPECT_EQ(fake->callsOf(eKind::EVALUATE_JS).size(), 1u);
    EXPECT_EQ(fake->callsOf(eKind::EVALUATE_JS)[0].text, WebViewImpl::kSuppressContextMenuScript);

    // As WebKitGTK does it: "load-failed", then FINISHED with the old page's address.
    fake->startLoad("http://127.0.0.1:1/");
    // finishAfterFailure keeps its default here, so this one call delivers the failure and then a
    // finish for kFront. If the widget let the second through, Take() would also hold "wv finish"
    // with the old page's address.
    fake->failLoad("http://127.0.0.1:1/", kGIOErrorDomain, 39);
    EXPECT_EQ(Take(), Strings{"wv fail 1004 http://127.0.0.1:1/"});
    EXPECT_EQ(fake->callsOf(eKind::EVALUATE_JS).size(), 1u) << "no context-menu script for a failed load";

    // The next load is judged on its own.
    fake->startLoad(kFront);
    // The mark left by a failure must be cleared when the next load starts, or this genuine finish
    // would be swallowed as well.
    fake->finishLoad(kFront);
    EXPECT_EQ(Take(), Strings{"wv finish " + kFront});
}

TEST_F(WebViews, ASupersededLoadReportsNothing)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    web->loadURL("http://127.0.0.1:1/slow");
    fake->startLoad("http://127.0.0.1:1/slow");
    web->loadURL(kFront);
    EXPECT_EQ(fake->queuedCount(), 2u) << "the cancellation and its finish come later, not inside loadURL";
    // The old load's cancellation and finish arrive after the second loadURL but before that load
    // starts, the moment when they could be mistaken for the new one's. Neither may show in the
    // log.
    fake->deliverQueued();
    fake->startLoad(kFront);
    fake->finishLoad(kFront);
    EXPECT_EQ(Take(), Strings{"wv finish " + kFront});
}

TEST_F(WebViews, CleanCacheLoadsSaySo)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    web->loadURL(kFront);
    web->loadURL(kFront, true);
    // The backend receives the clean-cache choice as the call's flag, which is false when the
    // argument is left out.
    const auto loads = fakes.latest()->callsOf(eKind::LOAD_URL);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_FALSE(loads[0].flag);
    EXPECT_TRUE(loads[1].flag);
}

TEST_F(WebViews, LoadFileResolvesTheNameWithoutItsQuery)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    struct Case {
        const char* name;
        std::string file;
        std::string loaded; // relative to the resource folder
    };
    // The name is cut at the first '?', so "p.html?x=1?y" loads p.html. Leading ".." parts are
    // dropped rather than followed: "../../etc/missing.html" becomes etc/missing.html inside the
    // resource folder. A file that does not exist is still passed on, so that the engine is the
    // one to report it missing.
    const Case cases[] = {
        {"a query", "p.html?x=1", "p.html"},
        {"a query holding '?'", "p.html?x=1?y", "p.html"},
        {"the failure page", "nointernet.html", "nointernet.html"},
        {"a missing page", "missing.html?x", "missing.html"},
        {"a missing page climbing out", "../../etc/missing.html", "etc/missing.html"},
        {"dot segments", "./sub//x.html", "sub/x.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that exactly one load can be expected every time.
        fakes.latest()->clearCalls();
        web->loadFile(c.file);
        const auto loads = fakes.latest()->callsOf(eKind::LOAD_FILE);
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].text, res + c.loaded);
    }
    fakes.latest()->clearCalls();
    // Nothing is left of this name once its query is cut, so no call of any kind may reach the
    // backend.
    web->loadFile("?x=1");
    EXPECT_TRUE(fakes.latest()->calls().empty());
}

TEST_F(WebViews, FrameRule)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    FakeWebViewBackend* fake = fakes.latest();
    // Position and size are deliberately unlike the window's, so a frame taken from the widget
    // would not pass for the right one.
    web->setPosition(300, 200);
    web->setContentSize(Size(10, 10));
    scene->addChild(web);
    director->drawScene();
    EXPECT_EQ(fake->frameChanges(), 1u);
    EXPECT_EQ(fake->frame(), Rect(0, 0, kWidth, kHeight)) << "the whole window, wherever the widget sits";

    director->drawScene();
    web->setPosition(10, 10); // dirty, but the window is the same size
    director->drawScene();
    // Still 1 after three draws: a dirty widget works out its frame again, but the backend hears
    // of it only when the result differs from the last one sent.
    EXPECT_EQ(fake->frameChanges(), 1u);

    ResizeWindow(1280, 720);
    director->drawScene();
    EXPECT_EQ(fake->frameChanges(), 2u);
    EXPECT_EQ(fake->frame(), Rect(0, 0, 1280, 720));
    director->drawScene();
    EXPECT_EQ(fake->frameChanges(), 2u);

    // The frame is the window divided by the content scale factor: 1280 / 2 = 640 and 720 / 2 =
    // 360. Moving the widget makes it dirty, so the next draw works the frame out again.
    director->setContentScaleFactor(2.0f);
    web->setPosition(11, 11);
    director->drawScene();
    EXPECT_EQ(fake->frameChanges(), 3u);
    EXPECT_EQ(fake->frame(), Rect(0, 0, 640, 360));
}

TEST_F(WebViews, ShowingNeedsTheRunningSceneHidingDoesNot)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    // Keeps the widget alive while it leaves the scene and comes back; the release at the end
    // balances it.
    web->retain();
    FakeWebViewBackend* fake = fakes.latest();
    // Reading also clears the recorded calls, so each expectation covers only the step just before
    // it.
    auto visibility = [&] {
        Strings out;
        for (const auto& call : fake->callsOf(eKind::SET_VISIBLE))
            out.push_back(call.flag ? "show" : "hide");
        fake->clearCalls();
        return out;
    };
    web->setVisible(true);
    EXPECT_EQ(visibility(), Strings{}) << "not in the scene";
    // Hiding is passed on at once, even outside the scene and for a view that was never shown.
    web->setVisible(false);
    EXPECT_EQ(visibility(), Strings{"hide"});
    scene->addChild(web);
    EXPECT_EQ(visibility(), Strings{}) << "entering invisible shows nothing";
    web->setVisible(true);
    EXPECT_EQ(visibility(), Strings{"show"});
    // Leaving the scene hides the native view but not the widget's own visible flag, which is why
    // adding it again shows the view without another setVisible.
    web->removeFromParentAndCleanup(true);
    EXPECT_EQ(visibility(), Strings{"hide"});
    scene->addChild(web);
    EXPECT_EQ(visibility(), Strings{"show"}) << "visible when it enters";
    web->setVisible(false);
    EXPECT_EQ(visibility(), Strings{"hide"});
    web->release();
}

TEST_F(WebViews, FocusAndBouncesGoToTheBackend)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    web->setFocus(true);
    EXPECT_TRUE(fakes.latest()->hasFocus());
    web->setFocus(false);
    EXPECT_FALSE(fakes.latest()->hasFocus());
    web->setBounces(true);
    EXPECT_TRUE(fakes.latest()->bounces());
    web->setScalesPageToFit(true);
}

TEST_F(WebViews, FocusStaysWithTheGameWhileItHoldsTheKeyboard)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set: the window library's lock needs an X server (scripts/test starts Xvfb)";
    const char* const noMappings[] = {nullptr};
    ASSERT_TRUE(vlglfwInit(noMappings));
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    // The lock stands for the game holding the keyboard, for instance in a text field. It must be
    // taken before focus is asked for.
    vlglfwLockFirstResponder(nullptr);
    web->setFocus(true);
    // No call at all is expected: the widget itself drops the request instead of leaving the
    // backend to refuse it.
    EXPECT_EQ(fakes.latest()->callsOf(eKind::SET_FOCUS).size(), 0u);
    web->setFocus(false); // giving the keyboard back is always fine
    EXPECT_EQ(fakes.latest()->callsOf(eKind::SET_FOCUS).size(), 1u);
    vlglfwUnlockFirstResponder(nullptr);
    web->setFocus(true);
    EXPECT_TRUE(fakes.latest()->hasFocus());
    vlglfwTerminate();
}

TEST_F(WebViews, ClonesShareTheViewAndCallbacksReachOnlyLiveWidgets)
{
    WebView* original = Make("original");
    ASSERT_NE(original, nullptr);
    // Both widgets are retained so that the pool can be cleared later. After that the test holds
    // the only references, and each release() really destroys its widget.
    original->retain();
    original->setPosition(5, 6);
    WebView* copy = original->clone();
    ASSERT_NE(copy, nullptr);
    copy->retain();
    EXPECT_EQ(copy->getImpl(), original->getImpl());
    EXPECT_EQ(copy->getPosition(), original->getPosition());
    EXPECT_EQ(fakes.createdCount(), 1u);
    FakeWebViewBackend* fake = fakes.latest();
    fake->setMainFrameURI(kFront);

    fake->postScriptMessage("velmora://a");
    // The clone's copied callback carries the tag "original" too, so a message delivered to both
    // widgets would show here as two entries.
    EXPECT_EQ(Take(), Strings{"original js velmora://a"});
    cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();

    original->release(); // the clone keeps the view
    EXPECT_EQ(fakes.liveCount(), 1u);
    fake->postScriptMessage("velmora://b");
    EXPECT_EQ(Take(), Strings{"original js velmora://b"}) << "the clone's copy of the callbacks";
    Record(copy, "copy");
    fake->postScriptMessage("velmora://c");
    EXPECT_EQ(Take(), Strings{"copy js velmora://c"});

    copy->release();
    EXPECT_EQ(fakes.liveCount(), 0u) << "the last widget takes the view with it";
}

TEST_F(WebViews, ACallbackMayDestroyTheWidget)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    web->retain();
    // Drops the pool's reference and leaves the one from retain(), so the release in the callback
    // is the last.
    cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();
    FakeWebViewBackend* fake = fakes.latest();
    fake->quirks.asyncDelivery = true;
    fake->setMainFrameURI(kFront);
    int calls = 0;
    // The count goes up before the release, because the release destroys the sender and with it
    // the stored callback that is running.
    web->setOnJSCallback([&](WebView* sender, const std::string&) {
        ++calls;
        sender->release(); // the last reference, from inside the callback
    });
    fake->postScriptMessage("velmora://one");
    fake->postScriptMessage("velmora://two");
    fake->failLoad(kFront, kGIOErrorDomain, 39);
    // At least three events are queued, but the first destroys the widget and its backend, so
    // delivery has to notice this and stop at 1. From here on fake points to a destroyed object;
    // only calls and the factory may be read.
    EXPECT_EQ(fake->deliverQueued(), 1u) << "the backend went with the widget; nothing after";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fakes.liveCount(), 0u);
}

TEST_F(WebViews, ShouldStartLoadingIsStoredNotAsked)
{
    WebView* web = Make();
    ASSERT_NE(web, nullptr);
    int asked = 0;
    // It answers false, so if the widget did ask it, the navigation below would be refused as well
    // as counted.
    web->setOnShouldStartLoading([&](WebView*, const std::string&) {
        ++asked;
        return false;
    });
    EXPECT_TRUE(static_cast<bool>(web->getOnShouldStartLoading()));
    EXPECT_TRUE(fakes.latest()->requestNavigation("https://play.velmora.example/x"));
    EXPECT_EQ(asked, 0);
}

// --- The fake ---------------------------------------------------------------------------

TEST(FakeWebView, DecodesMessageFromNative)
{
    struct Case {
        std::string script;
        std::optional<std::string> json;
    };
    const Case cases[] = {
        {"messageFromNative('{\"type\":\"webviewShown\"}');", std::string("{\"type\":\"webviewShown\"}")},
        {"messageFromNative('{\"t\":\"it\\'s\"}');", std::string("{\"t\":\"it's\"}")},
        {"messageFromNative('{\"p\":\"C:\\\\\\\\x\"}');", std::string("{\"p\":\"C:\\\\x\"}")},
        {"messageFromNative('a\\nb\\rc');", std::string("a\nb\rc")},
        {"messageFromNative('\\u2028\\u2029');", std::string("\xE2\x80\xA8\xE2\x80\xA9")},
        {"messageFromNative('');", std::string()},
        {"messageFromNative('\xE2\x80\xA8');", std::nullopt},
        {"messageFromNative('it's');", std::nullopt},
        {"messageFromNative('a\\tb');", std::nullopt},
        {"messageFromNative('\\u2027');", std::nullopt},
        {"messageFromNative('x\\');", std::nullopt},
        {"messageFromNative(\"x\");", std::nullopt},
        {"alert('x');", std::nullopt},
        {"messageFromNative('x')", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FakeWebViewBackend::DecodeMessageFromNative(c.script), c.json) << c.script;
}

TEST(FakeWebView, QuirksAndThePageRule)
{
    FakeWebViewBackend fake;
    // Writes down every event in order as text, except navigation requests, which it just allows.
    struct Listener : IWebViewBackendListener {
        std::vector<std::string> seen;
        void onScriptMessage(const tWebViewScriptMessage& m) override { seen.push_back("message " + m.body); }
        bool onNavigationRequest(const std::string&, bool) override { return true; }
        void onLoadStarted(const std::string& url) override { seen.push_back("started " + url); }
        void onLoadFinished(const std::string& url) override { seen.push_back("finished " + url); }
        void onLoadFailed(const tWebViewLoadError& e) override { seen.push_back("failed " + e.failingURI); }
    } listener;
    fake.setListener(&listener);

    // A script sent before setPageReady(true) goes to lostScripts() and never becomes a page
    // message, which is why the counts below are one lost and one received.
    fake.quirks.scriptsLostBeforePageReady = true;
    fake.evaluateJS("messageFromNative('{\"type\":\"early\"}');");
    fake.setPageReady(true);
    // The rule plays the page's own script: it runs for a decoded message and may answer through
    // the backend it is given.
    fake.pageRule = [](const nlohmann::json& message, FakeWebViewBackend& page) {
        if (message.value("type", "") == "webviewShown")
            page.postScriptMessage("velmora://deviceInfo");
    };
    fake.evaluateJS("messageFromNative('{\"type\":\"webviewShown\"}');");
    EXPECT_EQ(fake.lostScripts().size(), 1u);
    ASSERT_EQ(fake.pageMessagesJSON().size(), 1u);
    EXPECT_EQ(fake.pageMessagesJSON()[0]["type"], "webviewShown");
    // asyncDelivery is still off at this point, so an answer posted from inside the rule is queued
    // in any case.
    EXPECT_TRUE(listener.seen.empty()) << "the page's answer waits for the next delivery";
    EXPECT_EQ(fake.deliverQueued(), 1u);
    EXPECT_EQ(listener.seen, Strings{"message velmora://deviceInfo"});

    listener.seen.clear();
    fake.quirks.asyncDelivery = true;
    fake.setMainFrameURI("https://a.example/");
    fake.startLoad("https://b.example/");
    fake.failLoad("https://b.example/", kGIOErrorDomain, 39);
    EXPECT_TRUE(listener.seen.empty());
    fake.deliverQueued();
    // Two calls give three events, in the engine's order. The last names a.example because the
    // failed load never replaced the page in the main frame.
    EXPECT_EQ(listener.seen, (Strings{"started https://b.example/", "failed https://b.example/", "finished https://a.example/"}));
}

} // namespace
