// Device services of the engine layer.
#pragma once

namespace cocos2d {

class IDisplaySleepInhibitor;

class Device {
public:
    // On: keeps the display awake unless that is already so. Off: lets it sleep again
    // when it was kept awake. Repeated calls do not stack. A failure leaves nothing held,
    // so the next "on" tries again. Returns an eDisplayAwakeResult. Cocos thread.
    static int setKeepScreenOn(bool keepScreenOn);
    static bool isKeepingScreenOn();
    // The service asked (null: the desktop session's screensaver on the session bus).
    // Not owned; change it only while the display is not kept awake.
    static void setDisplaySleepInhibitor(IDisplaySleepInhibitor* inhibitor);
    // The one installed; null for the default.
    static IDisplaySleepInhibitor* getDisplaySleepInhibitor();

    // Dots per inch of the screen: from the X screen's size in pixels and millimetres,
    // else DEFAULT_DPI; never 0. Asked once, then kept. Any thread.
    static int getDPI();
    static constexpr int DEFAULT_DPI = 96;

    // The name the display is kept awake under.
    static constexpr const char* KEEP_AWAKE_APPLICATION = "VELMORA";
    static constexpr const char* KEEP_AWAKE_REASON = "A game controller is in use";
};

} // namespace cocos2d
