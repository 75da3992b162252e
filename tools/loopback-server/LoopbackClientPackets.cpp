// What the loopback server does with each packet a client sends: every one is read with
// the protocol codec's parser, counted and logged. The ID starts the client's stream;
// input goes into the player's slot and is acknowledged in the frame debug info of the
// next frame; pauses are confirmed and saves answered. Engine thread throughout.
#include "LoopbackEngine.h"

#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"
#include "log/KXLog.h"

#include <algorithm>

namespace {

// Inputs one frame debug packet acknowledges; the rest wait for the next frame.
constexpr size_t kMaxAcknowledgedPerFrame = 64;

// For log lines only: a record without a connection gives "?" instead of a null string.
const char* AddressOf(const tEngineConnectInfo& record)
{
    return record.Connection() ? record.Connection()->GetAddress() : "?";
}

} // namespace

// Brings a client from its ID to running streams: player slots first, then the input and HUD
// setup, then the streams whose method is set, and the clocks last, when there is something for
// them to drive.
void CLoopbackEngine::StartClient(tClient& client, const std::shared_ptr<tEngineConnectInfo>& record,
                                  KXPayload idPayload)
{
    // Set before anything else, because ProcessReceiveIdPacket tests it to keep a repeated ID from
    // allocating slots and linking streams again.
    client.started = true;
    {
        // The lock covers only the record's assignment; the slow work below, with its sends and
        // allocations, runs without it.
        CritSectScope hold(m_clientsLock);
        client.record = record;
    }
    ++m_counters.clientsStarted;

    tKXPacketID id;
    // An ID that cannot be read still starts the client, with one local player. A readable one is
    // clamped, so 0 players also becomes 1.
    const int localPlayers = KXReadPacketID(idPayload, id) ? std::clamp<int>(id.players, 1, KX_MAX_LOCAL_PLAYERS) : 1;
    for (int player = 0; player < localPlayers; ++player) {
        // A full server is not fatal here: the client goes on without that slot, and ApplyInput
        // tries again when input for the player arrives.
        if (AllocatePlayer(record.get(), player, -1) < 0)
            KXLogLine(LOG_LEVEL_WARNING, "LoopbackServer: no player slot for local player %d of %s", player,
                      AddressOf(*record));
    }

    tKXPacketInputSetup setup;
    ReadControlInfo(m_ini, setup);
    SendInputSetupPacket(setup, record.get());
    SendHudSetup(*record);
    // An empty method string leaves that stream unlinked, so a session can run with video only,
    // audio only or neither.
    if (!m_options.videoMethod.empty())
        m_video = LinkStream(CODER_CLASS_VIDEO, m_options.videoMethod, *record);
    if (!m_options.audioMethod.empty())
        m_audio = LinkStream(CODER_CLASS_AUDIO, m_options.audioMethod, *record);
    KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: client %s (version %s, %d local players) starts", AddressOf(*record),
              record->GetPeerVersion().ToString().c_str(), localPlayers);
    StartClocks();
}

// The base class handles every ID first, and its result is returned whatever follows. Only the
// first ID of a known client goes on to StartClient.
int CLoopbackEngine::ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    const int result = CKXEngine::ProcessReceiveIdPacket(connection, header, payload);
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    if (!client || client->started)
        return result;
    StartClient(*client, record, payload);
    return result;
}

