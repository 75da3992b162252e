/*
 * Keeps the display awake on request and reports the screen's DPI. The held flag and the cookie
 * from a successful Inhibit change together, and UnInhibit needs that cookie to release the same
 * request.
 */
#include "cocos2d/platform/Device.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/DisplaySleepInhibitor.h"
#include "cocos2d/platform/linux/DisplayDPI.h"
#include "cocos2d/platform/linux/ScreenSaverInhibitor.h"

#include "log/KXLog.h"

#include <cstdint>

namespace cocos2d {

namespace {

// Replaces the default when set; not owned, so it must outlive its use here.
IDisplaySleepInhibitor* g_inhibitor = nullptr;
bool g_held = false;
uint32_t g_cookie = 0;

IDisplaySleepInhibitor& Inhibitor()
{
    if (g_inhibitor)
        return *g_inhibitor;
    // Created on first use only, so an inhibitor set beforehand means the default is never built.
    static CScreenSaverInhibitor* screenSaver = new CScreenSaverInhibitor(); // kept to the end of the process
    return *screenSaver;
}

} // namespace

// cocos thread
int Device::setKeepScreenOn(bool keepScreenOn)
{
    assertOnCocosThread();
    // Repeated requests stop here, so one "off" undoes any number of "on" calls.
    if (keepScreenOn == g_held)
        return DISPLAY_AWAKE_OK;
    if (keepScreenOn) {
        uint32_t cookie = 0;
        const int result = Inhibitor().Inhibit(KEEP_AWAKE_APPLICATION, KEEP_AWAKE_REASON, cookie);
        // g_held stays false on failure, so the next "on" tries again.
        if (result != DISPLAY_AWAKE_OK) {
            KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: the display cannot be kept awake (%d)", result);
            return result;
        }
        g_held = true;
        g_cookie = cookie;
        KXLogLine(LOG_LEVEL_INFO, "Keep screen on: the display is kept awake");
        return DISPLAY_AWAKE_OK;
    }
    const int result = Inhibitor().UnInhibit(g_cookie);
    // Forgotten even when the release fails: the service drops an inhibit whose owner
    // goes away, and holding on would stop the next "on" from asking again.
    g_held = false;
    g_cookie = 0;
    if (result != DISPLAY_AWAKE_OK)
        KXLogLine(LOG_LEVEL_WARNING, "Keep screen on: releasing the display failed (%d)", result);
    else
        KXLogLine(LOG_LEVEL_INFO, "Keep screen on: the display may sleep again");
    return result;
}

bool Device::isKeepingScreenOn() { return g_held; }

// Null brings back the default. Swap only while nothing is held, because the cookie is released
// through whichever inhibitor is current.
void Device::setDisplaySleepInhibitor(IDisplaySleepInhibitor* inhibitor) { g_inhibitor = inhibitor; }

IDisplaySleepInhibitor* Device::getDisplaySleepInhibitor() { return g_inhibitor; }

int Device::getDPI()
{
    // Measured on the first call and kept, fallback included, so a later screen change is not
    // noticed.
    static const int dpi = [] {
        const int measured = QueryDisplayDPI(nullptr);
        if (measured > 0) {
            KXLogLine(LOG_LEVEL_INFO, "Device DPI: %d from the X screen", measured);
            return measured;
        }
        KXLogLine(LOG_LEVEL_INFO, "Device DPI: the X screen gives no size, using %d", DEFAULT_DPI);
        return DEFAULT_DPI;
    }();
    return dpi;
}

} // namespace cocos2d
