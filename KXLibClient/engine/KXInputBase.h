// The engine's base for input targets: the latest input state of each local player, the
// server's input setup and the input sink (the engine client) to which every change of
// state is forwarded. The session's input target derives from it and adds the mapping of
// devices onto the game's inputs.
//
// Threads: submissions come from the input thread of the target, which marks itself with
// MarkAsInputThread. Pause signals also come from the main and engine threads, and the
// setup from the engine thread, so the records and the setup are kept under the lock
// "InputBaseRecords"; the sink is called outside it.
#pragma once

#include "engine/InputData.h"
#include "engine/KXInputSink.h"
#include "engine/KXPacketInput.h"
#include "osa/CritSect.h"
#include "osa/KXKeyCode.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CKXInputBase {
public:
    static constexpr int kPlayers = 4;
    static constexpr int kMouseSlots = 3;

    // How a control style takes the mouse: which analogue slots it drives, whether the game
    // takes relative movement on each, and the axis of each slot.
    struct tMouseRequirements {
        uint32_t controlStyle;
        bool drives[kMouseSlots];
        bool relative[kMouseSlots];
        int32_t axes[kMouseSlots];
    };
    static const tMouseRequirements atMouseRequirements[6];
    // Per analogue axis, the control-type bits of the setup that enable it.
    static const uint16_t g_aiAnaUsedMasks[KX_INPUT_AXES];

    explicit CKXInputBase(CKXInputSink* sink);
    virtual ~CKXInputBase();
    CKXInputBase(const CKXInputBase&) = delete;
    CKXInputBase& operator=(const CKXInputBase&) = delete;

    // engine thread: the server's setup, kept whole.
    virtual bool OnInputSetup(const tKXPacketInputSetup& setup);
    virtual uint8_t GetCursorType() const;
    // Pauses or resumes every player and tells the sink (player -1 tells it player 0).
    // Input, main or engine thread.
    virtual void SubmitPauseSignal(int player, bool pause);
    virtual bool CanSupportFocus();
    virtual void SetFocusState(bool focus);
    // The mapped dispatch of the input target.
    virtual void DispatchMappable(int player, uint32_t code, bool pressed) = 0;
    virtual void DispatchMappable(int player, uint32_t code, float level, bool digital) = 0;
    virtual void DispatchMappedSingle(int player, uint32_t code, float level, bool digital) = 0;

    // The input thread is process-wide: one input target runs at a time.
    static void MarkAsInputThread();
    static bool IsThisInputThread();
    static void assertOnInputThread() {}

    // Any thread; null detaches the sink.
    void SetInputSink(CKXInputSink* sink);
    // Player -1 reads player 0; false for any other player outside 0..3.
    bool GetPauseState(int player) const;
    int GetMaxPlayers() const;
    bool HasFocus() const;
    // Every record cleared but its pause flag.
    void ResetInputData();

    // Input thread from here on. Players outside 0..3 (and sticks outside 0..2) are refused
    // with a log line. Without a sink the state is still recorded.
    void SubmitCoinInput(int player, bool pressed);
    void SubmitStartInput(int player, bool pressed);
    void SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed);
    // x and y clamped to 16 bits; stick 0 drives axes 0 and 1, stick 1 axes 2 and 3, any
    // other stick axes 4 and 5.
    void SubmitAnalogueJoystickInput(int player, int stick, long x, long y);
    void SubmitMouseInput(int player, eKXDigitalJoystick pressed, eKXDigitalJoystick released,
                          const int values[kMouseSlots], const bool valueIsRelative[kMouseSlots]);
    // For the setup's control style; no slot is driven when the style has no row.
    void GetMouseRequirements(bool drives[kMouseSlots], bool relative[kMouseSlots], int axes[kMouseSlots]) const;
    // The style's row, null for a style without one.
    const tMouseRequirements* GetMouseRequirementsEnt(int style) const;
    bool SubmitKey(int player, eKXKeyCode key, bool pressed);
    bool SubmitPlayerDisconnected(int player);
    void CheckSinkRetransmit(uint32_t now) const;

    // (value - min) / (max - min) onto -32768..32767; with min = max the value is only
    // clamped. value takes the result.
    static int ScaleAbsoluteRange(int& value, int min, int max);
    // value from a..b onto c..d; 0 (value unchanged) when a = b.
    static float ScaleRange(int& value, int a, int b, int c, int d);
    eKXDigitalJoystick DigitalStateFromAnalogueRange(long x, long y) const;

protected:
    tKXPacketInputSetup GetInputSetup() const;
    CKXInputSink* GetInputSink() const { return m_sink.load(); }

private:
    // The lock is held.
    bool validPlayer(int player, const char* caller) const;
    static void mouseRequirementsOf(const tKXPacketInputSetup& setup, bool drives[kMouseSlots],
                                    bool relative[kMouseSlots], int axes[kMouseSlots]);

    std::atomic<bool> m_focus{false};
    mutable CritSect m_lock{"InputBaseRecords"};
    tKXPacketInputSetup m_setup;           // guarded by m_lock
    std::vector<tInputData> m_players;     // guarded by m_lock; always kPlayers records
    std::atomic<CKXInputSink*> m_sink;
};
