// The web view's implementation: it owns the backend (the native view) and holds the
// rules between the web engine's raw reports and the widget's four callbacks:
// - script messages count only on the client's channel, from a front-end page, as a
//   UTF-8 string without NULs;
// - navigation to the client's own scheme is refused and noted on standard error,
//   which stands in for the system log;
// - a failure is reported once, with its positive code, and only when it names a URI;
//   a cancelled load reports nothing; the engine's "finished" after a failure is not a
//   finish;
// - the native view's frame follows the window, set only when it changes.
//
// A widget and its clones share one implementation (shared ownership); callbacks go to
// the oldest widget still alive, never to a destroyed one. Cocos thread only.
#pragma once

#include "cocos2d/base/IMEDispatcher.h"
#include "cocos2d/ui/WebViewBackend.h"
#include "cocos2d/ui/WebViewTrust.h"

#include <memory>
#include <string>
#include <vector>

namespace cocos2d {
namespace experimental {
namespace ui {

class WebView;

class WebViewImpl : public IMEDelegate,
                    public IWebViewBackendListener,
                    public std::enable_shared_from_this<WebViewImpl> {
public:
    // What the context-menu suppression runs after each finished load.
    static const char* const kSuppressContextMenuScript;

    // Replaces the factory that makes backends and returns the previous one. The
    // application installs the WebKitGTK one at start-up; tests install the fake's.
    static WebViewBackendFactory setBackendFactory(WebViewBackendFactory factory);
    static bool hasBackendFactory();
    // Null, with an ERROR line, when no factory is installed or it made no backend.
    static std::shared_ptr<WebViewImpl> create();

    explicit WebViewImpl(std::unique_ptr<IWebViewBackend> backend);
    ~WebViewImpl() override;
    WebViewImpl(const WebViewImpl&) = delete;
    WebViewImpl& operator=(const WebViewImpl&) = delete;

    // The widgets that share this implementation; each detaches as it is destroyed.
    void attach(WebView* widget);
    void detach(WebView* widget);
    // The one callbacks go to, or null.
    WebView* callbackWidget() const { return m_widgets.empty() ? nullptr : m_widgets.front(); }

    void loadURL(const std::string& url, bool cleanCachedData);
    // Everything from the first '?' on is dropped; the rest is found through FileUtils. A
    // name that is not found is still loaded, as a missing file in the resource folder,
    // so that the failure names it.
    void loadFile(const std::string& fileName);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void evaluateJS(const std::string& script);
    void setBounces(bool bounces);
    bool getBounces() const { return m_bounces; }
    // Taking focus is left alone while the game window holds the keyboard
    // (vlglfwIsFirstResponderLocked).
    void setFocus(bool focus);
    void setVisible(bool visible);
    // The frame rule: the native view covers the window (its size in points over the
    // content scale factor); the backend hears of it only when it changes.
    void updateFrame();
    const Rect& getFrame() const { return m_frame; }

    // The front end's start addresses, whose origins may send commands.
    void setTrustedOrigins(const std::vector<std::string>& addresses);
    const CWebViewTrust& trust() const { return m_trust; }

    // IWebViewBackendListener
    void onScriptMessage(const tWebViewScriptMessage& message) override;
    bool onNavigationRequest(const std::string& url, bool newWindow) override;
    void onLoadStarted(const std::string& url) override;
    void onLoadFinished(const std::string& url) override;
    void onLoadFailed(const tWebViewLoadError& error) override;

private:
    // The folder whose files are the client's own pages.
    static std::string resourceFolder();

    std::unique_ptr<IWebViewBackend> m_backend;
    std::vector<WebView*> m_widgets; // not retained; oldest first
    CWebViewTrust m_trust;
    bool m_failedSinceStart = false;
    bool m_bounces = false;
    bool m_frameSet = false;
    Rect m_frame;
};

} // namespace ui
} // namespace experimental
} // namespace cocos2d
