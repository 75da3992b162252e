/*
 * Passes the widgets' requests down to a web engine backend and filters the engine's reports
 * before a widget's callback hears of them. create() needs a factory installed through
 * setBackendFactory; it builds the backend, and the constructor registers the new object as its
 * listener. Reports come back through the listener methods, are checked there, and go through
 * Deliver to the widget that attached first. The started, failed and finished reports share
 * m_failedSinceStart, so their order matters.
 */
#include "cocos2d/ui/WebViewImpl.h"

#include "cocos2d/base/Director.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/ui/WebView.h"
#include "cocos2d/ui/WebViewLoadError.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cstdio>

namespace cocos2d {
namespace experimental {
namespace ui {

const char* const WebViewImpl::kSuppressContextMenuScript =
    "document.getElementsByTagName('body')[0].setAttribute('oncontextmenu', 'event.preventDefault();');";

namespace {

WebViewBackendFactory& Factory()
{
    // Built on first use, so a factory can be installed even while other static objects are still
    // being constructed.
    static WebViewBackendFactory factory;
    return factory;
}

// A name as log text: printable ASCII, at most 200 bytes.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Tested before each byte is added: 200 bytes come out whole, while 201 give the first 200
        // and "...". A non-ASCII character gives one '?' for each of its bytes.
        if (out.size() >= 200) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u >= 0x7f) ? '?' : c;
    }
    return out;
}

// Where a file that FileUtils cannot find would lie: the resource folder (or the root,
// for an absolute name) and the name with its empty, "." and ".." segments dropped, so
// that the path cannot climb out and the URL still ends in the name.
std::string MissingFilePath(const std::string& name, const std::string& resourceFolder)
{
    // The name must not be empty, since front() is read at once; loadFile returns before this for
    // an empty one.
    std::string path = name.front() == '/' || resourceFolder.empty() ? std::string("/") : resourceFolder;
    if (path.back() != '/')
        path += '/';
    size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string segment = name.substr(start, end - start);
        // A ".." is dropped, not applied to the segment before it. With the folder "/res",
        // "a/../b//c.html" keeps a, b and c.html and gives "/res/a/b/c.html".
        if (!segment.empty() && segment != "." && segment != "..") {
            if (!first)
                path += '/';
            path += segment;
            first = false;
        }
        // After the last segment start is size + 1, which ends the loop. A name ending in '/' gets
        // one more round with start equal to size; substr allows that and returns an empty
        // segment.
        start = end + 1;
    }
    return path;
}

} // namespace

