/*
 * Embeds a WebKitGTK page in the game window and passes its events to a listener. Create() checks
 * GTK and the parent window, the constructor makes the plug, and ensureView() builds the engine's
 * view when a load, a script or a show first needs it. GLib signals land in the static handlers of
 * tSignals, which record the page's state and then call report(). That delivers at once, or queues
 * for an idle call while one of the backend's own methods is driving the engine. A listener may
 * destroy the backend from inside a callback, so the shared tState outlives it and tells late
 * callbacks whether it is still there.
 */
#include "cocos2d/platform/linux/WebKitGtkBackend.h"

#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"
#include "cocos2d/platform/linux/XEmbedPlug.h"
#include "cocos2d/ui/WebViewImpl.h"
#include "cocos2d/ui/WebViewLoadError.h"
#include "cocos2d/ui/WebViewTrust.h"

#include "log/KXLog.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cmath>
#include <deque>

namespace cocos2d {
namespace experimental {
namespace ui {

namespace {

// What the window view dispatches when the game window gains focus.
constexpr const char* kWindowFocusedEvent = "glview_window_focused";

// Success is remembered, failure is not: a later call tries again. The allowed backends must be
// set before GTK opens the display, and gtk_init_check reports a missing display where gtk_init
// would end the process.
bool EnsureGtk()
{
    static bool started = false;
    if (started)
        return true;
    // Debian's GLFW 3.3 makes X11 windows only, and the plug must be one of them, in a
    // Wayland session too.
    gdk_set_allowed_backends("x11");
    started = gtk_init_check(nullptr, nullptr);
    return started;
}

// Asking about a window that no longer exists raises an X error, which would normally end the
// process. The trap catches it, so a stale id just gives false.
bool IsWindow(unsigned long window)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !window)
        return false;
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(display);
    const Status ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), static_cast<Window>(window), &attributes);
    const gint error = gdk_x11_display_error_trap_pop(display);
    return ok && !error;
}

// The search stops at the last dot or slash, whichever comes later, so a dot in a directory name
// does not count. "/a/PHOTO.JPG" yields "jpg" and passes; "/a.png/photo" stops at the slash and
// fails.
bool HasPictureExtension(const std::string& path)
{
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(g_ascii_tolower(c));
    return ext == "jpg" || ext == "png" || ext == "jpeg";
}

// Requires an absolute path, a picture extension and an existing regular file. stat follows
// symbolic links, so a link is judged by its target.
bool IsUploadablePicture(const std::string& path)
{
    struct stat info {};
    return !path.empty() && path.front() == '/' && HasPictureExtension(path) && ::stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// GTK's own chooser, over the page: files only, one, pictures only.
void ChooseWithGtk(GtkWidget* parent, std::function<void(const std::string&)> done)
{
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Choose a picture", parent ? GTK_WINDOW(parent) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Pictures (jpg, png, jpeg)");
    for (const char* pattern : {"*.jpg", "*.png", "*.jpeg", "*.JPG", "*.PNG", "*.JPEG"})
        gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    // A signal carries just a pointer, so the callback moves to the heap. The closure's destroy
    // function deletes it once the handler is gone, whatever the user answered.
    auto* callback = new std::function<void(const std::string&)>(std::move(done));
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* finish = static_cast<std::function<void(const std::string&)>*>(data);
            std::string path;
            // Any response other than accept leaves the path empty, which the receiver takes as a
            // cancel.
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    path = name;
                    g_free(name);
                }
            }
            (*finish)(path);
            // Drops the reference from gtk_file_chooser_native_new, which was kept so that the
            // dialog lives until the user answers.
            g_object_unref(dialog);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

WebKitWebView* View(void* view) { return static_cast<WebKitWebView*>(view); }

} // namespace

// What survives the backend while one of its signal handlers (or a deferred report)
// still runs: whether the backend is alive, and the reports that wait for an idle call.
struct CWebKitGtkBackend::tState {
    // To be used only after checking alive; the destructor does not reset it.
    CWebKitGtkBackend* self = nullptr;
    bool alive = true;
    // Above zero, a handler is still on the stack, and the destructor has the plug put off its
    // destruction.
    int depth = 0; // signal handlers under way
    // The queued reports hold a raw backend pointer, so the destructor empties the queue before
    // that pointer dangles.
    std::deque<std::function<void()>> pending;
    // 0 when nothing is scheduled, which keeps it to one source however many reports wait.
    unsigned idle = 0; // GLib source delivering `pending`
};