// Merges one input into the player's slot and queues its index for AcknowledgeInputs. Both single
// input packets and the new records of a history packet end here, so the two paths treat an input
// alike.
void CLoopbackEngine::ApplyInput(tClient& client, tEngineConnectInfo& record, KXPayload payload,
                                 uint32_t receiveTime)
{
    tKXPacketInput input;
    if (!KXReadPacketInput(payload, record.GetPeerVersion(), input)) {
        ++m_counters.refusedPackets;
        return;
    }
    const int player = input.Player();
    // A player who has no slot yet gets one on the first input. A negative player number never
    // allocates.
    int slot = FindPlayerSlot(&record, player);
    if (slot < 0 && player >= 0)
        slot = AllocatePlayer(&record, player, -1);
    tInputData state;
    // The current state is read, changed and written back, because a packet carries only the parts
    // its contents bits name; the other parts must keep their earlier values.
    if (slot >= 0 && GetPlayerInput(slot, state)) {
        if (input.contents & KX_INPUT_JOYSTICK_0)
            state.joystick[0] = input.joystick[0];
        if (input.contents & KX_INPUT_JOYSTICK_1)
            state.joystick[1] = input.joystick[1];
        if (input.contents & KX_INPUT_ANALOGUE_BUTTONS)
            state.analogueButtons = input.analogueButtons;
        // The axis bits are taken as consecutive, starting at KX_INPUT_ANALOGUE_0: axis 2 is
        // tested with that bit shifted left by 2.
        for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis) {
            if (input.contents & (KX_INPUT_ANALOGUE_0 << axis))
                state.analogue[axis] = input.axes[axis];
        }
        // Coin and start are derived from the merged joystick word, so a packet without joystick 0
        // leaves them as they were, and one with the bits cleared releases them.
        state.coin = (state.joystick[0] & KX_JOY_COIN) ? 1 : 0;
        state.start = (state.joystick[0] & KX_JOY_START) ? 1 : 0;
        SetPlayerInput(slot, state);
        if (input.hasInputIndex) {
            if (CSimpleLockedQueue<uint16_t>* queue = GetPlayerQueue(slot))
                queue->Push(input.inputIndex);
        }
    }
    m_counters.keyItems += input.keyCount;
    // Outside the slot branch on purpose of the round trip: an input that found no slot is still
    // acknowledged to its sender. The receive time is kept to work out the wait later.
    if (input.hasInputIndex)
        client.pendingInputs.emplace_back(input.inputIndex, receiveTime);
    KXLogLine(LOG_LEVEL_TRACE, "LoopbackServer: input from %s: player %d, contents 0x%04x, index %d",
              AddressOf(record), player, input.contents, input.hasInputIndex ? input.inputIndex : -1);
}

// The packet is counted before the client is looked up, so inputPackets includes those from
// unknown connections. A known client's packet returns 1 even when ApplyInput refuses its
// contents.
int CLoopbackEngine::ProcessReceiveInputPacket(CKXConnection* connection, const tKXNetHeader&, KXPayload payload,
                                               uint32_t receiveTime)
{
    ++m_counters.inputPackets;
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    if (!client)
        return 0;
    ApplyInput(*client, *record, payload, receiveTime);
    return 1;
}

// Applies just those records of a history that have not been seen before, since successive
// histories may repeat inputs. Each accepted record moves lastSequence forward, so the records
// must come oldest first: after a newer one, an older one would count as repeated.
int CLoopbackEngine::ProcessReceiveInputHistoryPacket(CKXConnection* connection, const tKXNetHeader&,
                                                      KXPayload payload, uint32_t receiveTime)
{
    ++m_counters.inputHistoryPackets;
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    tKXPacketInputHistory history;
    if (!client || !KXReadPacketInputHistory(payload, history)) {
        ++m_counters.refusedPackets;
        return 0;
    }
    KXLogLine(LOG_LEVEL_TRACE, "LoopbackServer: input history of %u records from %s", history.count,
              AddressOf(*record));
    CKXInputHistoryIterator records(history);
    tKXInputHistoryRecord item;
    while (records.Next(item)) {
        // A record is new when its sequence number lies ahead of the newest seen, in the
        // 16-bit counter's own wrap.
        if (client->haveHistory && static_cast<int16_t>(item.sequence - client->lastSequence) <= 0) {
            // The wrap in numbers: with 65535 as the newest, sequence 2 differs by 3 and is new;
            // with 2 as the newest, 65535 differs by -3 and is skipped.
            ++m_counters.inputRecordsRepeated;
            continue;
        }
        // The first record a client ever sends is accepted whatever its number, as there is
        // nothing to compare it with. The sequence is stored before the input is parsed, so a
        // record that ApplyInput refuses is not tried again when repeated.
        client->haveHistory = true;
        client->lastSequence = item.sequence;
        ++m_counters.inputRecordsNew;
        ApplyInput(*client, *record, item.input, receiveTime);
    }
    return 1;
}