WebViewBackendFactory WebViewImpl::setBackendFactory(WebViewBackendFactory factory)
{
    // The old factory is moved out before the new one takes its place, so the caller can hand it
    // back later. Views that already exist keep the backend they were made with.
    WebViewBackendFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

bool WebViewImpl::hasBackendFactory() { return static_cast<bool>(Factory()); }

std::shared_ptr<WebViewImpl> WebViewImpl::create()
{
    if (!Factory()) {
        KXLogLine(LOG_LEVEL_ERROR, "WebView: no web engine is installed");
        return nullptr;
    }
    std::unique_ptr<IWebViewBackend> backend = Factory()();
    if (!backend) {
        KXLogLine(LOG_LEVEL_ERROR, "WebView: the web engine could not start");
        return nullptr;
    }
    // Must be owned by a shared_ptr: Deliver locks weak_from_this() to keep the object alive
    // during a callback.
    return std::make_shared<WebViewImpl>(std::move(backend));
}

// The backend must not be null, as it is used at once; create() checks that first. The backend is
// given a plain pointer to this object, which the destructor's order takes into account.
WebViewImpl::WebViewImpl(std::unique_ptr<IWebViewBackend> backend) : m_backend(std::move(backend))
{
    m_backend->setListener(this);
}

// Without the explicit reset, m_backend would be destroyed last of the members, because it is
// declared first, and its reports could reach m_widgets and m_trust after their destruction.
WebViewImpl::~WebViewImpl()
{
    // The backend goes first, so that no report arrives while the rest is torn down.
    m_backend.reset();
}

void WebViewImpl::attach(WebView* widget)
{
    // A null or already attached widget changes nothing, so a widget keeps its place in the order
    // and one detach removes it fully.
    if (widget && std::find(m_widgets.begin(), m_widgets.end(), widget) == m_widgets.end())
        m_widgets.push_back(widget);
}

// Detaching the front widget makes the next oldest one the target of callbacks. A widget that is
// not in the list is ignored.
void WebViewImpl::detach(WebView* widget) { m_widgets.erase(std::remove(m_widgets.begin(), m_widgets.end(), widget), m_widgets.end()); }

std::string WebViewImpl::resourceFolder() { return FileUtils::getInstance()->getDefaultResourceRootPath(); }

void WebViewImpl::loadURL(const std::string& url, bool cleanCachedData) { m_backend->loadURL(url, cleanCachedData); }

void WebViewImpl::loadFile(const std::string& fileName)
{
    // Without a '?' find gives npos and the whole name is kept. "page.html?x=1" becomes
    // "page.html", and "?x=1" becomes empty and is refused below.
    const std::string name = fileName.substr(0, fileName.find('?'));
    if (name.empty()) {
        KXLogLine(LOG_LEVEL_WARNING, "WebView: loadFile without a file name ('%s')", Printable(fileName).c_str());
        return;
    }
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    if (path.empty()) {
        path = MissingFilePath(name, resourceFolder());
        KXLogLine(LOG_LEVEL_WARNING, "WebView: no resource file '%s'; loading %s so that the failure names it",
                  Printable(name).c_str(), Printable(path).c_str());
    }
    m_backend->loadFile(path);
}

void WebViewImpl::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    m_backend->loadHTMLString(html, baseURL);
}

void WebViewImpl::evaluateJS(const std::string& script) { m_backend->evaluateJS(script); }

void WebViewImpl::setBounces(bool bounces)
{
    m_bounces = bounces;
    m_backend->setBounces(bounces);
}

// Giving focus up is passed on even while the lock is held; only taking it is refused.
void WebViewImpl::setFocus(bool focus)
{
    // While a game runs its window keeps the keyboard, whatever the page asks for.
    if (focus && vlglfwIsFirstResponderLocked()) {
        KXLogLine(LOG_LEVEL_INFO, "WebView: the game window holds the keyboard; the page does not take it");
        return;
    }
    m_backend->setFocus(focus);
}

void WebViewImpl::setVisible(bool visible) { m_backend->setVisible(visible); }

void WebViewImpl::updateFrame()
{
    Director* director = Director::getInstance();
    if (!director)
        return;
    const Size window = director->getWinSize();
    const float scale = director->getContentScaleFactor();
    const Rect frame(0.0f, 0.0f, window.width / scale, window.height / scale);
    // m_frameSet makes the first call reach the backend even if the computed frame equals the
    // default m_frame. A window of 1280 by 720 with scale 2 gives a frame of 640 by 360 at the
    // origin.
    if (m_frameSet && frame == m_frame)
        return;
    m_frame = frame;
    m_frameSet = true;
    m_backend->setFrame(frame);
}

void WebViewImpl::setTrustedOrigins(const std::vector<std::string>& addresses) { m_trust.setFrontEndOrigins(addresses); }

// Each callback runs with the widget retained and this implementation kept alive: a
// callback may release the widget, its clones and so the last owner of both.
template <typename Call>
static void Deliver(WebViewImpl& impl, Call&& call)
{
    // With no widget attached the report is dropped.
    WebView* widget = impl.callbackWidget();
    if (!widget)
        return;
    // Destroyed on return, after widget->release(), so the implementation outlives a release that
    // destroys its last widget. lock() gives null when no shared_ptr owns the object, where
    // shared_from_this() would throw.
    const std::shared_ptr<WebViewImpl> keep = impl.weak_from_this().lock();
    widget->retain();
    call(widget);
    widget->release();
}