namespace {

// Held by each signal handler while it runs.
class HandlerScope {
public:
    explicit HandlerScope(std::shared_ptr<CWebKitGtkBackend::tState> state) : m_state(std::move(state)) { ++m_state->depth; }
    // The scope owns a share of the state, so this decrement is valid even when the backend died
    // while the handler ran.
    ~HandlerScope() { --m_state->depth; }
    bool alive() const { return m_state->alive; }

private:
    std::shared_ptr<CWebKitGtkBackend::tState> m_state;
};

} // namespace

// Each handler that needs the backend gets it as a raw pointer in data. The destructor disconnects
// by that same pointer, so new connections on the view or the content manager must pass it too.
struct CWebKitGtkBackend::tSignals {
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        tWebViewScriptMessage message;
        message.channel = kWebViewChannel;
        message.isString = jsc_value_is_string(value);
        // Taken as bytes with a length, so a zero character inside the message does not cut it
        // short. Values that are not strings arrive converted to text, with isString false.
        if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
            gsize size = 0;
            const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            message.body.assign(text ? text : "", text ? size : 0);
            g_bytes_unref(bytes);
        }
        // The committed address, not the requested one: while a new load is under way, the page
        // that can send messages is still the old one. It is copied now because a deferred report
        // could run after it has changed.
        message.mainFrameURI = self->m_committedURI;
        self->report([self, message] {
            if (self->m_listener)
                self->m_listener->onScriptMessage(message);
        });
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        // Decisions about responses are left to the engine; FALSE means its default applies.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string url = uri ? uri : "";
        // Without a listener, navigation is allowed.
        bool allowed = true;
        {
            // The listener may destroy the backend here, and the scope makes the destructor spare
            // the widget that is emitting this signal. After the block only the decision is
            // touched, never self.
            HandlerScope scope(self->m_state);
            // The engine waits for the answer, so this one cannot be deferred.
            if (self->m_listener)
                allowed = self->m_listener->onNavigationRequest(url, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        }
        if (allowed)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        const char* current = webkit_web_view_get_uri(view);
        const std::string uri = current ? current : "";
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            // From here until the commit, the view's address names a page that is not shown yet,
            // and OnURIChanged ignores it.
            self->m_provisional = true;
            self->report([self, uri] {
                if (self->m_listener)
                    self->m_listener->onLoadStarted(uri);
            });
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            // The new document has replaced the old one, so messages are now attributed to its
            // address.
            self->m_provisional = false;
            self->m_committedURI = uri;
            break;
        case WEBKIT_LOAD_FINISHED:
            // The engine also sends this event after a failed load, so a listener can hear
            // onLoadFailed and then onLoadFinished. The members are settled before the report,
            // which may destroy the backend.
            self->m_provisional = false;
            self->clearCleanLoadTimer();
            self->report([self, uri] {
                if (self->m_listener)
                    self->m_listener->onLoadFinished(uri);
            });
            break;
        }
    }

    // Same-document navigations (history.pushState, fragments) change the address
    // without a load; during a load the address is the one asked for, not yet shown.
    static void OnURIChanged(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        if (self->m_provisional)
            return;
        const char* current = webkit_web_view_get_uri(view);
        if (current && *current)
            self->m_committedURI = current;
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        self->clearCleanLoadTimer();
        tWebViewLoadError report;
        report.domain = error ? g_quark_to_string(error->domain) : "";
        report.code = error ? error->code : 0;
        report.message = error && error->message ? error->message : "";
        report.failingURI = failingURI ? failingURI : "";
        // Stopping a load can surface as a cancellation in WebKit's own error domain or in GIO's,
        // so both are checked.
        const bool cancelled = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        // Both conditions count: a cancellation without our time-out stays a cancellation, and
        // another error that arrives after the time-out keeps its own code. With a limit of 15000
        // the message reads "The load took longer than 15000 ms".
        if (self->m_timedOut && cancelled) {
            // Our own stop after the clean-cache time-out: the scene hears of a time-out.
            report.domain = kGIOErrorDomain;
            report.code = G_IO_ERROR_TIMED_OUT;
            report.message = "The load took longer than " + std::to_string(self->m_options.cleanLoadTimeoutMs) + " ms";
        }
        // The flag explains one failure only. It is reset before the report, after which self may
        // be gone.
        self->m_timedOut = false;
        self->report([self, report] {
            if (self->m_listener)
                self->m_listener->onLoadFailed(report);
        });
        return TRUE; // no built-in error page
    }

    // No exception is made for the certificate, so the load ends here. The flags are a bit mask
    // printed in decimal: an unknown issuer (1) together with an expired certificate (8) reads as
    // 9.
    static gboolean OnLoadFailedWithTLSErrors(WebKitWebView*, gchar* failingURI, GTlsCertificate*,
                                             GTlsCertificateFlags errors, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        self->clearCleanLoadTimer();
        self->m_timedOut = false;
        tWebViewLoadError report;
        report.domain = kGTlsErrorDomain;
        report.code = G_TLS_ERROR_BAD_CERTIFICATE;
        report.message = "The server's certificate was refused (flags " + std::to_string(static_cast<unsigned>(errors)) + ")";
        report.failingURI = failingURI ? failingURI : "";
        self->report([self, report] {
            if (self->m_listener)
                self->m_listener->onLoadFailed(report);
        });
        return TRUE;
    }

    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        return TRUE; // the front end has no context menu
    }

    static gboolean OnRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        // The answer usually comes after this handler has returned, so the request needs a
        // reference of its own. The callback releases it at its end and must therefore run exactly
        // once.
        g_object_ref(request);
        // Weak, because the user may answer after the web view has been closed; the request is
        // then cancelled.
        std::weak_ptr<tState> state = self->m_state;
        auto done = [state, request](const std::string& path) {
            const auto alive = state.lock();
            // The path is checked here, whichever chooser it came from, since a dialog's filter
            // only limits what is listed.
            if (alive && alive->alive && IsUploadablePicture(path)) {
                const gchar* files[] = {path.c_str(), nullptr};
                webkit_file_chooser_request_select_files(request, files);
            } else {
                if (!path.empty())
                    KXLogLine(LOG_LEVEL_WARNING, "WebView: the chosen file is not a jpg, png or jpeg picture; nothing uploaded");
                // A request has to be answered either way, or the page's file input would go on
                // waiting.
                webkit_file_chooser_request_cancel(request);
            }
            g_object_unref(request);
        };
        if (self->m_options.chooseFile)
            self->m_options.chooseFile(std::move(done));
        else
            ChooseWithGtk(self->m_plug ? self->m_plug->widget() : nullptr, std::move(done));
        return TRUE;
    }

    // A click into the page gives it the keyboard, as a click into a text field would
    // under a real embedder.
    static gboolean OnButtonPress(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<CWebKitGtkBackend*>(data);
        // The lock is honoured, so a click cannot pull the keyboard away while it is held. The
        // wish is stored as well, and the page gets the keyboard back when the window regains
        // focus.
        if (self->m_plug && self->m_plug->isShown() && !self->m_plug->hasInputFocus() && self->mayTakeFocus()) {
            self->m_wantFocus = true;
            self->focusPage();
        }
        // FALSE lets the click travel on to the page.
        return FALSE;
    }

    static gboolean DeliverPending(gpointer data)
    {
        // A copy of the shared pointer, so the state survives a report that destroys the backend.
        auto state = *static_cast<std::shared_ptr<tState>*>(data);
        // This source ends when the function returns. Zeroing the id first keeps the destructor
        // from removing it again and lets a report made meanwhile schedule a new one.
        state->idle = 0;
        // Only what waits now; each report may destroy the backend.
        size_t count = state->pending.size();
        // With three reports waiting, if the first queues a fourth, three run now and the fourth
        // waits for the next idle call. alive is read again before each one.
        while (state->alive && count-- > 0 && !state->pending.empty()) {
            // Moved out before it runs: the destructor clears the queue, and would otherwise
            // destroy the function being executed.
            std::function<void()> next = std::move(state->pending.front());
            state->pending.pop_front();
            HandlerScope scope(state);
            next();
        }
        return G_SOURCE_REMOVE;
    }
};

