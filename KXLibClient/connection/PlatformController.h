// The controller registry: the one place where the client's game controllers meet.
//
// Sources report per gamepad index what they see; the registry merges them into one
// VLINPUT_STATE and one set of input forms per index, keeps track of which indices are
// connected, and tells one listener about connections, disappearances and every button,
// stick and trigger change.
//
// The registry has no lock: one thread at a time drives it (the scanning thread). The
// main thread scans it before a game starts and while the game is paused; the input
// polling thread scans it otherwise, and the scene suspends that polling whenever it scans
// itself. Every operation below runs on the scanning thread.
#pragma once

#include "connection/ControllerSource.h"
#include "connection/PlatformControllerListener.h"
#include "connection/VLInput.h"
#include "log/KXLog.h"
#include "osa/OSATime.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

// A float axis reading as the registry's 16-bit form, with its digital reading.
struct tVLInputAxis {
    bool negative = false; // the reading is below -0.5 (before any negation)
    bool positive = false; // the reading is above 0.5 (before any negation)
    int16_t axis = 0;
};

class PlatformController {
public:
    PlatformController() = default;
    virtual ~PlatformController();
    PlatformController(const PlatformController&) = delete;
    PlatformController& operator=(const PlatformController&) = delete;

    // Sources are not owned; the owner adds them before the first scan and removes them
    // before it destroys them.
    void AddSource(ControllerSource* source);
    void RemoveSource(ControllerSource* source);

    // One scan: every source reads its events, the states are merged and their changes
    // announced, and at most once per connection-check interval the connected set is
    // brought in line with what the sources report.
    void ScanControllers();
    void PollAllControllers() { ScanControllers(); }

    // The stored state; all zero when the index has none.
    VLINPUT_STATE GetGamepadState(GamepadIndex index) const;
    // The forms that fed the index at the last scan; empty when it has no stored state.
    InputFormSet GetGamepadForms(GamepadIndex index) const;

    // Stores the listener (not owned) and tells it about every connected index, ascending.
    void SetListener(PlatformControllerListener* listener);
    // null returns to the registry's own accurate clock.
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

    // Passes the name to every source.
    void AddTypeIsRemote(const std::string& name);
    // Scans, then asks every source to log its controllers.
    void LogAllControllers();

    void SetControllerIsConnected(GamepadIndex index);
    void SetControllerIsDisconnected(GamepadIndex index);
    // Reports as disconnected every index missing for longer than the time-out.
    void CheckDisconnectionTimeouts();

    // Each marks the index connected, then forwards the change to the listener.
    void SetControllerLeftStick(GamepadIndex index, int16_t x, int16_t y);
    void SetControllerRightStick(GamepadIndex index, int16_t x, int16_t y);
    void SetControllerLeftTrigger(GamepadIndex index, uint8_t value);
    void SetControllerRightTrigger(GamepadIndex index, uint8_t value);
    void SetControllerButtonPressed(GamepadIndex index, uint32_t button);
    void SetControllerButtonReleased(GamepadIndex index, uint32_t button);

    bool IsIndexConnected(GamepadIndex index) const { return m_connected.count(index) != 0; }

    // -32768 at or below -1, 32767 at or above 1, else value x 32767 truncated, after the
    // optional negation; NaN gives 0 and neither flag.
    static tVLInputAxis ConvertFloat32ToVLInput(float value, bool negate);
    // 0 at or below 0 (and for NaN), 255 at or above 1, else value x 255 truncated.
    static uint8_t ConvertFloat32ToVLInputTrigger(float value);

    static constexpr uint32_t kDisconnectionTimeoutMs = 5000;
    static constexpr uint32_t kConnectionCheckIntervalMs = 1000;

private:
    void AnnounceChanges(GamepadIndex index, const VLINPUT_GAMEPAD& before, const VLINPUT_GAMEPAD& after);
    void CheckConnections();

    std::set<GamepadIndex> m_connected;
    std::unordered_map<GamepadIndex, VLINPUT_STATE> m_states; // packet number counts the changes seen
    std::unordered_map<GamepadIndex, InputFormSet> m_forms;
    PlatformControllerListener* m_listener = nullptr;
    OSAOverridableTimeProvider m_time;
    std::set<ControllerSource*> m_sources;
    std::map<GamepadIndex, uint32_t> m_missing; // index -> time it went missing
    uint32_t m_disconnectionTimeoutMs = kDisconnectionTimeoutMs;
    uint32_t m_connectionCheckIntervalMs = kConnectionCheckIntervalMs;
    uint32_t m_lastConnectionCheck = 0;
};