// Tells each client which of its inputs the given frame shows. Inputs wait in pendingInputs from
// ApplyInput until this runs, oldest first; with 100 waiting, this call takes 64 and the next one
// the other 36.
void CLoopbackEngine::AcknowledgeInputs(uint16_t frame)
{
    // One reading of the clock serves all clients, so the waits in one frame are measured to the
    // same moment.
    const uint32_t now = GetTimeProvider().GetTime();
    for (const tClientView& view : ClientViews()) {
        tClient* client = view.client;
        if (!view.record || client->pendingInputs.empty())
            continue;
        const size_t count = std::min(client->pendingInputs.size(), kMaxAcknowledgedPerFrame);
        // Type 0: this frame shows these inputs. Type 1 per input: its index, then the
        // steps' deltas: none known before the server took it, then the wait for this frame.
        std::vector<uint16_t> shown{frame};
        std::vector<std::vector<uint16_t>> timings;
        // For frame 7 and inputs 10 and 11, shown ends as 7, 10, 11, and timings holds one entry
        // for each of the two inputs.
        for (size_t i = 0; i < count; ++i) {
            const auto& [index, received] = client->pendingInputs[i];
            shown.push_back(index);
            // The subtraction is unsigned, so it stays right when the millisecond clock wraps. The
            // result is capped before narrowing: a wait of 70000 is sent as 65535, not as 4464.
            timings.push_back({index, 0, static_cast<uint16_t>(std::min<uint32_t>(now - received, 0xFFFF))});
        }
        std::vector<tKXFrameDebugItemOut> items{{KX_FRAME_DEBUG_SHOWN_INPUTS, shown}};
        for (const std::vector<uint16_t>& timing : timings)
            items.push_back({KX_FRAME_DEBUG_INPUT_TIMING, timing});
        std::vector<uint8_t> payload;
        ByteWriter writer(payload);
        // When the packet cannot be written, the inputs stay pending and are tried again with the
        // next frame.
        if (!KXWritePacketFrameDebugInfo(writer, items))
            continue;
        const tKXNetHeader header{KX_PACKET_FRAME_DEBUG_INFO, static_cast<uint32_t>(payload.size())};
        if (view.record->TransmitPacketOnRTPIfPossible(view.session, KX_QUEUE_DATA, &header, payload)) {
            ++m_counters.frameDebugPackets;
            m_counters.inputsAcknowledged += count;
        }
        // The batch is dropped whether or not the transmit succeeded, so no input is named in two
        // frames; the counters above move only on success.
        client->pendingInputs.erase(client->pendingInputs.begin(),
                                    client->pendingInputs.begin() + static_cast<std::ptrdiff_t>(count));
    }
}

// Counts the report and, for an error later than the last key frame, asks for a new one. No client
// lookup is needed, because the request concerns the stream and the connection serves only the log
// line.
int CLoopbackEngine::ProcessReceiveFrameReport(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketFrameReport report;
    if (!KXReadPacketFrameReport(payload, report)) {
        ++m_counters.refusedPackets;
        return 0;
    }
    ++m_counters.frameReports;
    if (report.IsOK()) {
        // The signed 16-bit difference survives the frame counter's wrap: with the last key frame
        // at 65530, an error for frame 4 is 10 ahead and asks, while one for 65528 is 2 behind and
        // does not.
        ++m_counters.frameReportsOK;
    } else if (static_cast<int16_t>(static_cast<uint16_t>(report.frameNumber) - m_lastKeyFrame) > 0 &&
               !m_keyFrameAsked) {
        // What a game server does for a client that lost a frame: the next frame is a key
        // frame, from which every coder decodes afresh. Corruption from before the last
        // key frame asks for nothing more.
        m_keyFrameAsked = true;
        // Counts requests, not errors: while m_keyFrameAsked is set, further error reports add
        // nothing here.
        ++m_counters.keyFramesAsked;
    }
    KXLogLine(LOG_LEVEL_TRACE, "LoopbackServer: %s report for frame %u from %s, history %08x", report.IsOK() ? "OK" : "ERROR",
              report.frameNumber, connection ? connection->GetAddress() : "?", report.history);
    return 1;
}