// Returns null, after logging why, when GTK has no display or the parent is not an existing
// window. The checks come first because the constructor has no way to report failure.
std::unique_ptr<CWebKitGtkBackend> CWebKitGtkBackend::Create(const tWebKitGtkOptions& options)
{
    if (!EnsureGtk()) {
        KXLogLine(LOG_LEVEL_ERROR, "WebView: GTK could not open the display; no web view");
        return nullptr;
    }
    if (!IsWindow(options.parentWindow)) {
        KXLogLine(LOG_LEVEL_ERROR, "WebView: no window to show the page in");
        return nullptr;
    }
    return std::unique_ptr<CWebKitGtkBackend>(new CWebKitGtkBackend(options));
}

CWebKitGtkBackend::CWebKitGtkBackend(const tWebKitGtkOptions& options)
    : m_state(std::make_shared<tState>()), m_options(options)
{
    m_state->self = this;
    m_plug = std::make_unique<CXEmbedPlug>(options.parentWindow);
    if (Director* director = Director::getInstance()) {
        m_dispatcher = director->getEventDispatcher();
        // Retained so that the destructor can still remove the listener if the director has let
        // the dispatcher go.
        m_dispatcher->retain();
        // The listener captures this, so it must not outlive the backend. It returns the keyboard
        // to a page that is shown and wanted it, unless the lock is on or the page already has it.
        m_focusListener = m_dispatcher->addCustomEventListener(kWindowFocusedEvent, [this](EventCustom*) {
            if (m_plug->isShown() && m_wantFocus && mayTakeFocus() && !m_plug->hasInputFocus())
                focusPage();
        });
    }
}

