/*
 * Turns the players' stick, button, axis and key events into packets for the first connected
 * server. A stick, button or axis submission first merges the event into the engine's per-player
 * record and goes on only if that changed something; it then gets an index and is passed to
 * TransmitInputPacket. That method either sends the input alone or appends it to the history and
 * stores the resulting packet, which CheckResubmitInputs repeats. ProcessFrameDebugInfo closes the
 * loop from the engine thread: the server timings it records in m_inputTimings are what ends the
 * resends. Pause and disconnect signals bypass index and history.
 */
#include "engine/KXInputSender.h"

#include "engine/FrameTimingTracker.h"
#include "engine/KXEngine.h"
#include "engine/KXPacketGame.h"
#include "engine/KXPacketMedia.h"
#include "log/KXLog.h"

#include <algorithm>

namespace {

// The highest valid player number, not the count, so range checks compare with > rather than >=.
constexpr int kMaxPlayer = KX_MAX_LOCAL_PLAYERS - 1;

// Clamps instead of just casting: 40000 becomes 32767, where a bare cast would wrap to -25536 and
// flip the axis to the other side.
int16_t wireAxis(int value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

} // namespace

CKXInputSender::CKXInputSender(CKXEngine& engine) : m_engine(engine) {}

CKXInputSender::~CKXInputSender() = default;

void CKXInputSender::OnInputIndexSent(uint16_t) {}

void CKXInputSender::OnInputIndexesShown(uint16_t, const std::set<uint16_t>&) {}

std::shared_ptr<tEngineConnectInfo> CKXInputSender::GetInputConnectionInfo()
{
    // The returned shared_ptr keeps the record alive for the caller even if the engine drops the
    // connection meanwhile.
    std::vector<std::shared_ptr<tEngineConnectInfo>> records = m_engine.GetConnections();
    return records.empty() ? nullptr : records.front();
}

std::shared_ptr<tEngineConnectInfo> CKXInputSender::beginSubmission(int player, const char* caller)
{
    // Stored before the range check, so a call with a bad player number also counts as the last
    // input.
    m_lastInputTime = m_time.GetTime();
    if (player < 0 || player > kMaxPlayer) {
        KXLogLine(LOG_LEVEL_ERROR, "%s: Bad player number %d!", caller, player);
        return nullptr;
    }
    m_engine.AllocatePlayerClientInfo(player);
    return GetInputConnectionInfo();
}

// input thread
uint16_t CKXInputSender::GenerateInputPacketIndex(tEngineConnectInfo& record)
{
    const uint16_t index = record.nextInputPacketIndex++;
    OnInputIndexSent(index);
    // Recorded before the packet is sent, so the start time is already there when
    // ProcessFrameDebugInfo adds the server's deltas to it.
    m_inputTimings.recordEventTime(index, MESSAGE_GENERATED, m_time.GetTime());
    return index;
}

// input thread
bool CKXInputSender::AddInputSequenceData(tEngineConnectInfo& record, tKXPacketInput& input)
{
    // False here is no error: the submit methods ignore the result and send the input without an
    // index.
    if (!KXPeerTakesInputExtras(record.GetPeerVersion()))
        return false;
    // Refused before an index is generated, so a rejected input uses up no number. Key input has
    // keyCount set from the start and therefore takes its index in SubmitKeyboardInput.
    if (input.hasInputIndex || input.keyCount) {
        KXLogLine(LOG_LEVEL_ERROR, "AddInputSequenceData: called on input packet data with KX_INPUT_EXTRA already set");
        return false;
    }
    input.hasInputIndex = true;
    input.inputIndex = GenerateInputPacketIndex(record);
    return true;
}

// input thread
bool CKXInputSender::TransmitInputPacket(tEngineConnectInfo& record, const tKXPacketInput& input)
{
    // Read once, so the encoding and the choice of path below rest on the same version.
    const tKXLibraryVersion peer = record.GetPeerVersion();
    uint8_t bytes[KX_PACKET_INPUT_MAX_SIZE];
    ByteWriter writer(bytes, sizeof bytes);
    if (!KXWritePacketInput(writer, input, peer)) {
        KXLogLine(LOG_LEVEL_ERROR, "TransmitInputPacket: the input does not make a payload, dropped");
        return false;
    }
    const KXPayload payload(bytes, writer.size());
    const tKXNetHeader inputHeader{KX_PACKET_INPUT, static_cast<uint32_t>(payload.size())};

    if (!KXPeerTakesInputHistory(peer)) {
        // exchange returns the previous value, so only the first caller logs.
        if (!m_loggedOldPeer.exchange(true))
            KXLogLine(LOG_LEVEL_IMPORTANT, "Peer version reports %d.%d.%d", peer.major, peer.minor, peer.patch);
        return m_engine.TransmitPacket(&record, nullptr, KX_QUEUE_DATA, inputHeader, payload);
    }
    // RTP needs all three: the count has reached the threshold, the threshold is not -1, and the
    // handshake has succeeded. With a threshold of 10, a count of 9 still goes by TCP and 10
    // passes. An input sent by TCP does not enter the history, so CheckResubmitInputs does not
    // repeat it.
    const int sentByTcp = record.iRTPPacketWaitCounter.load();
    const int threshold = record.tcpPacketThreshold.load();
    const bool handshake = record.handshakeSucceeded.load();
    if (sentByTcp < threshold || threshold == -1 || !handshake) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "RTP not ready: %d, %c", sentByTcp, handshake ? 'Y' : 'N');
        return m_engine.TransmitPacket(&record, nullptr, KX_QUEUE_DATA, inputHeader, payload);
    }

    // Held from the append to the send, so the stored packet, its sequence, its input index and
    // its times always belong together.
    CritSectScope hold(m_historyLock);
    uint16_t sequence = 0;
    // On failure the previously stored packet and its resend schedule stay as they were.
    if (!m_history.Append(payload, &sequence))
        return false;
    const KXPayload history = m_history.Payload();
    // Replaces the packet stored for the previous input. Resends repeat this copy byte for byte
    // rather than building the history anew.
    m_lastPacket.assign(history.begin(), history.end());
    m_lastSequence = sequence;
    // Resends wait for the server's timing of this input: it is the newest record, and an
    // acknowledgement of it means the server holds the packet that carries every record.
    m_lastHasInputIndex = input.hasInputIndex;
    m_lastInputIndex = input.inputIndex;
    m_lastFirstSendTime = m_time.GetTime();
    // Starts the schedule at 1 ms, not 0, because the gap is derived by doubling the elapsed time
    // and a zero would stay zero.
    m_lastNextResendTime = m_lastFirstSendTime + 1;
    // The packet remains stored even if this first send fails, so CheckResubmitInputs will try it
    // again.
    return transmitLastHistoryPacketLocked(record);
}

