// A web view backend without a web engine, for tests: it records every call the
// implementation makes, in order, and lets the test play the page and the engine:
// script messages on any channel and from any page, navigation requests, load starts,
// finishes and failures, and the engine's quirks (each can be switched off):
// - finishAfterFailure: a failed load is followed by a "finished" for the old page;
// - supersededLoadReportsCancel: a load that replaces one still under way makes the old
//   one fail as cancelled (then finish, with the quirk above);
// - asyncDelivery: reports wait for deliverQueued() instead of arriving at once, as they
//   wait for the next pollEvents with a real engine;
// - scriptsLostBeforePageReady: scripts run before setPageReady(true) reach no page.
// Reports the test scripts from inside a call of the implementation (a page rule
// answering a message, say) always wait for deliverQueued(), as a real engine's would.
//
// Scripts of the form messageFromNative('...') are decoded back into the JSON text the
// page's function would receive; an optional page rule reacts to each, so that scene
// tests can run without WebKit. Cocos thread only.
#pragma once

#include "cocos2d/ui/WebViewBackend.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cocos2d {
namespace experimental {
namespace ui {

struct tFakeWebViewCall {
    enum class eKind { LOAD_URL, LOAD_FILE, LOAD_HTML, EVALUATE_JS, SET_VISIBLE, SET_FOCUS, SET_BOUNCES, SET_FRAME };
    eKind kind;
    std::string text;  // the URL, path, HTML or script
    std::string extra; // the base URL of LOAD_HTML
    bool flag = false; // clean cache, visible, focus or bounces
    Rect frame;
};

class FakeWebViewBackend : public IWebViewBackend {
public:
    struct tQuirks {
        bool finishAfterFailure = true;
        bool supersededLoadReportsCancel = true;
        bool asyncDelivery = false;
        bool scriptsLostBeforePageReady = false;
    };

    FakeWebViewBackend();
    ~FakeWebViewBackend() override;

    // The JSON text inside "messageFromNative('...');", unescaped; nothing when the script
    // has another form or an escape the sender never writes.
    static std::optional<std::string> DecodeMessageFromNative(const std::string& script);

    // --- What the implementation did ------------------------------------------------------
    const std::vector<tFakeWebViewCall>& calls() const { return m_calls; }
    std::vector<tFakeWebViewCall> callsOf(tFakeWebViewCall::eKind kind) const;
    void clearCalls() { m_calls.clear(); }
    // The page's messageFromNative texts that reached the page, in order, and parsed
    // (a text that does not parse gives a discarded value).
    const std::vector<std::string>& pageMessages() const { return m_pageMessages; }
    std::vector<nlohmann::json> pageMessagesJSON() const;
    // Scripts that ran before the page was ready, with the quirk on.
    const std::vector<std::string>& lostScripts() const { return m_lostScripts; }
    bool isVisible() const { return m_visible; }
    bool hasFocus() const { return m_focus; }
    bool bounces() const { return m_bounces; }
    const Rect& frame() const { return m_frame; }
    size_t frameChanges() const;

    // --- Playing the page and the engine -------------------------------------------------
    tQuirks quirks;
    // What the main frame shows; a committed load sets it too.
    void setMainFrameURI(const std::string& uri) { m_mainFrameURI = uri; }
    const std::string& mainFrameURI() const { return m_mainFrameURI; }
    void setPageReady(bool ready) { m_pageReady = ready; }
    // Called for every message that reaches the page; it may script further reports.
    std::function<void(const nlohmann::json& message, FakeWebViewBackend& page)> pageRule;

    void postScriptMessage(const std::string& body, const std::string& channel = "velmora", bool isString = true);
    // The listener's answer: false when the navigation was refused (or nothing listens).
    bool requestNavigation(const std::string& url, bool newWindow = false);
    void startLoad(const std::string& url);
    // The main frame now shows url.
    void commitLoad(const std::string& url);
    // Commits url when it is not yet the main frame's, then reports the finish.
    void finishLoad(const std::string& url);
    void failLoad(const tWebViewLoadError& error);
    void failLoad(const std::string& failingURI, const std::string& domain, int code,
                  const std::string& message = std::string());
    // Delivers the reports that wait; returns how many went.
    size_t deliverQueued();
    size_t queuedCount() const { return m_queue.size(); }

    // IWebViewBackend
    void setListener(IWebViewBackendListener* listener) override { m_listener = listener; }
    void loadURL(const std::string& url, bool cleanCachedData) override;
    void loadFile(const std::string& fullPath) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    void evaluateJS(const std::string& script) override;
    void setVisible(bool visible) override;
    void setFocus(bool focus) override;
    void setBounces(bool bounces) override;
    void setFrame(const Rect& frame) override;

    // Set by the factory: called as the backend is destroyed.
    std::function<void(FakeWebViewBackend*)> onDestroyed;

private:
    // Runs the report now, or queues it (asynchronous delivery, or inside a call).
    void report(std::function<void()> deliver);
    // A new load: the one under way, if any, is superseded.
    void beginLoad();
    // Stops short when this backend was destroyed by the listener it called.
    bool alive() const { return *m_alive; }

    IWebViewBackendListener* m_listener = nullptr;
    std::vector<tFakeWebViewCall> m_calls;
    std::vector<std::string> m_pageMessages;
    std::vector<std::string> m_lostScripts;
    std::deque<std::function<void()>> m_queue;
    std::shared_ptr<bool> m_alive;
    int m_callDepth = 0;
    bool m_loading = false;
    std::string m_loadingURI;
    std::string m_mainFrameURI;
    bool m_pageReady = false;
    bool m_visible = false;
    bool m_focus = false;
    bool m_bounces = false;
    Rect m_frame;
};

// Installs itself as the web view's backend factory for its lifetime (the previous one
// comes back after it) and keeps track of the fakes it made.
class FakeWebViewBackendFactory {
public:
    FakeWebViewBackendFactory();
    ~FakeWebViewBackendFactory();
    FakeWebViewBackendFactory(const FakeWebViewBackendFactory&) = delete;
    FakeWebViewBackendFactory& operator=(const FakeWebViewBackendFactory&) = delete;

    // The newest fake still alive, or null.
    FakeWebViewBackend* latest() const;
    size_t liveCount() const;
    size_t createdCount() const;
    // Made before each new fake is handed out (set quirks, page rules, ...).
    std::function<void(FakeWebViewBackend&)> onCreate;
    // The factory makes nothing, as when no display can be opened.
    bool failCreation = false;

private:
    struct tState;
    std::shared_ptr<tState> m_state;
    WebViewBackendFactory m_previous;
};

} // namespace ui
} // namespace experimental
} // namespace cocos2d