CWebKitGtkBackend::~CWebKitGtkBackend()
{
    // Marked dead first, since callbacks that finish later check this flag before touching the
    // backend.
    m_state->alive = false;
    m_state->pending.clear();
    if (m_state->idle)
        g_source_remove(m_state->idle);
    if (m_focusListener)
        m_dispatcher->removeEventListener(m_focusListener);
    if (m_dispatcher)
        m_dispatcher->release();
    clearCleanLoadTimer();
    if (m_clearCancellable) {
        // The clear's callback still runs after this; it finds alive false, frees its own data and
        // loads nothing.
        g_cancellable_cancel(static_cast<GCancellable*>(m_clearCancellable));
        g_object_unref(m_clearCancellable);
    }
    if (m_view) {
        // Disconnected before the stop, because stopping a load emits signals that would reach a
        // half-destroyed object.
        g_signal_handlers_disconnect_by_data(m_view, this);
        webkit_web_view_stop_loading(View(m_view));
    }
    if (m_contentManager) {
        g_signal_handlers_disconnect_by_data(m_contentManager, this);
        g_object_unref(m_contentManager);
    }
    // The view sits inside the plug. If one of its signals is still being handled further up the
    // stack, destroying it now would pull it from under the engine.
    if (m_state->depth > 0)
        m_plug->deferDestruction();
    m_plug.reset();
}

