// Keeping the display awake on an X server without a screensaver service on the session
// bus: the MIT-SCREEN-SAVER extension's XScreenSaverSuspend, over a connection of its own
// that stays open while the suspend holds (the server drops a client's suspend when the
// client goes). The server counts nested suspends per client, so it is asked once and
// released once.
#pragma once

#include "cocos2d/platform/DisplaySleepInhibitor.h"
#include "cocos2d/platform/linux/ScreenSaverInhibitor.h"

#include <string>

struct _XDisplay;

namespace cocos2d {

class CX11ScreenSaverSuspender : public IDisplaySleepInhibitor {
public:
    // displayName: the X display to keep awake; empty for $DISPLAY.
    explicit CX11ScreenSaverSuspender(std::string displayName = {});
    ~CX11ScreenSaverSuspender() override;
    CX11ScreenSaverSuspender(const CX11ScreenSaverSuspender&) = delete;
    CX11ScreenSaverSuspender& operator=(const CX11ScreenSaverSuspender&) = delete;

    // DISPLAY_AWAKE_NO_SERVICE without a display or the extension.
    int Inhibit(const char* application, const char* reason, uint32_t& cookie) override;
    int UnInhibit(uint32_t cookie) override;
    bool isSuspended() const { return m_suspended; }

private:
    int connect();

    std::string m_displayName;
    _XDisplay* m_display = nullptr;
    bool m_suspended = false;
};

// The session bus's screensaver service first; when the session has no bus or no such
// service, the X server. UnInhibit releases what Inhibit took.
class CDisplayAwakeWithX11Fallback : public IDisplaySleepInhibitor {
public:
    CDisplayAwakeWithX11Fallback(IDisplaySleepInhibitor& bus, IDisplaySleepInhibitor& x11) : m_bus(bus), m_x11(x11) {}

    int Inhibit(const char* application, const char* reason, uint32_t& cookie) override;
    int UnInhibit(uint32_t cookie) override;

private:
    enum class eHolder { NONE, BUS, X11 };

    IDisplaySleepInhibitor& m_bus;
    IDisplaySleepInhibitor& m_x11;
    eHolder m_holder = eHolder::NONE;
};

// Makes the fallback the display-awake service of Device::setKeepScreenOn, unless a
// service was installed already or the display is being kept awake. The window view
// calls it once its window exists. Cocos thread.
void InstallX11DisplayAwakeFallback();

} // namespace cocos2d