bool CKXInputSender::transmitLastHistoryPacketLocked(tEngineConnectInfo& record)
{
    if (m_lastPacket.empty() || !record.Connection())
        return false;
    const tKXNetHeader header{KX_PACKET_INPUT_HISTORY, static_cast<uint32_t>(m_lastPacket.size())};
    return record.TransmitPacketOnRTPIfPossible(m_engine.GetRTPSession(&record), KX_QUEUE_DATA, &header,
                                                m_lastPacket);
}

// input thread
void CKXInputSender::CheckResubmitInputs(uint32_t now)
{
    CritSectScope hold(m_historyLock);
    // The signed difference keeps the comparison right when the 32-bit clock wraps: with now = 5
    // and a due time of 0xFFFFFFFB the difference is 10, so the packet is due.
    if (m_lastPacket.empty() || static_cast<int32_t>(now - m_lastNextResendTime) < 0)
        return;
    // Looked at only when a resend is due. A 2.1.1 server takes history but no index, so its
    // packet is never cleared here and stays until a newer input replaces it.
    if (m_lastHasInputIndex && m_inputTimings.EntryExists(m_lastInputIndex, EMULATOR_PICKUP)) {
        KXLogLine(LOG_CONTROL_TRACE, "Input history %u acknowledged with input %u", m_lastSequence,
                  m_lastInputIndex);
        // An empty m_lastPacket is the mark for "nothing stored"; m_history itself keeps its
        // records.
        m_lastPacket.clear();
        return;
    }
    std::shared_ptr<tEngineConnectInfo> record = GetInputConnectionInfo();
    // The due time is left alone, so the next call tries again at once when a connection is back.
    if (!record)
        return;
    transmitLastHistoryPacketLocked(*record);
    // Measured to the scheduled time, not to now. For a first send at 1000 and punctual checks,
    // the resend at 1001 has elapsed 1 and gap 2, the one at 1003 has 3 and 6, the one at 1009 has
    // 9 and 18.
    const uint32_t elapsed = m_lastNextResendTime - m_lastFirstSendTime;
    // Comparing with half the limit before doubling keeps 2 * elapsed from overflowing.
    const uint32_t gap = elapsed >= kMaxResendGapMs / 2 ? kMaxResendGapMs : 2 * elapsed;
    // Counted from now, so a late check delays the later resends instead of causing a burst. It
    // advances even if the send failed.
    m_lastNextResendTime = now + gap;
}