// Runs once per backend; later calls return at the top. The signals are connected before any load
// can start, so none of the first page's events are missed.
void CWebKitGtkBackend::ensureView()
{
    if (m_view)
        return;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Keeps the reference from creation, which the destructor releases.
    m_contentManager = manager;
    // Page scripts post to this name, and the detail after "::" in the signal below must match it,
    // or messages would not reach OnScriptMessage.
    webkit_user_content_manager_register_script_message_handler(manager, kWebViewChannel);
    g_signal_connect(manager, "script-message-received::velmora", G_CALLBACK(tSignals::OnScriptMessage), this);

    GtkWidget* widget = webkit_web_view_new_with_user_content_manager(manager);
    m_view = widget;
    WebKitWebView* view = View(m_view);
    // Transparent where the page is; without a compositor the area shows the window's
    // background rather than the GL picture.
    const GdkRGBA clear = {0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "decide-policy", G_CALLBACK(tSignals::OnDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(tSignals::OnLoadChanged), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(tSignals::OnURIChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(tSignals::OnLoadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(tSignals::OnLoadFailedWithTLSErrors), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(tSignals::OnContextMenu), this);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(tSignals::OnRunFileChooser), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(tSignals::OnButtonPress), this);
    // The container takes over the widget's floating reference, so the view lives and dies with
    // the plug and m_view is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(m_plug->widget()), widget);
}

// Some engine calls emit signals before they return. Calling the listener then could destroy the
// backend in the middle of, say, loadURL, so reports made while m_callDepth is above zero wait for
// the idle call. Otherwise the listener runs right here and self may be gone on return: signal
// handlers report last.
void CWebKitGtkBackend::report(std::function<void()> deliver)
{
    if (m_callDepth == 0) {
        HandlerScope scope(m_state);
        deliver();
        return;
    }
    m_state->pending.push_back(std::move(deliver));
    if (!m_state->idle) {
        // The source owns a heap copy of the shared pointer, freed when it ends or is removed.
        // Default priority puts it ahead of ordinary idle work, so reports are not held back by
        // it.
        m_state->idle = g_idle_add_full(G_PRIORITY_DEFAULT, &tSignals::DeliverPending,
                                        new std::shared_ptr<tState>(m_state),
                                        [](gpointer data) { delete static_cast<std::shared_ptr<tState>*>(data); });
    }
}

void CWebKitGtkBackend::clearCleanLoadTimer()
{
    // An id of 0 means no timer. A timer that fires zeroes the id itself, so a finished source is
    // never removed twice.
    if (m_cleanLoadTimer) {
        g_source_remove(m_cleanLoadTimer);
        m_cleanLoadTimer = 0;
    }
}

// Whatever was under way (a cache clear, a time-out) belongs to the load being replaced.
void CWebKitGtkBackend::startLoad()
{
    ensureView();
    clearCleanLoadTimer();
    m_timedOut = false;
    if (m_clearCancellable) {
        // A cancelled clear returns from its callback without loading, so an older URL cannot
        // replace the newer one.
        g_cancellable_cancel(static_cast<GCancellable*>(m_clearCancellable));
        g_object_unref(m_clearCancellable);
        m_clearCancellable = nullptr;
    }
    // The address changes at once; the page that may send messages is still the old one.
    m_provisional = true;
}

void CWebKitGtkBackend::loadURL(const std::string& url, bool cleanCachedData)
{
    // Raised around the engine calls so that report() defers; each way out must lower it again.
    ++m_callDepth;
    startLoad();
    if (!cleanCachedData) {
        webkit_web_view_load_uri(View(m_view), url.c_str());
        --m_callDepth;
        return;
    }
    struct tClear {
        std::weak_ptr<tState> state;
        std::string url;
    };
    auto* cancellable = g_cancellable_new();
    m_clearCancellable = cancellable;
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(View(m_view));
    // The age of 0 clears entries however old they are. Only the memory and disk caches go;
    // cookies and other site data stay. The load itself waits for the callback.
    webkit_website_data_manager_clear(
        data, static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE), 0,
        cancellable,
        [](GObject* source, GAsyncResult* result, gpointer user) {
            // Owned from the first line, so each return below frees it.
            std::unique_ptr<tClear> clear(static_cast<tClear*>(user));
            GError* error = nullptr;
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            // A clear that failed for another reason is logged, and the load goes ahead with the
            // cache as it is.
            if (error) {
                if (!cancelled)
                    KXLogLine(LOG_LEVEL_WARNING, "WebView: clearing the cache failed: %s", error->message);
                g_error_free(error);
            }
            const auto state = clear->state.lock();
            // Must come before the cancellable is dropped: after a cancel, the member may already
            // belong to a newer clear.
            if (cancelled || !state || !state->alive)
                return;
            CWebKitGtkBackend* self = state->self;
            g_clear_object(reinterpret_cast<GCancellable**>(&self->m_clearCancellable));
            webkit_web_view_load_uri(View(self->m_view), clear->url.c_str());
            // Started once clearing is done, so the limit measures the load alone. A load that
            // finishes or fails in time removes it.
            self->m_cleanLoadTimer = g_timeout_add(
                self->m_options.cleanLoadTimeoutMs,
                [](gpointer data) -> gboolean {
                    auto* backend = static_cast<CWebKitGtkBackend*>(data);
                    // Both members are set before the stop: the failure handler would otherwise
                    // remove this running source, and it needs m_timedOut to tell our stop from
                    // any other cancellation.
                    backend->m_cleanLoadTimer = 0;
                    backend->m_timedOut = true;
                    KXLogLine(LOG_LEVEL_WARNING, "WebView: a clean load took over %u ms; stopped",
                              backend->m_options.cleanLoadTimeoutMs);
                    webkit_web_view_stop_loading(View(backend->m_view));
                    return G_SOURCE_REMOVE;
                },
                self);
        },
        new tClear{m_state, url});
    --m_callDepth;
}

void CWebKitGtkBackend::loadFile(const std::string& fullPath)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(fullPath.c_str(), nullptr, &error);
    if (!uri) {
        KXLogLine(LOG_LEVEL_ERROR, "WebView: no file URL for that path: %s", error ? error->message : "?");
        if (error)
            g_error_free(error);
        return;
    }
    ++m_callDepth;
    startLoad();
    webkit_web_view_load_uri(View(m_view), uri);
    --m_callDepth;
    g_free(uri);
}

