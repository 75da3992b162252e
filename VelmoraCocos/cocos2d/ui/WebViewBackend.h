// The seam between the web view widget and the web engine under it. A backend owns the
// native view and reports what the engine does, raw and unjudged; WebViewImpl holds the
// rules (which messages and navigations count, what a failure is called, when a finish
// is real). The real backend is WebKitGTK's (kx_cocos2d_webkit); tests use
// FakeWebViewBackend.
//
// Cocos thread only: the engine's reports arrive while the window's pollEvents pumps
// the GLib main context, which runs on the cocos thread.
#pragma once

#include "cocos2d/math/Geometry.h"

#include <functional>
#include <memory>
#include <string>

namespace cocos2d {
namespace experimental {
namespace ui {

// A message the page posted through window.webkit.messageHandlers.<channel>.postMessage.
struct tWebViewScriptMessage {
    std::string channel;
    // Whether the page posted a string; anything else arrives as the engine's text for it.
    bool isString = true;
    // The bytes as the engine hands them over: meant to be UTF-8, not checked.
    std::string body;
    // The URI of the document the main frame showed when the message was posted (the
    // last committed one: a load that has only started does not change it).
    std::string mainFrameURI;
};

// A load that failed, as the engine names it: a GLib error domain ("g-io-error-quark",
// "WebKitNetworkError", ...), its code and text, and the failing URI (may be empty).
struct tWebViewLoadError {
    std::string domain;
    int code = 0;
    std::string message;
    std::string failingURI;
};

class IWebViewBackendListener {
public:
    virtual ~IWebViewBackendListener() = default;
    virtual void onScriptMessage(const tWebViewScriptMessage& message) = 0;
    // The page or the client is about to navigate the main frame (or open a window, when
    // newWindow); false refuses it, which leaves the page as it is.
    virtual bool onNavigationRequest(const std::string& url, bool newWindow) = 0;
    // A main-frame load began.
    virtual void onLoadStarted(const std::string& url) = 0;
    // A main-frame load ended; the engine also says so after a failure.
    virtual void onLoadFinished(const std::string& url) = 0;
    virtual void onLoadFailed(const tWebViewLoadError& error) = 0;
};

class IWebViewBackend {
public:
    virtual ~IWebViewBackend() = default;

    // Before anything else; the listener outlives the backend. A backend calls it from
    // its engine's callbacks only, never from inside one of the calls below, and stops
    // calling it the moment it is destroyed. A listener call may destroy the backend
    // (the page's command closed the web view): after such a call the backend touches
    // nothing of itself.
    virtual void setListener(IWebViewBackendListener* listener) = 0;

    // cleanCachedData: ignore cached data, and give up after a minute.
    virtual void loadURL(const std::string& url, bool cleanCachedData) = 0;
    // A full path (it need not exist), loaded as a file URL.
    virtual void loadFile(const std::string& fullPath) = 0;
    virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
    // Runs the script in the page; results and errors are dropped.
    virtual void evaluateJS(const std::string& script) = 0;

    virtual void setVisible(bool visible) = 0;
    // true: the page takes the keyboard; false: the window's GL surface gets it back.
    virtual void setFocus(bool focus) = 0;
    virtual void setBounces(bool bounces) = 0;
    // In window points, origin top-left.
    virtual void setFrame(const Rect& frame) = 0;
};

// Makes the backend for a new web view; null when no web engine can run (no display).
using WebViewBackendFactory = std::function<std::unique_ptr<IWebViewBackend>()>;

} // namespace ui
} // namespace experimental
} // namespace cocos2d