size_t CKXInputSender::GetInputHistorySize()
{
    CritSectScope hold(m_historyLock);
    return m_history.Size();
}

bool CKXInputSender::HasStoredHistoryPacket()
{
    CritSectScope hold(m_historyLock);
    return !m_lastPacket.empty();
}

bool CKXInputSender::GetNextResendTime(uint32_t& next)
{
    CritSectScope hold(m_historyLock);
    // Written even when the result is false; the value then belongs to a packet no longer stored,
    // or is the initial 0.
    next = m_lastNextResendTime;
    return !m_lastPacket.empty();
}

// input thread
void CKXInputSender::SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed)
{
    m_lastInputTime = m_time.GetTime();
    KXLogLine(LOG_CONTROLS_SENT, "ControlLog: Sending joystick input Player: %d Stick : %d, Item: %d, State: %s",
              player, stick, static_cast<int>(bits), pressed ? "Press" : "Release");
    if (player < 0 || player > kMaxPlayer) {
        KXLogLine(LOG_LEVEL_ERROR, "SubmitJoystickInput: Bad player number %d!", player);
        return;
    }
    // The stick number indexes joystick[] and shifts the contents bit below, so it must be 0 or 1.
    if (stick < 0 || stick > 1) {
        KXLogLine(LOG_LEVEL_ERROR, "Bad joystick number");
        return;
    }
    m_engine.AllocatePlayerClientInfo(player);
    std::shared_ptr<tEngineConnectInfo> record = GetInputConnectionInfo();
    // Leaving before the record is updated means a press made without a connection is not
    // remembered, and still counts as a change once there is one.
    if (!record)
        return;
    bool changed = false;
    uint16_t state = 0;
    m_engine.UpdatePlayerClientInfo(player, [&](tInputData& data) {
        const uint16_t before = data.joystick[stick];
        // From 0x0005, releasing 0x0004 gives 0x0001, while pressing 0x0004 again leaves 0x0005
        // and sends nothing.
        state = pressed ? static_cast<uint16_t>(before | bits) : static_cast<uint16_t>(before & ~bits);
        changed = state != before;
        data.joystick[stick] = state;
    });
    if (!changed)
        return;
    tKXPacketInput input;
    // contents combines one bit per player with bits for the kinds of data that follow; player 2
    // contributes the value 4.
    input.contents = static_cast<uint16_t>((1u << player) | (KX_INPUT_JOYSTICK_0 << stick));
    // The whole state of the stick is sent, not just the changed bits, so the packet's meaning
    // does not depend on an earlier one.
    input.joystick[stick] = state;
    KXLogLine(LOG_CONTROL_TRACE, "Input.Transmit : Player %d, Joy %d, State 0x%04x\n", player, stick, state);
    // Must precede the transmit, which encodes the index and remembers it for the acknowledgement
    // check.
    AddInputSequenceData(*record, input);
    TransmitInputPacket(*record, input);
}

void CKXInputSender::SubmitCoinInput(int player, bool pressed)
{
    // Shares the state of stick 0, so a release here also clears a coin bit set through
    // SubmitJoystickInput.
    SubmitJoystickInput(player, 0, KX_JOY_COIN, pressed);
}

void CKXInputSender::SubmitStartInput(int player, bool pressed)
{
    SubmitJoystickInput(player, 0, KX_JOY_START, pressed);
}

