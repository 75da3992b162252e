// Keeping the display awake: the platform service behind Device::setKeepScreenOn.
#pragma once

#include <cstdint>

namespace cocos2d {

// What Device::setKeepScreenOn returns: 0 on success, a negative code on failure.
enum eDisplayAwakeResult : int {
    DISPLAY_AWAKE_OK = 0,
    DISPLAY_AWAKE_NO_SESSION_BUS = -1, // no session bus to ask
    DISPLAY_AWAKE_NO_SERVICE = -2,     // nobody on the bus keeps the display awake
    DISPLAY_AWAKE_CALL_FAILED = -3,    // the service refused or did not answer in time
    DISPLAY_AWAKE_BAD_REPLY = -4,      // the answer was not of the expected shape
};

class IDisplaySleepInhibitor {
public:
    virtual ~IDisplaySleepInhibitor() = default;
    // On success, cookie names the inhibit for UnInhibit.
    virtual int Inhibit(const char* application, const char* reason, uint32_t& cookie) = 0;
    virtual int UnInhibit(uint32_t cookie) = 0;
};

} // namespace cocos2d
