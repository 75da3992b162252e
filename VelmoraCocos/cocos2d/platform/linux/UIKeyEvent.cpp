#include "cocos2d/platform/UIKeyEvent.h"

#include "log/KXLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// A connection of its own, opened at the first key and kept: the window library's is
// not ours to write to.
Display* KeyDisplay()
{
    static Display* display = [] {
        Display* d = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            d = nullptr;
        }
        return d;
    }();
    return display;
}

} // namespace

// main thread
void HandleUIKeyEvent(int keyCode, bool press)
{
    if (!press)
        return;
    Display* display = KeyDisplay();
    if (!display) {
        KXLogLine(LOG_LEVEL_WARNING, "HandleUIKeyEvent: no X display with XTEST; key 0x%x not sent", keyCode);
        return;
    }
    const KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keyCode));
    if (key == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "HandleUIKeyEvent: no key for keysym 0x%x", keyCode);
        return;
    }
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
}
