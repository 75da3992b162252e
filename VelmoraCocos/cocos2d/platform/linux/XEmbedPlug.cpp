#include "cocos2d/platform/linux/XEmbedPlug.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>

namespace cocos2d {

namespace {

// The XEMBED protocol's message numbers and focus detail.
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr long XEMBED_WINDOW_ACTIVATE = 1;
constexpr long XEMBED_WINDOW_DEACTIVATE = 2;
constexpr long XEMBED_FOCUS_IN = 4;
constexpr long XEMBED_FOCUS_OUT = 5;
constexpr long XEMBED_FOCUS_CURRENT = 0;
constexpr long XEMBED_VERSION = 0;

Display* XDisplayOf(GtkWidget* widget) { return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget)); }

// The plug's X window dies with the game window; whichever goes first, destroying the
// plug must not raise an X error, which GDK's own handler answers by ending the process.
// The trap's pop waits for the server, so the plug is gone before the game window can go.
void DestroyPlug(GtkWidget* plug)
{
    GdkDisplay* display = gtk_widget_get_display(plug);
    gdk_x11_display_error_trap_push(display);
    gtk_widget_destroy(plug);
    const gint ignored = gdk_x11_display_error_trap_pop(display);
    (void)ignored;
    g_object_unref(plug);
}

} // namespace

CXEmbedPlug::CXEmbedPlug(unsigned long parentWindow) : m_parent(parentWindow)
{
    m_plug = gtk_plug_new(static_cast<Window>(parentWindow));
    g_object_ref_sink(m_plug);
}

CXEmbedPlug::~CXEmbedPlug()
{
    if (!m_plug)
        return;
    if (!m_deferDestroy) {
        DestroyPlug(m_plug);
        return;
    }
    if (m_shown) {
        GdkDisplay* display = gtk_widget_get_display(m_plug);
        gdk_x11_display_error_trap_push(display);
        gtk_widget_hide(m_plug);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    // Destroying the page while one of its signals is still being emitted would pull
    // it from under the engine's own code that runs after the handler returns.
    g_idle_add(
        [](gpointer data) -> gboolean {
            DestroyPlug(static_cast<GtkWidget*>(data));
            return G_SOURCE_REMOVE;
        },
        m_plug);
}

unsigned long CXEmbedPlug::window() const
{
    GdkWindow* window = gtk_widget_get_window(m_plug);
    return window ? static_cast<unsigned long>(gdk_x11_window_get_xid(window)) : 0;
}

void CXEmbedPlug::show()
{
    gtk_widget_show_all(m_plug);
    const Window plug = static_cast<Window>(window());
    if (!plug)
        return;
    Display* display = XDisplayOf(m_plug);
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    // An embedder maps its client; without one the plug would stay unmapped.
    gdk_x11_display_error_trap_push(gdk);
    XMapWindow(display, plug);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    m_shown = true;
    if (!m_notified) {
        sendXEmbed(XEMBED_EMBEDDED_NOTIFY, 0, static_cast<long>(m_parent), XEMBED_VERSION);
        m_notified = true;
    }
    applyFrame();
    XFlush(display);
}

void CXEmbedPlug::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    // Unmaps the plug; X focus inside it reverts to the parent window. The game window
    // (and the plug's X window with it) may be gone already.
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    gdk_x11_display_error_trap_push(gdk);
    gtk_widget_hide(m_plug);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    XFlush(XDisplayOf(m_plug));
}

void CXEmbedPlug::setFrame(int x, int y, int width, int height)
{
    m_x = x;
    m_y = y;
    m_width = width > 0 ? width : 1;
    m_height = height > 0 ? height : 1;
    if (m_shown) {
        applyFrame();
        XFlush(XDisplayOf(m_plug));
    }
}

void CXEmbedPlug::applyFrame()
{
    const Window plug = static_cast<Window>(window());
    if (!plug || m_width <= 0 || m_height <= 0)
        return;
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    gdk_x11_display_error_trap_push(gdk);
    XMoveResizeWindow(XDisplayOf(m_plug), plug, m_x, m_y, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

void CXEmbedPlug::sendXEmbed(long message, long detail, long data1, long data2)
{
    const Window plug = static_cast<Window>(window());
    if (!plug)
        return;
    Display* display = XDisplayOf(m_plug);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = plug;
    event.xclient.message_type = XInternAtom(display, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    gdk_x11_display_error_trap_push(gdk);
    XSendEvent(display, plug, False, NoEventMask, &event);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

void CXEmbedPlug::focus()
{
    if (!m_shown)
        return;
    sendXEmbed(XEMBED_WINDOW_ACTIVATE, 0, 0, 0);
    sendXEmbed(XEMBED_FOCUS_IN, XEMBED_FOCUS_CURRENT, 0, 0);
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    gdk_x11_display_error_trap_push(gdk);
    XSetInputFocus(XDisplayOf(m_plug), static_cast<Window>(window()), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_plug)))
        gtk_widget_grab_focus(child);
    XFlush(XDisplayOf(m_plug));
}

void CXEmbedPlug::unfocus()
{
    if (!window())
        return;
    const bool had = hasInputFocus();
    sendXEmbed(XEMBED_FOCUS_OUT, 0, 0, 0);
    sendXEmbed(XEMBED_WINDOW_DEACTIVATE, 0, 0, 0);
    if (had) {
        // Only focus that is ours goes back: the keyboard of another application stays.
        GdkDisplay* gdk = gtk_widget_get_display(m_plug);
        gdk_x11_display_error_trap_push(gdk);
        XSetInputFocus(XDisplayOf(m_plug), static_cast<Window>(m_parent), RevertToParent, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(gdk);
    }
    XFlush(XDisplayOf(m_plug));
}

bool CXEmbedPlug::hasInputFocus() const
{
    const Window plug = static_cast<Window>(window());
    if (!plug)
        return false;
    Display* display = XDisplayOf(m_plug);
    GdkDisplay* gdk = gtk_widget_get_display(m_plug);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    bool inside = false;
    gdk_x11_display_error_trap_push(gdk);
    // Up from the focus window to the root, a few levels at most.
    for (int depth = 0; depth < 16 && focus != 0 && focus != PointerRoot && !inside; ++depth) {
        if (focus == plug) {
            inside = true;
            break;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        focus = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return inside;
}

} // namespace cocos2d