void CWebKitGtkBackend::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    ++m_callDepth;
    startLoad();
    // Without a base the engine uses about:blank, and relative links in the page have nothing to
    // resolve against.
    webkit_web_view_load_html(View(m_view), html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    --m_callDepth;
}

// Works before any page has been loaded, since the view is made on demand. The script is passed
// with its length, and with no callback its result and its errors are dropped.
void CWebKitGtkBackend::evaluateJS(const std::string& script)
{
    ++m_callDepth;
    ensureView();
    webkit_web_view_evaluate_javascript(View(m_view), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    --m_callDepth;
}

void CWebKitGtkBackend::setVisible(bool visible)
{
    ++m_callDepth;
    if (visible) {
        ensureView();
        m_plug->show();
        if (m_wantFocus && mayTakeFocus())
            focusPage();
    } else if (m_plug->isShown()) {
        // The keyboard is given up while the plug is still shown. m_wantFocus stays as it was, so
        // showing the page again restores its focus.
        m_plug->unfocus();
        m_plug->hide();
    }
    --m_callDepth;
}

// The wish is remembered for later shows and window focus changes. Unlike those, an explicit
// request does not ask mayTakeFocus() first.
void CWebKitGtkBackend::setFocus(bool focus)
{
    ++m_callDepth;
    m_wantFocus = focus;
    if (focus)
        focusPage();
    else
        m_plug->unfocus();
    --m_callDepth;
}

// Position and size are rounded separately, halves away from zero: x 10.4 becomes 10 and a width
// of 99.5 becomes 100.
void CWebKitGtkBackend::setFrame(const Rect& frame)
{
    // One window point is one pixel: the X11 window view does not scale.
    m_plug->setFrame(static_cast<int>(std::lround(frame.origin.x)), static_cast<int>(std::lround(frame.origin.y)),
                     static_cast<int>(std::lround(frame.size.width)), static_cast<int>(std::lround(frame.size.height)));
}

void CWebKitGtkBackend::focusPage() { m_plug->focus(); }

// Asked on the automatic paths: showing the page, a click into it and the window regaining focus.
bool CWebKitGtkBackend::mayTakeFocus() const { return !vlglfwIsFirstResponderLocked(); }

unsigned long CWebKitGtkBackend::plugWindow() const { return m_plug->window(); }

bool CWebKitGtkBackend::isShown() const { return m_plug->isShown(); }

bool CWebKitGtkBackend::pageHasInputFocus() const { return m_plug->hasInputFocus(); }

// The parent window is looked up each time a backend is made, so this may be installed before the
// window exists. An empty function gives 0, which Create() refuses, and each backend gets its own
// copy of the options.
void InstallWebKitGtkWebView(std::function<unsigned long()> parentWindow, tWebKitGtkOptions options)
{
    WebViewImpl::setBackendFactory([parentWindow = std::move(parentWindow), options]() -> std::unique_ptr<IWebViewBackend> {
        tWebKitGtkOptions chosen = options;
        chosen.parentWindow = parentWindow ? parentWindow() : 0;
        return CWebKitGtkBackend::Create(chosen);
    });
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
