/*
 * Stands in for a web engine behind IWebViewBackend. Calls from the implementation are appended to
 * a log and update plain state, while the test's calls change the load state and send their
 * reports through one gate, which runs the listener call at once or queues it. A depth counter
 * closes that gate while a load call or a page rule is running, so reports made there wait until
 * deliverQueued is called. The factory at the end installs a maker of such fakes and tracks the
 * living ones through state that each fake references only weakly.
 */
#include "cocos2d/ui/FakeWebViewBackend.h"

#include "cocos2d/ui/WebViewImpl.h"
#include "cocos2d/ui/WebViewLoadError.h"

#include <algorithm>

namespace cocos2d {
namespace experimental {
namespace ui {

using eKind = tFakeWebViewCall::eKind;

FakeWebViewBackend::FakeWebViewBackend() : m_alive(std::make_shared<bool>(true)) {}

// The flag falls before the callback runs, and deliverQueued holds its own reference to it, so a
// delivery loop further up the stack can tell that this object is gone.
FakeWebViewBackend::~FakeWebViewBackend()
{
    *m_alive = false;
    if (onDestroyed)
        onDestroyed(this);
}

std::optional<std::string> FakeWebViewBackend::DecodeMessageFromNative(const std::string& script)
{
    static const std::string kHead = "messageFromNative('";
    static const std::string kTail = "');";
    // The length check keeps head and tail from sharing characters: they take 19 and 3, so the
    // shortest accepted script has 22 and decodes to an empty message.
    if (script.size() < kHead.size() + kTail.size() || script.compare(0, kHead.size(), kHead) != 0 ||
        script.compare(script.size() - kTail.size(), kTail.size(), kTail) != 0)
        return std::nullopt;
    const std::string_view body(script.data() + kHead.size(), script.size() - kHead.size() - kTail.size());
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // The sender escapes these; bare, they would end the string (or, for the line
        // separators, did in older engines).
        if (c == '\'' || c == '\n' || c == '\r' || body.substr(i, 3) == "\xE2\x80\xA8" || body.substr(i, 3) == "\xE2\x80\xA9")
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A body that ends in a lone backslash has nothing left to escape, so the whole script is
        // refused.
        if (++i >= body.size())
            return std::nullopt;
        switch (body[i]) {
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'u':
            if (body.substr(i, 5) == "u2028") {
                out += "\xE2\x80\xA8";
            } else if (body.substr(i, 5) == "u2029") {
                out += "\xE2\x80\xA9";
            } else {
                return std::nullopt;
            }
            // Steps onto the last digit, and the loop's own increment then leaves the escape: with
            // the u at index 1, i becomes 5 and the next character read is at 6.
            i += 4;
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::vector<tFakeWebViewCall> FakeWebViewBackend::callsOf(eKind kind) const
{
    std::vector<tFakeWebViewCall> out;
    for (const tFakeWebViewCall& call : m_calls)
        if (call.kind == kind)
            out.push_back(call);
    return out;
}

// Each text gives one entry, parsable or not, so an index here matches the same index in
// pageMessages.
std::vector<nlohmann::json> FakeWebViewBackend::pageMessagesJSON() const
{
    std::vector<nlohmann::json> out;
    for (const std::string& text : m_pageMessages)
        out.push_back(nlohmann::json::parse(text, nullptr, false));
    return out;
}

// Counts calls, not differences: setting the same frame twice counts as two.
size_t FakeWebViewBackend::frameChanges() const { return callsOf(eKind::SET_FRAME).size(); }

// The closure may run long after the caller has returned, so whatever it needs besides this must
// be captured by value.
void FakeWebViewBackend::report(std::function<void()> deliver)
{
    if (quirks.asyncDelivery || m_callDepth > 0) {
        m_queue.push_back(std::move(deliver));
        return;
    }
    deliver();
}

size_t FakeWebViewBackend::deliverQueued()
{
    // Copies the pointer, not the flag: it stays readable after a report has destroyed this
    // object, and the loop tests it before touching m_queue.
    const std::shared_ptr<bool> alive = m_alive;
    size_t delivered = 0;
    // Only what waits now: reports queued while these run wait for the next call.
    size_t count = m_queue.size();
    // The emptiness test covers a report that itself calls deliverQueued. With three waiting, the
    // first may deliver the other two that way; the inner call returns 2, and this one finds the
    // queue empty and returns 1.
    while (*alive && count-- > 0 && !m_queue.empty()) {
        // Taken out of the queue before it runs, so that the closure outlives the queue if the
        // backend is destroyed, and a nested deliverQueued cannot run it again.
        std::function<void()> next = std::move(m_queue.front());
        m_queue.pop_front();
        ++delivered;
        next(); // may destroy this backend
    }
    return delivered;
}

void FakeWebViewBackend::postScriptMessage(const std::string& body, const std::string& channel, bool isString)
{
    // Filled in now rather than on delivery, so a queued message keeps the URI of the page that
    // posted it even when another page is committed meanwhile.
    tWebViewScriptMessage message;
    message.channel = channel;
    message.isString = isString;
    message.body = body;
    message.mainFrameURI = m_mainFrameURI;
    report([this, message] {
        if (m_listener)
            m_listener->onScriptMessage(message);
    });
}

// Bypasses the queue even with asyncDelivery on, because the caller needs the listener's answer as
// the return value.
bool FakeWebViewBackend::requestNavigation(const std::string& url, bool newWindow)
{
    return m_listener && m_listener->onNavigationRequest(url, newWindow);
}

void FakeWebViewBackend::startLoad(const std::string& url)
{
    // The state changes at once even if the report waits. Only this marks a load as under way;
    // loadURL, loadFile and loadHTMLString do not, so a load can be superseded only after the test
    // has started it here.
    m_loading = true;
    m_loadingURI = url;
    report([this, url] {
        if (m_listener)
            m_listener->onLoadStarted(url);
    });
}

void FakeWebViewBackend::commitLoad(const std::string& url)
{
    m_mainFrameURI = url;
    // A new document: its messageFromNative does not exist until its script runs.
    m_pageReady = false;
}

void FakeWebViewBackend::finishLoad(const std::string& url)
{
    // Finishing the page already shown must not commit it again, as that would clear m_pageReady.
    // After commitLoad(a) and setPageReady(true), finishLoad(a) keeps the page ready, while
    // finishLoad(b) makes it unready.
    if (m_mainFrameURI != url)
        commitLoad(url);
    m_loading = false;
    report([this, url] {
        if (m_listener)
            m_listener->onLoadFinished(url);
    });
}

void FakeWebViewBackend::failLoad(const tWebViewLoadError& error)
{
    // Cleared before the report, so a listener that answers the failure with a new load does not
    // get a cancellation for the load that has just failed.
    m_loading = false;
    report([this, error] {
        if (m_listener)
            m_listener->onLoadFailed(error);
    });
    if (quirks.finishAfterFailure) {
        const std::string shown = m_mainFrameURI;
        report([this, shown] {
            if (m_listener)
                m_listener->onLoadFinished(shown);
        });
    }
}

void FakeWebViewBackend::failLoad(const std::string& failingURI, const std::string& domain, int code,
                                  const std::string& message)
{
    tWebViewLoadError error;
    error.domain = domain;
    error.code = code;
    error.message = message;
    error.failingURI = failingURI;
    failLoad(error);
}

// After startLoad(a), loadURL(b) queues a failure for a and, with finishAfterFailure, a finish for
// the page still shown. failLoad also clears m_loading, so another load call before the next
// startLoad queues nothing more.
void FakeWebViewBackend::beginLoad()
{
    if (!m_loading || !quirks.supersededLoadReportsCancel)
        return;
    ++m_callDepth; // the cancellation arrives later, never inside the load call
    failLoad(m_loadingURI, kWebKitNetworkErrorDomain, 302, "Load request cancelled");
    --m_callDepth;
}

void FakeWebViewBackend::loadURL(const std::string& url, bool cleanCachedData)
{
    // The braces fill kind, text, extra, flag and frame by position, so the order of the fields in
    // tFakeWebViewCall matters to each of these calls.
    m_calls.push_back({eKind::LOAD_URL, url, std::string(), cleanCachedData, Rect()});
    beginLoad();
}

void FakeWebViewBackend::loadFile(const std::string& fullPath)
{
    m_calls.push_back({eKind::LOAD_FILE, fullPath, std::string(), false, Rect()});
    beginLoad();
}

void FakeWebViewBackend::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    m_calls.push_back({eKind::LOAD_HTML, html, baseURL, false, Rect()});
    beginLoad();
}

void FakeWebViewBackend::evaluateJS(const std::string& script)
{
    m_calls.push_back({eKind::EVALUATE_JS, script, std::string(), false, Rect()});
    // Decoded before the readiness check: a script of another form stays in the call log only and
    // never counts as lost.
    const std::optional<std::string> message = DecodeMessageFromNative(script);
    if (!message)
        return;
    if (quirks.scriptsLostBeforePageReady && !m_pageReady) {
        m_lostScripts.push_back(script);
        return;
    }
    m_pageMessages.push_back(*message);
    if (pageRule) {
        // A counter rather than a flag, because a rule may call back into a load or another
        // script; the inner call's end must not reopen direct delivery for the outer one.
        ++m_callDepth;
        pageRule(nlohmann::json::parse(*message, nullptr, false), *this);
        --m_callDepth;
    }
}

void FakeWebViewBackend::setVisible(bool visible)
{
    m_calls.push_back({eKind::SET_VISIBLE, std::string(), std::string(), visible, Rect()});
    m_visible = visible;
}

void FakeWebViewBackend::setFocus(bool focus)
{
    m_calls.push_back({eKind::SET_FOCUS, std::string(), std::string(), focus, Rect()});
    m_focus = focus;
}

void FakeWebViewBackend::setBounces(bool bounces)
{
    m_calls.push_back({eKind::SET_BOUNCES, std::string(), std::string(), bounces, Rect()});
    m_bounces = bounces;
}

void FakeWebViewBackend::setFrame(const Rect& frame)
{
    m_calls.push_back({eKind::SET_FRAME, std::string(), std::string(), false, frame});
    m_frame = frame;
}

// --- The factory ------------------------------------------------------------------------

struct FakeWebViewBackendFactory::tState {
    std::vector<FakeWebViewBackend*> live; // oldest first
    size_t created = 0;
};

// The installed lambda captures this, so it may stay installed only as long as the factory lives;
// the destructor replaces it.
FakeWebViewBackendFactory::FakeWebViewBackendFactory() : m_state(std::make_shared<tState>())
{
    m_previous = WebViewImpl::setBackendFactory([this]() -> std::unique_ptr<IWebViewBackend> {
        if (failCreation)
            return nullptr;
        auto fake = std::make_unique<FakeWebViewBackend>();
        ++m_state->created;
        // Listed before onCreate runs, so latest() already returns the new fake inside that
        // callback.
        m_state->live.push_back(fake.get());
        // A fake may outlive the factory. The weak reference then fails to lock, and its
        // destruction changes nothing here.
        std::weak_ptr<tState> state = m_state;
        fake->onDestroyed = [state](FakeWebViewBackend* gone) {
            if (auto s = state.lock())
                s->live.erase(std::remove(s->live.begin(), s->live.end(), gone), s->live.end());
        };
        if (onCreate)
            onCreate(*fake);
        return fake;
    });
}

// Puts back what the constructor found, so nested factories must be destroyed in reverse order of
// creation.
FakeWebViewBackendFactory::~FakeWebViewBackendFactory() { WebViewImpl::setBackendFactory(std::move(m_previous)); }

FakeWebViewBackend* FakeWebViewBackendFactory::latest() const
{
    // New fakes are appended and removal keeps the order, so the last entry is the newest
    // survivor.
    return m_state->live.empty() ? nullptr : m_state->live.back();
}

size_t FakeWebViewBackendFactory::liveCount() const { return m_state->live.size(); }

size_t FakeWebViewBackendFactory::createdCount() const { return m_state->created; }

} // namespace ui
} // namespace experimental
} // namespace cocos2d
