#include "cocos2d/platform/linux/DisplayDPI.h"

#include <X11/Xlib.h>

#include <cmath>

namespace cocos2d {

namespace {

// Outside this a server's millimetres are not believable (a screen of a few millimetres,
// or a metre-wide one reported as tiny).
constexpr int kLowestDPI = 24;
constexpr int kHighestDPI = 1200;

} // namespace

// any thread: the connection is this call's own.
int QueryDisplayDPI(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return 0;
    const int screen = DefaultScreen(display);
    const int pixels = DisplayHeight(display, screen);
    const int millimetres = DisplayHeightMM(display, screen);
    XCloseDisplay(display);
    if (pixels <= 0 || millimetres <= 0)
        return 0;
    const int dpi = static_cast<int>(std::lround(pixels * 25.4 / millimetres));
    return dpi < kLowestDPI || dpi > kHighestDPI ? 0 : dpi;
}

} // namespace cocos2d