// Records the pause in the player's slot and echoes the asked state back. Unlike ApplyInput, it
// allocates no slot for an unknown player; the confirmation is sent all the same.
int CLoopbackEngine::ProcessReceivePauseControl(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    tKXPacketPauseControl control;
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    if (!client || !KXReadPacketPauseControl(payload, control)) {
        ++m_counters.refusedPackets;
        return 0;
    }
    ++m_counters.pauseControls;
    const int slot = FindPlayerSlot(record.get(), control.player);
    tInputData state;
    if (slot >= 0 && GetPlayerInput(slot, state)) {
        state.paused = control.pause ? 1 : 0;
        SetPlayerInput(slot, state);
    }
    KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: %s asks to %s for player %d", AddressOf(*record),
              control.pause ? "pause" : "resume", control.player);
    uint8_t confirm[KX_PACKET_PAUSE_CONFIRM_SIZE];
    ByteWriter writer(confirm, sizeof confirm);
    KXWritePacketPauseConfirm(writer, _tKXPacketPauseConfirm{static_cast<uint8_t>(control.pause ? 1 : 0)});
    const tKXNetHeader header{KX_PACKET_PAUSE_CONFIRM, static_cast<uint32_t>(sizeof confirm)};
    TransmitPacket(record.get(), connection, KX_QUEUE_CONTROL, header, KXPayload(confirm, sizeof confirm));
    return 1;
}

// Answers a save request without storing anything: the outcome depends on the saveFailure option
// alone, and the JSON is only measured for the log.
int CLoopbackEngine::ProcessReceiveSave(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketSave save;
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    if (!client || !KXReadPacketSave(payload, save)) {
        ++m_counters.refusedPackets;
        return 0;
    }
    ++m_counters.saves;
    KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: save request from %s for player %d (%zu bytes of JSON)",
              AddressOf(*record), save.player, save.json.size());
    const bool fail = !m_options.saveFailure.empty();
    std::vector<uint8_t> response;
    ByteWriter writer(response);
    KXWritePacketSaveResponse(writer, fail ? KX_SAVE_FAILED : KX_SAVE_SUCCEEDED, fail ? m_options.saveFailure : "");
    // The header is built after the response is written, because the size varies with the failure
    // text.
    const tKXNetHeader header{KX_PACKET_SAVE_RESPONSE, static_cast<uint32_t>(response.size())};
    TransmitPacket(record.get(), connection, KX_QUEUE_CONTROL, header, response);
    return 1;
}

// Status 0 releases the player's slot and any other status claims one. Releasing a player who
// holds none does nothing, and a failed allocation is only logged; the packet counts as handled
// either way.
int CLoopbackEngine::ProcessReceiveLocalPlayerSlot(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketLocalPlayerSlot slot;
    std::shared_ptr<tEngineConnectInfo> record;
    tClient* client = FindClient(connection, record);
    if (!client || !KXReadPacketLocalPlayerSlot(payload, slot)) {
        ++m_counters.refusedPackets;
        return 0;
    }
    ++m_counters.localPlayerSlots;
    if (slot.status == 0) {
        const int held = FindPlayerSlot(record.get(), slot.player);
        if (held >= 0)
            ReleasePlayer(held);
    } else if (AllocatePlayer(record.get(), slot.player, -1) < 0) {
        KXLogLine(LOG_LEVEL_WARNING, "LoopbackServer: no player slot for local player %d of %s", slot.player,
                  AddressOf(*record));
    }
    KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: local player %d of %s %s", slot.player, AddressOf(*record),
              slot.status == 0 ? "left" : "joined");
    return 1;
}
