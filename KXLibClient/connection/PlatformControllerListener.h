// Told by the controller registry about connections, disappearances and every change of
// a gamepad index's merged state. Calls run on the thread that scans the registry.
#pragma once

#include "connection/VLInput.h"

#include <cstdint>

class PlatformControllerListener {
public:
    virtual void OnControllerConnected(GamepadIndex index) = 0;
    // No source reports the index any more; it may come back within the time-out.
    virtual void OnControllerMissing(GamepadIndex index) = 0;
    // Missing for longer than the time-out.
    virtual void OnControllerDisconnected(GamepadIndex index) = 0;
    virtual void OnControllerButtonPressed(GamepadIndex index, uint32_t button) = 0;
    virtual void OnControllerButtonReleased(GamepadIndex index, uint32_t button) = 0;
    virtual void OnControllerLeftStick(GamepadIndex index, int16_t x, int16_t y) = 0;
    virtual void OnControllerRightStick(GamepadIndex index, int16_t x, int16_t y) = 0;
    virtual void OnControllerLeftTrigger(GamepadIndex index, uint8_t value) = 0;
    virtual void OnControllerRightTrigger(GamepadIndex index, uint8_t value) = 0;

protected:
    // The registry never owns its listener.
    ~PlatformControllerListener() = default;
};
