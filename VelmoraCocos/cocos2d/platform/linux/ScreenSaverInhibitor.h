// Keeps the display awake through the desktop session's screensaver service
// (org.freedesktop.ScreenSaver Inhibit and UnInhibit) on the session bus.
#pragma once

#include "cocos2d/platform/DisplaySleepInhibitor.h"

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace cocos2d {

class CScreenSaverInhibitor : public IDisplaySleepInhibitor {
public:
    // How long a call may hold up the cocos thread.
    static constexpr int CALL_TIMEOUT_MS = 1000;

    // busAddress: the bus to ask; empty for the session bus named by the environment
    // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). A bus is never started.
    explicit CScreenSaverInhibitor(std::string busAddress = {});
    ~CScreenSaverInhibitor() override;
    CScreenSaverInhibitor(const CScreenSaverInhibitor&) = delete;
    CScreenSaverInhibitor& operator=(const CScreenSaverInhibitor&) = delete;

    // The service holds the inhibit while this connection stays open, so the
    // connection is kept from the first call on.
    int Inhibit(const char* application, const char* reason, uint32_t& cookie) override;
    int UnInhibit(uint32_t cookie) override;

private:
    int connect();
    int callFailed(const char* method, void* error);

    std::string m_address;
    GDBusConnection* m_connection = nullptr;
};

} // namespace cocos2d