// input thread
void CKXInputSender::SubmitAnalogueButtonInput(int player, eKXDigitalJoystick buttons, bool pressed)
{
    std::shared_ptr<tEngineConnectInfo> record = beginSubmission(player, "SubmitAnalogueButtonInput");
    if (!record)
        return;
    bool changed = false;
    uint16_t state = 0;
    m_engine.UpdatePlayerClientInfo(player, [&](tInputData& data) {
        const uint16_t before = data.analogueButtons;
        // Kept in a word of its own, apart from the sticks, so the same button bit can be held in
        // both independently.
        state = pressed ? static_cast<uint16_t>(before | buttons) : static_cast<uint16_t>(before & ~buttons);
        changed = state != before;
        data.analogueButtons = state;
    });
    if (!changed)
        return;
    KXLogLine(LOG_CONTROLS_ANALOGUE_SENT, "Player %d, AnaJoy, State 0x%04x\n", player, state);
    tKXPacketInput input;
    input.contents = static_cast<uint16_t>((1u << player) | KX_INPUT_ANALOGUE_BUTTONS);
    input.analogueButtons = state;
    AddInputSequenceData(*record, input);
    TransmitInputPacket(*record, input);
}

// input thread
void CKXInputSender::SubmitAnalogueInputs(int player, eKXInputContents contents, eKXDigitalJoystick pressed,
                                          eKXDigitalJoystick released, const int* values)
{
    std::shared_ptr<tEngineConnectInfo> record = beginSubmission(player, "SubmitAnalogueInputs");
    if (!record)
        return;
    tKXPacketInput input;
    m_engine.UpdatePlayerClientInfo(player, [&](tInputData& data) {
        if (contents & KX_INPUT_ANALOGUE_BUTTONS) {
            // A bit in both masks ends up released. From 0x0011, pressing 0x0002 and releasing
            // 0x0010 gives 0x0003.
            const uint16_t buttons = static_cast<uint16_t>((data.analogueButtons | pressed) & ~released);
            if (buttons != data.analogueButtons) {
                data.analogueButtons = buttons;
                input.analogueButtons = buttons;
                input.contents |= KX_INPUT_ANALOGUE_BUTTONS;
            }
        }
        size_t next = 0;
        for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis) {
            const uint16_t bit = static_cast<uint16_t>(KX_INPUT_ANALOGUE_0 << axis);
            if (!(contents & bit))
                continue;
            // The value is consumed before the comparison, since values is packed by requested
            // axis: with axes 1 and 3 in contents, values[0] is axis 1 and values[1] is axis 3,
            // even if axis 1 did not change. A null values sets the requested axes to 0.
            const int16_t value = wireAxis(values ? values[next++] : 0);
            if (value == data.analogue[axis])
                continue;
            data.analogue[axis] = value;
            input.axes[axis] = value;
            input.contents |= bit;
        }
    });
    if (!input.contents)
        return;
    if (input.contents & KX_INPUT_ANALOGUE_BUTTONS)
        KXLogLine(LOG_CONTROLS_ANALOGUE_SENT, "Player %d, AnaButtons %04x", player, input.analogueButtons);
    for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis)
        if (input.contents & (KX_INPUT_ANALOGUE_0 << axis))
            KXLogLine(LOG_CONTROLS_ANALOGUE_SENT, "Player %d, A Axis %d -> %d", player, axis, input.axes[axis]);
    // Added only after the empty check above; set earlier, the player bit would make an unchanged
    // input look worth sending.
    input.contents |= static_cast<uint16_t>(1u << player);
    KXLogLine(LOG_CONTROLS_ANALOGUE_SENT, "Player %d, Analogue", player);
    AddInputSequenceData(*record, input);
    TransmitInputPacket(*record, input);
}

// input thread
void CKXInputSender::SubmitKeyboardInput(int player, eKXKeyCode key, bool pressed)
{
    std::shared_ptr<tEngineConnectInfo> record = beginSubmission(player, "SubmitKeyboardInput");
    // Both end values of the key range pass. Key events are not compared with a stored state, so
    // each accepted call sends a packet.
    if (!record || key < KX_KEY_NONE || key > KX_KEY_LAST)
        return;
    tKXPacketInput input;
    input.contents = static_cast<uint16_t>(1u << player);
    input.keyCount = 1;
    input.keys[0] = {static_cast<uint16_t>(key), pressed};
    if (KXPeerTakesInputExtras(record->GetPeerVersion())) {
        // Set by hand because AddInputSequenceData refuses an input that already holds keys.
        input.hasInputIndex = true;
        input.inputIndex = GenerateInputPacketIndex(*record);
    }
    KXLogLine(LOG_KEYPRESS_TRACE, "Input.Transmit : Player %d, Keyboard %04x\n", player,
              static_cast<unsigned>(key) | (pressed ? 0x8000u : 0u));
    TransmitInputPacket(*record, input);
}