void WebViewImpl::onScriptMessage(const tWebViewScriptMessage& message)
{
    // Each refusal returns from its case; only ACCEPT breaks out and reaches the callback, with
    // the body unchanged.
    switch (CheckScriptMessage(message, m_trust, resourceFolder())) {
    case eScriptMessageVerdict::OTHER_CHANNEL:
        return;
    case eScriptMessageVerdict::UNTRUSTED_SENDER:
        KXLogLine(LOG_LEVEL_WARNING, "WebView: dropped a script message from %s, which is not a front-end page",
                  DescribeOrigin(message.mainFrameURI).c_str());
        return;
    case eScriptMessageVerdict::NOT_A_STRING:
        KXLogLine(LOG_LEVEL_WARNING, "WebView: dropped a script message that is not a string");
        return;
    case eScriptMessageVerdict::HOLDS_NUL:
        KXLogLine(LOG_LEVEL_WARNING, "WebView: dropped a script message that holds a NUL");
        return;
    case eScriptMessageVerdict::NOT_UTF8:
        KXLogLine(LOG_LEVEL_WARNING, "WebView: dropped a script message that is not UTF-8");
        return;
    case eScriptMessageVerdict::ACCEPT:
        break;
    }
    Deliver(*this, [&](WebView* widget) {
        if (const auto& callback = widget->getOnJSCallback())
            callback(widget, message.body);
    });
}

// Returning false refuses the navigation. Other addresses go through whatever their origin, which
// is checked when a page sends a message. The new-window flag does not change the answer.
bool WebViewImpl::onNavigationRequest(const std::string& url, bool)
{
    if (IsClientSchemeURL(url)) {
        // The system log's stand-in; commands come as script messages, never as navigations.
        std::fputs("Attempt to use velmora:// protocol\n", stderr);
        KXLogLine(LOG_LEVEL_WARNING, "Attempt to use velmora:// protocol");
        return false;
    }
    return true;
}

// A new load forgets the previous failure; otherwise its finish would be swallowed in
// onLoadFinished.
void WebViewImpl::onLoadStarted(const std::string&) { m_failedSinceStart = false; }

void WebViewImpl::onLoadFinished(const std::string& url)
{
    if (m_failedSinceStart) {
        KXLogLine(LOG_LEVEL_INFO, "WebView: the end of a failed load is not a finish");
        return;
    }
    // Run before Deliver, because the callback may release the last owner and this object may be
    // gone once Deliver returns.
    m_backend->evaluateJS(kSuppressContextMenuScript);
    Deliver(*this, [&](WebView* widget) {
        if (const auto& callback = widget->getOnDidFinishLoading())
            callback(widget, url);
    });
}

void WebViewImpl::onLoadFailed(const tWebViewLoadError& error)
{
    // Set before the early returns, so an unnamed or cancelled failure also keeps the following
    // finish from being reported.
    m_failedSinceStart = true;
    if (error.failingURI.empty()) {
        KXLogLine(LOG_LEVEL_INFO, "WebView: a load failed without naming its address (%s %d); not reported",
                  Printable(error.domain).c_str(), error.code);
        return;
    }
    const int code = WebViewLoadErrorCode(error);
    if (code == WEBVIEW_LOAD_CANCELLED) {
        KXLogLine(LOG_LEVEL_INFO, "WebView: a load of %s was cancelled", DescribeOrigin(error.failingURI).c_str());
        return;
    }
    // The widget gets just the number 1 here, so the engine's own domain, code and message are
    // kept in the log. A refused connection is in the table, reaches the widget as 1004 and is not
    // logged here.
    if (code == WEBVIEW_LOAD_OTHER) {
        KXLogLine(LOG_LEVEL_WARNING, "WebView: load failed: %s %d: %s", Printable(error.domain).c_str(), error.code,
                  Printable(error.message).c_str());
    }
    Deliver(*this, [&](WebView* widget) {
        if (const auto& callback = widget->getOnDidFailLoading())
            callback(widget, error.failingURI, code);
    });
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
