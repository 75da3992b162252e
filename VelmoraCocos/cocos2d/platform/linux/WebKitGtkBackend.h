// The web view's backend on WebKitGTK 4.1: a WebKitWebView in a GtkPlug that is a child
// window of the game window (CXEmbedPlug). It reports the engine's signals raw to
// WebViewImpl, which holds the rules:
// - script messages on "velmora", with the body as bytes and whether it was a string,
//   and the URI of the document the main frame last committed (a load that has only
//   started does not change it, so a page cannot borrow the address it navigates to);
// - "decide-policy" for navigations and new windows (refused ones are ignored);
// - load starts, finishes and failures; "load-failed" returns TRUE (no built-in error
//   page), and a TLS failure, which "load-failed-with-tls-errors" reports instead, is
//   turned into a GTlsError;
// - clean-cache loads clear the memory and disk caches first and are stopped after the
//   time-out, which is reported as GIO's time-out.
// It also returns TRUE from "context-menu" (no menu), answers "run-file-chooser" with one
// existing jpg, png or jpeg file (or none), gives the page the keyboard when it is
// clicked, and gives it back the keyboard when the game window regains focus
// ("glview_window_focused") while the page shows and holds focus, unless the game
// window holds the keyboard (vlglfwIsFirstResponderLocked).
//
// WebKitGTK delivers everything through GLib's default main context: the window's
// pollEvents pumps it (PumpGLibEvents) on the cocos thread, where all of this runs.
#pragma once

#include "cocos2d/ui/WebViewBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cocos2d {

class CXEmbedPlug;
class EventDispatcher;
class EventListenerCustom;

namespace experimental {
namespace ui {

// Asks the user for the picture to upload: done gets its path, or "" for none. done
// may run later; it does nothing once the backend is gone.
using WebViewFileChooser = std::function<void(std::function<void(const std::string& path)> done)>;

struct tWebKitGtkOptions {
    // The X11 window the page lives in (the game window); 0 makes Create fail.
    unsigned long parentWindow = 0;
    // How long a clean-cache load may take.
    uint32_t cleanLoadTimeoutMs = 60 * 1000;
    // Null: GTK's own file chooser, over the page.
    WebViewFileChooser chooseFile;
};

class CWebKitGtkBackend : public IWebViewBackend {
public:
    // Starts GTK (forced onto X11) the first time. Null, with a log line, when it cannot
    // open the display or no parent window is given.
    static std::unique_ptr<CWebKitGtkBackend> Create(const tWebKitGtkOptions& options);
    ~CWebKitGtkBackend() override;
    CWebKitGtkBackend(const CWebKitGtkBackend&) = delete;
    CWebKitGtkBackend& operator=(const CWebKitGtkBackend&) = delete;

    void setListener(IWebViewBackendListener* listener) override { m_listener = listener; }
    void loadURL(const std::string& url, bool cleanCachedData) override;
    void loadFile(const std::string& fullPath) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    void evaluateJS(const std::string& script) override;
    void setVisible(bool visible) override;
    void setFocus(bool focus) override;
    void setBounces(bool bounces) override { m_bounces = bounces; }
    void setFrame(const Rect& frame) override;

    // For tests and diagnostics.
    unsigned long plugWindow() const;
    bool isShown() const;
    bool pageHasInputFocus() const;
    const std::string& committedURI() const { return m_committedURI; }

    // Implementation details the signal handlers share (WebKitGtkBackend.cpp).
    struct tSignals;
    struct tState;

private:
    explicit CWebKitGtkBackend(const tWebKitGtkOptions& options);
    // Makes the WebKitWebView the first time anything needs it.
    void ensureView();
    // Runs the report now, or from an idle callback when it arrives while one of our
    // own calls is under way (the listener is never re-entered).
    void report(std::function<void()> deliver);
    void startLoad();
    void clearCleanLoadTimer();
    void focusPage();
    bool mayTakeFocus() const;

    std::shared_ptr<tState> m_state; // outlives this while a signal handler runs
    tWebKitGtkOptions m_options;
    IWebViewBackendListener* m_listener = nullptr;
    std::unique_ptr<CXEmbedPlug> m_plug;
    void* m_view = nullptr;          // WebKitWebView*, owned by the plug
    void* m_contentManager = nullptr; // WebKitUserContentManager*, one reference
    void* m_clearCancellable = nullptr; // GCancellable* of a pending cache clear
    unsigned m_cleanLoadTimer = 0;    // GLib source id, 0 when none
    bool m_timedOut = false;          // the running load was stopped by the time-out
    bool m_provisional = false;       // a main-frame load has started and not committed
    std::string m_committedURI;
    bool m_wantFocus = false;         // setFocus(true), or a click, since the last setFocus(false)
    bool m_bounces = false;
    Rect m_frame;
    bool m_frameSet = false;
    int m_callDepth = 0; // our own calls under way
    EventDispatcher* m_dispatcher = nullptr;       // retained
    EventListenerCustom* m_focusListener = nullptr; // registered with m_dispatcher
};

// Makes CWebKitGtkBackend the web view's backend; parentWindow names the window to
// embed into at the moment a web view is created (0: none, creation fails).
void InstallWebKitGtkWebView(std::function<unsigned long()> parentWindow, tWebKitGtkOptions options = {});

} // namespace ui
} // namespace experimental
} // namespace cocos2d