// input, main or engine thread
void CKXInputSender::SubmitPauseSignal(int player, bool pause)
{
    std::shared_ptr<tEngineConnectInfo> record = beginSubmission(player, "SubmitPauseSignal");
    if (!record)
        return;
    uint8_t bytes[KX_PACKET_PAUSE_CONTROL_SIZE];
    ByteWriter writer(bytes, sizeof bytes);
    KXWritePacketPauseControl(writer, tKXPacketPauseControl{static_cast<uint8_t>(player), pause ? uint8_t(1) : uint8_t(0)});
    // The control queue is served before the data queue, so a pause can overtake inputs still
    // waiting there.
    m_engine.TransmitPacket(record.get(), nullptr, KX_QUEUE_CONTROL,
                            tKXNetHeader{KX_PACKET_PAUSE_CONTROL, static_cast<uint32_t>(writer.size())},
                            KXPayload(bytes, writer.size()));
}

// input thread
void CKXInputSender::SubmitPlayerDisconnected(int player)
{
    // Does not use beginSubmission, which would allocate the player's record again and count the
    // disconnection as input.
    if (player < 0 || player > kMaxPlayer || !m_engine.ResetPlayerClientInfoSlot(player))
        return;
    std::shared_ptr<tEngineConnectInfo> record = GetInputConnectionInfo();
    if (!record || !record->Connection() || !KXPeerTakesLocalPlayerSlot(record->GetPeerVersion()))
        return;
    uint8_t bytes[KX_PACKET_LOCAL_PLAYER_SLOT_SIZE];
    ByteWriter writer(bytes, sizeof bytes);
    KXWritePacketLocalPlayerSlot(writer, _tKXPacketLocalPlayerSlot{0, static_cast<uint8_t>(player)});
    m_engine.TransmitPacket(record.get(), nullptr, KX_QUEUE_CONTROL,
                            tKXNetHeader{KX_PACKET_LOCAL_PLAYER_SLOT, static_cast<uint32_t>(writer.size())},
                            KXPayload(bytes, writer.size()));
}

// engine thread
void CKXInputSender::ProcessFrameDebugInfo(KXPayload payload, const FrameTimingTracker* frames)
{
    CKXFrameDebugReader reader(payload);
    tKXFrameDebugItem item;
    while (reader.Next(item)) {
        if (item.type == KX_FRAME_DEBUG_SHOWN_INPUTS) {
            uint16_t frame = 0;
            CKXU16List shown;
            // An item that cannot be read is skipped and the rest of the payload is still handled.
            if (!KXReadFrameDebugShownInputs(item, frame, shown))
                continue;
            // 0 stands for an unknown frame time: the timings are then left out, but the indexes
            // are still reported.
            const uint32_t frameTime = frames ? frames->getEarliestTime(frame) : 0;
            std::set<uint16_t> indexes;
            for (size_t i = 0; i < shown.size(); ++i) {
                indexes.insert(shown[i]);
                if (frameTime)
                    m_inputTimings.recordEventTime(shown[i], FRAME_RECEIVED, frameTime);
            }
            OnInputIndexesShown(frame, indexes);
        } else if (item.type == KX_FRAME_DEBUG_INPUT_TIMING) {
            uint16_t index = 0;
            CKXU16List deltas;
            if (!KXReadFrameDebugInputTiming(item, index, deltas))
                continue;
            const uint32_t start = m_inputTimings.getEarliestTime(index);
            uint32_t sum = 0;
            for (size_t k = 0; k < deltas.size(); ++k) {
                // Each delta counts from the step before it, hence the running sum. With a start
                // of 5000 and deltas 3, 4 and 10, steps 1, 2 and 3 are recorded at 5003, 5007 and
                // 5017.
                sum += deltas[k];
                m_inputTimings.recordEventTime(index, static_cast<int>(k + 1), start + sum);
            }
        }
    }
}
