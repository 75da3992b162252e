/*
 * Keeps the display awake, by the session bus where that works and otherwise by suspending the X
 * server's screensaver. CDisplayAwakeWithX11Fallback tries the bus first and records in m_holder
 * which side took the hold, so that UnInhibit goes to the same one. The X11 side opens its own
 * connection on first use and keeps it, because the suspend belongs to that connection.
 */
#include "cocos2d/platform/linux/DisplayAwakeX11.h"

#include "cocos2d/platform/Device.h"

#include "log/KXLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace cocos2d {

CX11ScreenSaverSuspender::CX11ScreenSaverSuspender(std::string displayName) : m_displayName(std::move(displayName)) {}

CX11ScreenSaverSuspender::~CX11ScreenSaverSuspender()
{
    if (m_display)
        XCloseDisplay(m_display); // a suspend still held ends with the connection
}

// Does nothing once connected. After a failure m_display is null again, so the next Inhibit tries
// afresh.
int CX11ScreenSaverSuspender::connect()
{
    if (m_display)
        return DISPLAY_AWAKE_OK;
    // With a null name Xlib takes the display from the DISPLAY environment variable.
    m_display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
    if (!m_display) {
        KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: no X display to keep awake");
        return DISPLAY_AWAKE_NO_SERVICE;
    }
    int eventBase = 0;
    int errorBase = 0;
    // Version 1.0 is turned down; 1.1 and 2.0 both pass, as the minor number counts only when the
    // major is 1.
    int major = 0;
    int minor = 0;
    // Suspend came with version 1.1 of the extension.
    if (!XScreenSaverQueryExtension(m_display, &eventBase, &errorBase) ||
        !XScreenSaverQueryVersion(m_display, &major, &minor) || major < 1 || (major == 1 && minor < 1)) {
        KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: the X server cannot suspend its screensaver");
        XCloseDisplay(m_display);
        m_display = nullptr;
        return DISPLAY_AWAKE_NO_SERVICE;
    }
    return DISPLAY_AWAKE_OK;
}

int CX11ScreenSaverSuspender::Inhibit(const char*, const char*, uint32_t& cookie)
{
    cookie = 0;
    if (const int result = connect(); result != DISPLAY_AWAKE_OK)
        return result;
    // The server counts suspends per client, and each needs its own resume. The flag keeps the
    // count at one however often Inhibit is called, so a single UnInhibit ends it.
    if (!m_suspended) {
        // A suspend only keeps the saver from starting; one already running is stopped as
        // input would stop it. Waited for, not just sent: once this returns the display is
        // awake and stays so.
        XScreenSaverSuspend(m_display, True);
        XForceScreenSaver(m_display, ScreenSaverReset);
        XSync(m_display, False);
        m_suspended = true;
    }
    // There is one suspend at most, so the cookie is a fixed non-zero value and UnInhibit ignores
    // it.
    cookie = 1;
    return DISPLAY_AWAKE_OK;
}

int CX11ScreenSaverSuspender::UnInhibit(uint32_t)
{
    if (!m_suspended || !m_display)
        return DISPLAY_AWAKE_OK;
    XScreenSaverSuspend(m_display, False);
    // The request would otherwise wait in Xlib's output buffer, as nothing else here reads from or
    // flushes this connection.
    XSync(m_display, False);
    m_suspended = false;
    return DISPLAY_AWAKE_OK;
}

int CDisplayAwakeWithX11Fallback::Inhibit(const char* application, const char* reason, uint32_t& cookie)
{
    int result = m_bus.Inhibit(application, reason, cookie);
    if (result == DISPLAY_AWAKE_OK) {
        m_holder = eHolder::BUS;
        return result;
    }
    // The X server is tried only when the bus or the service is absent; any other failure goes
    // back to the caller as it is.
    if (result != DISPLAY_AWAKE_NO_SESSION_BUS && result != DISPLAY_AWAKE_NO_SERVICE)
        return result;
    result = m_x11.Inhibit(application, reason, cookie);
    if (result == DISPLAY_AWAKE_OK) {
        KXLogLine(LOG_LEVEL_INFO, "Keep screen on: no screensaver service on the session bus; the X server's "
                                  "screensaver is suspended instead");
        m_holder = eHolder::X11;
    }
    return result;
}

int CDisplayAwakeWithX11Fallback::UnInhibit(uint32_t cookie)
{
    // Cleared before the call, so a second UnInhibit without a new Inhibit reaches neither side
    // and returns OK.
    const eHolder holder = m_holder;
    m_holder = eHolder::NONE;
    switch (holder) {
    case eHolder::BUS:
        return m_bus.UnInhibit(cookie);
    case eHolder::X11:
        return m_x11.UnInhibit(cookie);
    case eHolder::NONE:
        break;
    }
    return DISPLAY_AWAKE_OK;
}

// cocos thread
void InstallX11DisplayAwakeFallback()
{
    // Leaves an inhibitor that is already set in place, and does not step in while the screen is
    // being kept on, since that hold did not go through this object.
    if (Device::getDisplaySleepInhibitor() || Device::isKeepingScreenOn())
        return;
    // Kept to the end of the process: the suspend lives as long as its connection.
    static CScreenSaverInhibitor* bus = new CScreenSaverInhibitor();
    static CX11ScreenSaverSuspender* x11 = new CX11ScreenSaverSuspender();
    static CDisplayAwakeWithX11Fallback* fallback = new CDisplayAwakeWithX11Fallback(*bus, *x11);
    Device::setDisplaySleepInhibitor(fallback);
}

} // namespace cocos2d
