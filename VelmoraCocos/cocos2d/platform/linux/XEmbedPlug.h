// The page's GtkPlug inside the game window (a foreign X11 window: GLFW's), with the
// few duties of an XEMBED embedder done here, since GLFW is none:
// - a shown plug is mapped by hand (GTK leaves mapping to the embedder);
// - its size is set only with XMoveResizeWindow (GTK undoes its own resizes of a plug
//   and re-allocates from the ConfigureNotify);
// - focus moves with _XEMBED messages (activate and focus-in, focus-out and deactivate),
//   so that the page knows it has focus, plus XSetInputFocus, trapped, since an X
//   error would otherwise end the process in GDK's handler.
// The plug is a child window of the game window, so it moves with it and covers its
// client area; hidden, it shows the GL picture and hands X focus back to the parent.
// Cocos thread (GTK's main thread) only.
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace cocos2d {

class CXEmbedPlug {
public:
    // The plug for the parent window, not yet shown; gtk_init must have succeeded.
    explicit CXEmbedPlug(unsigned long parentWindow);
    // Destroys the plug and what it holds; later, from an idle callback, when deferred
    // (the plug's page is in the middle of a signal).
    ~CXEmbedPlug();
    CXEmbedPlug(const CXEmbedPlug&) = delete;
    CXEmbedPlug& operator=(const CXEmbedPlug&) = delete;

    GtkWidget* widget() const { return m_plug; }
    unsigned long parentWindow() const { return m_parent; }
    // The plug's own X window, 0 until first shown.
    unsigned long window() const;

    void show();
    void hide();
    bool isShown() const { return m_shown; }
    // In pixels of the parent window; kept for the next show while hidden.
    void setFrame(int x, int y, int width, int height);

    // Gives the page the keyboard (only while shown).
    void focus();
    // Tells the page it lost focus; X focus goes back to the parent if it was in the plug.
    void unfocus();
    // X focus is in the plug or one of its children.
    bool hasInputFocus() const;

    void deferDestruction() { m_deferDestroy = true; }

private:
    void sendXEmbed(long message, long detail, long data1, long data2);
    void applyFrame();

    GtkWidget* m_plug = nullptr;
    unsigned long m_parent = 0;
    bool m_shown = false;
    bool m_notified = false; // EMBEDDED_NOTIFY sent
    bool m_deferDestroy = false;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
};

} // namespace cocos2d
