// The engine client's input sink: every change a player makes becomes a KX_PACKET_INPUT
// payload with a 16-bit input index (for servers that take one), sent alone over TCP or,
// once the RTP path is usable, inside a KX_PACKET_INPUT_HISTORY packet that repeats the
// latest earlier inputs and is resent with growing gaps until the server acknowledges it.
//
// The engine client derives from it (after CKXEngine) and passes itself as the engine.
// The edition answers GetMaxPlayers and hears of every input index it sends and every
// frame's shown inputs through the two hooks, which it passes to its reporting target.
//
// Threads: submissions and CheckResubmitInputs run on the input thread; pause signals
// also come from the main and engine threads; ProcessFrameDebugInfo runs on the engine
// thread. The history and the stored history packet are under "InputHistory"; the
// per-player records are the engine's, under its own lock; the timing tracker locks itself.
#pragma once

#include "engine/InputTimingTracker.h"
#include "engine/KXInputHistory.h"
#include "engine/KXInputSink.h"
#include "engine/KXPacket.h"
#include "engine/KXPacketInput.h"
#include "osa/CritSect.h"
#include "osa/OSATime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CKXEngine;
class FrameTimingTracker;
struct tEngineConnectInfo;

class CKXInputSender : public CKXInputSink {
public:
    // The longest gap between two resends of one history packet: the doubling stops here,
    // well inside the half of the clock's range that its comparisons can tell apart.
    static constexpr uint32_t kMaxResendGapMs = 0x40000000u;

    explicit CKXInputSender(CKXEngine& engine);
    ~CKXInputSender() override;
    CKXInputSender(const CKXInputSender&) = delete;
    CKXInputSender& operator=(const CKXInputSender&) = delete;

    void SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed) override;
    void SubmitAnalogueButtonInput(int player, eKXDigitalJoystick buttons, bool pressed) override;
    void SubmitAnalogueInputs(int player, eKXInputContents contents, eKXDigitalJoystick pressed,
                              eKXDigitalJoystick released, const int* values) override;
    void SubmitPauseSignal(int player, bool pause) override;
    void SubmitCoinInput(int player, bool pressed) override;
    void SubmitStartInput(int player, bool pressed) override;
    void SubmitKeyboardInput(int player, eKXKeyCode key, bool pressed) override;
    void SubmitPlayerDisconnected(int player) override;
    // Resends the stored history packet when its time has come, unless the server has
    // acknowledged its newest input (the server's timing of it reached EMULATOR_PICKUP).
    void CheckResubmitInputs(uint32_t now) override;

    // engine thread: a KX_PACKET_FRAME_DEBUG_INFO payload. Type-1 items give the server's
    // steps of one input (and so acknowledge it); type-0 items name a frame and the inputs
    // it shows, which get step FRAME_RECEIVED at the frame's first recorded time (when a
    // frame tracker is given) and go to OnInputIndexesShown.
    void ProcessFrameDebugInfo(KXPayload payload, const FrameTimingTracker* frames);

    // The clock's time of the last submission but a player's disconnection; 0 before any.
    uint32_t GetLastInputTime() const { return m_lastInputTime.load(); }
    // Now on the clock of the input times.
    uint32_t GetInputClockTime() { return m_time.GetTime(); }
    InputTimingTracker& GetInputTimingTracker() { return m_inputTimings; }
    // The clock of input times and the history's send times; not owned, null for the
    // accurate clock. Before the first submission.
    void SetInputTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

    // What the history holds; any thread.
    size_t GetInputHistorySize();
    bool HasStoredHistoryPacket();
    // The stored packet's next resend time; false when none is stored.
    bool GetNextResendTime(uint32_t& next);

protected:
    // input thread: an input index was just generated. The engine client tells its
    // reporting target under "ClientReportingTarget".
    virtual void OnInputIndexSent(uint16_t index);
    // engine thread: the inputs a frame shows, from the server's frame debug items.
    virtual void OnInputIndexesShown(uint16_t frame, const std::set<uint16_t>& indexes);

    // The connection record input goes to: the engine's first; null without one.
    std::shared_ptr<tEngineConnectInfo> GetInputConnectionInfo();
    // The record's next input index; recorded as MESSAGE_GENERATED and reported.
    uint16_t GenerateInputPacketIndex(tEngineConnectInfo& record);
    // Gives the input a fresh index when the server takes one.
    bool AddInputSequenceData(tEngineConnectInfo& record, tKXPacketInput& input);
    // Over TCP, or inside the history over RTP once that is usable. False when the send failed.
    bool TransmitInputPacket(tEngineConnectInfo& record, const tKXPacketInput& input);

private:
    // Stores the submission time and makes sure the engine has the player's record; the
    // connection record, or null when the player is out of range or there is none.
    std::shared_ptr<tEngineConnectInfo> beginSubmission(int player, const char* caller);
    // "InputHistory" is held.
    bool transmitLastHistoryPacketLocked(tEngineConnectInfo& record);

    CKXEngine& m_engine;
    OSAOverridableTimeProvider m_time; // set before use
    std::atomic<uint32_t> m_lastInputTime{0};
    std::atomic<bool> m_loggedOldPeer{false};
    InputTimingTracker m_inputTimings;

    CritSect m_historyLock{"InputHistory"};
    CKXInputHistory m_history;             // guarded by m_historyLock
    std::vector<uint8_t> m_lastPacket;     // guarded by m_historyLock; empty when none is stored
    uint16_t m_lastSequence = 0;           // guarded by m_historyLock
    bool m_lastHasInputIndex = false;      // guarded by m_historyLock
    uint16_t m_lastInputIndex = 0;         // guarded by m_historyLock
    uint32_t m_lastFirstSendTime = 0;      // guarded by m_historyLock
    uint32_t m_lastNextResendTime = 0;     // guarded by m_historyLock
};
