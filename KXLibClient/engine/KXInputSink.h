// Where an input target sends the players' input: the engine client, which turns every
// change into an input packet for the game server.
//
// Threads: the input target calls from its input polling thread; pause signals also come
// from the main thread (pausing and resuming the game) and the engine thread (a server
// whose pause state disagrees with ours).
#pragma once

#include "engine/KXPacketInput.h"
#include "osa/KXKeyCode.h"

#include <cstdint>

class CKXInputSink {
public:
    virtual ~CKXInputSink() = default;

    // Players are 0..3; anything else sends nothing. Only changes are sent.
    virtual void SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed) = 0;
    virtual void SubmitAnalogueButtonInput(int player, eKXDigitalJoystick buttons, bool pressed) = 0;
    // values holds one value per axis bit (256 << axis) in contents, in ascending axis order.
    virtual void SubmitAnalogueInputs(int player, eKXInputContents contents, eKXDigitalJoystick pressed,
                                      eKXDigitalJoystick released, const int* values) = 0;
    virtual void SubmitPauseSignal(int player, bool pause) = 0;
    virtual void SubmitCoinInput(int player, bool pressed) = 0;
    virtual void SubmitStartInput(int player, bool pressed) = 0;
    virtual void SubmitKeyboardInput(int player, eKXKeyCode key, bool pressed) = 0;
    virtual void SubmitPlayerDisconnected(int player) = 0;
    virtual int GetMaxPlayers() const = 0;
    // About every millisecond: resends the input not yet acknowledged when its time has come.
    virtual void CheckResubmitInputs(uint32_t now) = 0;
};
