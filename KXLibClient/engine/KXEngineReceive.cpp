// Receiving: what the network and RTP threads hand the engine, the dispatch of packets by
// type on the engine thread, and the engine's own packet handlers.
#include "engine/KXEngine.h"

#include "engine/RollingDiff.h"
#include "log/KXLog.h"

namespace {

// Handling slower than this is logged; slower than the second, logged as an error.
constexpr int kSlowHandlingMs = 32;
constexpr int kTooSlowHandlingMs = 1000;

} // namespace

// Counts the bytes, answers ping requests on the spot and queues the rest for
// ProcessReceivePacket. A packet from a connection without a record is still handled; only its
// bytes go uncounted.
void CKXEngine::OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    // Stamped before any other work and carried with the packet through the queue.
    // ProcessReceivePingReply measures against this stamp, so the time a packet waits for the
    // engine thread does not lengthen the round trip.
    const uint32_t receiveTime = m_time.GetTime();
    if (std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection))
        record->inMeter.AddBytes(static_cast<int>(payload.size() + KX_NET_HEADER_SIZE));
    // Answered here rather than on the engine thread, so a busy engine does not add to
    // the round trip the peer measures.
    if (header.type == KX_PACKET_PING_REQ) {
        // The result is dropped: a request that cannot be read gets no reply. It is not queued
        // either, because the dispatch on the engine thread treats a ping request as an unknown
        // type.
        SendPingReply(connection, payload);
        return;
    }
    QueueReceivedPacket(connection, header, payload, receiveTime);
}

// The 1 means queued, not processed. What the handler returns comes later, from
// ProcessReceivePacket, and does not reach this caller.
int CKXEngine::QueueReceivedPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                   uint32_t receiveTime)
{
    QueueEngineCommand(CKXEngineCmd::MakeReceivedPacket(connection, header, payload, receiveTime));
    return 1;
}

// The outcome travels inside the command, so no record is touched on the calling thread. The true
// says only that the command was queued, whatever success holds.
bool CKXEngine::OnConnectionResult(CKXConnection* connection, bool success)
{
    auto command = std::make_unique<CKXEngineCmd>(CMD_CONNRESULT, connection);
    command->m_success = success;
    QueueEngineCommand(std::move(command));
    return true;
}

void CKXEngine::OnEndConnection(CKXConnection* connection)
{
    QueueEngineCommand(std::make_unique<CKXEngineCmd>(CMD_CONNEND, connection));
}

// Nothing is queued here, so a video packet handed to the plain engine goes no further. The -1
// sets this apart from the 1 that QueueReceivedPacket gives.
int CKXEngine::AddReceivedVideoPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload,
                                      uint32_t)
{
    KXLogLine(LOG_LEVEL_ERROR, "AddReceivedVideoPacket: Engine component that shouldn't receive video packets "
                               "received a video packet");
    return -1;
}

int CKXEngine::AddReceivedAudioPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload,
                                      uint32_t)
{
    KXLogLine(LOG_LEVEL_ERROR, "AddReceivedAudioPacket: Engine component that shouldn't receive audio packets "
                               "received an audio packet");
    return -1;
}

// The caller passes no receive time, so the stamp is taken at the hand-over. From here the packet
// takes the same queue as those from OnReceivePacket, and ProcessReceivePacket parses it.
int CKXEngine::AddReceivedHelloRTPPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    return QueueReceivedPacket(connection, header, payload, m_time.GetTime());
}

int CKXEngine::AddReceivedDataDisplayUpdatePacket(CKXConnection* connection, const tKXNetHeader& header,
                                                  KXPayload payload)
{
    return QueueReceivedPacket(connection, header, payload, m_time.GetTime());
}

int CKXEngine::AddReceivedFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                               KXPayload payload)
{
    return QueueReceivedPacket(connection, header, payload, m_time.GetTime());
}

// Picks the handler by packet type and returns its result. The result stays 0 when no handler
// runs: for an unknown type, a lost-packet notice, or audio, video and hello payloads that cannot
// be read. Only handlers that depend on timing are given receiveTime; it is the stamp from the
// receiving thread, not the start of processing.
int CKXEngine::ProcessReceivePacket(CKXConnection* c, const tKXNetHeader& h, KXPayload p, uint32_t receiveTime)
{
    const uint32_t start = m_time.GetTime();
    // Asking first avoids building the packet's name for a line nobody logs. The logged difference
    // is the wait in the queue: received at 1000 and started at 1012 gives 12.
    if (KXLogIsWorthLogging(LOG_ENGINE_EVENTS))
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessReceivePacket: receive time: %8d Starting processing : %s",
                  RollingDiff(receiveTime, start), KXPacketProcessingName(h.type).c_str());

    int result = 0;
    switch (h.type) {
    case KX_PACKET_ID:
        result = ProcessReceiveIdPacket(c, h, p);
        break;
    case KX_PACKET_VIDEO_SETUP:
        result = ProcessReceiveVideoSetupPacket(c, h, p);
        break;
    // Both types share one payload layout, so it is split into header and data once and the type
    // then picks the handler. If the split fails, neither handler is called.
    case KX_PACKET_VIDEO:
    case KX_PACKET_AUDIO: {
        tKXPacketAVdata av;
        if (!KXReadPacketAVdata(p, av, h.type))
            break;
        result = h.type == KX_PACKET_VIDEO ? ProcessReceiveVideoPacket(c, h, av.header, av.data, receiveTime)
                                           : ProcessReceiveAudioPacket(c, h, av.header, av.data, receiveTime);
        break;
    }
    case KX_PACKET_AUDIO_SETUP:
        result = ProcessReceiveAudioSetupPacket(c, h, p);
        break;
    case KX_PACKET_INPUT_SETUP:
        result = ProcessReceiveInputSetupPacket(c, h, p);
        break;
    case KX_PACKET_INPUT:
        result = ProcessReceiveInputPacket(c, h, p, receiveTime);
        break;
    case KX_PACKET_PING_REPLY:
        result = ProcessReceivePingReply(c, h, p, receiveTime);
        break;
    // The handler answers with a bool, turned here into the 1 or 0 of the other handlers. An
    // unreadable hello also ends as 0, so the result does not tell the two apart.
    case KX_PACKET_HELLO_RTP: {
        tKXPacketHelloRTP hello;
        if (KXReadPacketHelloRTP(p, hello))
            result = ProcessReceiveHelloRTPPacket(c, h, hello) ? 1 : 0;
        break;
    }
    case KX_PACKET_GAME_EVENT:
        result = ProcessReceiveGameEvent(c, h, p);
        break;
    case KX_PACKET_PAUSE_CONTROL:
        result = ProcessReceivePauseControl(c, h, p);
        break;
    case KX_PACKET_DATA_DISPLAY_SETUP:
        result = ProcessReceiveDataDisplaySetup(c, h, p);
        break;
    case KX_PACKET_CLIENTSTATS:
        result = ProcessReceiveClientStats(c, h, p);
        break;
    case KX_PACKET_DATA_DISPLAY_UPDATE:
        result = ProcessReceiveDataDisplayUpdate(c, h, p);
        break;
    case KX_PACKET_FRAME_REPORT:
        result = ProcessReceiveFrameReport(c, h, p);
        break;
    case KX_PACKET_INPUT_HISTORY:
        result = ProcessReceiveInputHistoryPacket(c, h, p, receiveTime);
        break;
    case KX_PACKET_SAVE:
        result = ProcessReceiveSave(c, h, p);
        break;
    case KX_PACKET_PAUSE_CONFIRM:
        result = ProcessReceivePauseConfirm(c, h, p);
        break;
    case KX_PACKET_FRAME_DEBUG_INFO:
        result = ProcessReceiveFrameDebugInfoPacket(c, h, p);
        break;
    case KX_PACKET_LOCAL_PLAYER_SLOT:
        result = ProcessReceiveLocalPlayerSlot(c, h, p);
        break;
    case KX_PACKET_SAVE_RESPONSE:
        result = ProcessReceiveSaveResponse(c, h, p);
        break;
    // Listed so that it does not fall into the default branch and get logged as an unknown type;
    // there is nothing to do for it.
    case KX_PACKET_PACKET_LOST:
        break;
    default:
        // A ping request that got this far is one too: it is answered on the network thread only.
        KXLogLine(LOG_LEVEL_ERROR, "ProcessReceivePacket: Unknown packet type %d ", static_cast<int>(h.type));
        break;
    }

    // Covers the whole dispatch, including parsing and the unknown types. The handler runs to its
    // end first, so the limits only report slowness and do not cut it short.
    const int took = RollingDiff(start, m_time.GetTime());
    if (KXLogIsWorthLogging(LOG_ENGINE_EVENTS))
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessReceivePacket: Finished processing : %s took %dms",
                  KXPacketProcessingName(h.type).c_str(), took);
    // The larger limit is tested first, or the error could never be reached. Both limits are
    // exclusive: 32 ms passes in silence, 33 and 1000 give the warning, 1001 gives the error.
    if (took > kTooSlowHandlingMs)
        KXLogLine(LOG_LEVEL_ERROR, "ProcessReceivePacket: Took too long processing : %s (%dms)",
                  KXPacketProcessingName(h.type).c_str(), took);
    else if (took > kSlowHandlingMs)
        KXLogLine(LOG_LEVEL_WARNING, "ProcessReceivePacket: Took a long time processing : %s (%dms)",
                  KXPacketProcessingName(h.type).c_str(), took);
    return result;
}

// Takes over what a peer says of itself: its version, its entity type and, depending on the mode,
// either a stream quality or an RTP port. The payload is parsed before the record is touched, so
// an unreadable packet changes nothing.
int CKXEngine::ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    KXLogLine(LOG_LEVEL_INFO, "Received ID packet.");
    std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record)
        return 0;
    tKXPacketID id;
    if (!KXReadPacketID(payload, id))
        return 0;
    record->SetPeerVersion(id.version);
    KXLogLine(LOG_LEVEL_INFO, "ID from peer version %u.%u.%u", id.version.major, id.version.minor, id.version.patch);
    if (id.mode == KX_ID_MODE_STREAM_QUALITY) {
        // GetTargetCodingMethod reads this later: zero selects the low quality keys, any other
        // value the high quality ones.
        record->peerStreamQuality = id.streamQuality;
    } else if (id.mode == KX_ID_MODE_RTP_PORT) {
        KXLogLine(LOG_LEVEL_INFO, "New-style server. Received RTP port %d.", id.rtpPort);
        // A failure is only logged. The rest of the ID still counts, so the entity type below is
        // recorded and the packet is reported as processed.
        if (!ClientOpenRTP(record.get(), id.rtpPort))
            KXLogLine(LOG_LEVEL_ERROR, "ProcessReceiveIdPacket: Could not open RTP connection");
    }
    // The count of the type held so far is given back before the field is overwritten, as the old
    // value is needed for it. A peer that sends its ID twice is thus counted once: the second
    // packet takes one off and adds one.
    ReduceEntityCount(record->peerEntityType.load());
    record->peerEntityType = id.entityType;
    IncreaseEntityCount(id.entityType);
    return 1;
}

// Our request carried our own clock and the reply brings it back, so no clock of the peer enters
// the result. An echo of 5000 received at 5043 gives 43 ms. A value out of range is left out of
// the window but still returns 1, since the packet itself was readable.
int CKXEngine::ProcessReceivePingReply(CKXConnection* connection, const tKXNetHeader&, KXPayload payload,
                                       uint32_t receiveTime)
{
    tKXPacketPing reply;
    if (!KXReadPacketPing(payload, reply, KX_PACKET_PING_REPLY))
        return 0;
    const int roundTrip = RollingDiff(reply.echoClock, receiveTime);
    KXLogLine(LOG_LEVEL_INFO, "Ping=%dms", roundTrip);
    // A negative round trip is no echo of our own clock: it would only spoil the figures.
    if (roundTrip < 0 || roundTrip > kMaxPingRoundTripMs)
        return 1;
    // The lookup is finished before the lock is taken, and the shared pointer keeps the record
    // alive while the sample is added. The ping window is changed under m_connectionsLock.
    if (std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection)) {
        CritSectScope hold(m_connectionsLock);
        record->pingWindow.AddSample(roundTrip);
    }
    return 1;
}

int CKXEngine::ProcessReceiveInputSetupPacket(CKXConnection* connection, const tKXNetHeader&, KXPayload payload)
{
    // Any other length is ignored without a word, as peers of other versions send them.
    if (payload.size() != KX_PACKET_INPUT_SETUP_SIZE)
        return 0;
    std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record) {
        KXLogLine(LOG_LEVEL_ERROR, "Receive input setup packet, but I can't find the connection");
        return 0;
    }
    // Read into a local first, so that a payload that cannot be read leaves the record's earlier
    // setup as it was.
    tKXPacketInputSetup setup;
    if (!KXReadPacketInputSetup(payload, setup))
        return 0;
    // Stored before the hook runs, so OnInputSetup sees the record's own copy. If the hook
    // refuses, the result is 0 but the new setup stays in the record.
    record->inputSetup = setup;
    return OnInputSetup(record->inputSetup) ? 1 : 0;
}

// An end reported for a connection that has no record any more is ignored. Otherwise the
// connection's retry setting decides between unlinking and disconnecting. The 0 is returned on
// each path and says nothing about which was taken.
int CKXEngine::ProcessEndConnection(CKXConnection* connection)
{
    // This shared pointer must last to the end of the method: the calls below work on the bare
    // record, which has to outlive them even if the engine lets go of it meanwhile.
    std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record)
        return 0;
    KXLogLine(LOG_LEVEL_INFO, "CKXEngine : ProcessEndConnection");
    if (record->connection->GetRetry())
        UnlinkConnection(*record);
    else
        DisconnectConnection(record.get(), true);
    return 0;
}

// The outcome is not looked at: success and failure alike set the last hello time back to 0.
int CKXEngine::ProcessConnectionResult(CKXConnection* connection, bool)
{
    if (std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection))
        record->lastHelloTime = 0;
    return 1;
}

// The handlers an edition overrides for the packets it takes; the engine's part is nothing.

int CKXEngine::ProcessVideoPacketSend(void*)
{
    return 1;
}

int CKXEngine::ProcessReceivePauseControl(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessVideoStalled()
{
    return 0;
}

int CKXEngine::ProcessVideoFlush(uint32_t)
{
    return 0;
}

// An edition that takes video must override this. Reaching it means a peer sent video to an engine
// without a use for it, hence an error and 0 instead of the silent 1 of most handlers around it.
int CKXEngine::ProcessReceiveVideoSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    KXLogLine(LOG_LEVEL_ERROR, "Attempt to process received video setup packet on device that isn't a video frame "
                               "processor");
    return 0;
}

int CKXEngine::ProcessReceiveAudioSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    KXLogLine(LOG_LEVEL_ERROR, "Attempt to process received audio setup packet on device that isn't an audio "
                               "processor");
    return 0;
}

int CKXEngine::ProcessReceiveDataDisplaySetup(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveSave(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceivePauseConfirm(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveClientStats(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 0;
}

int CKXEngine::ProcessReceiveGameEvent(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveLocalPlayerSlot(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveSaveResponse(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

// The payload was already split by ProcessReceivePacket, so an override gets the header and the
// data apart, with the time of receipt.
int CKXEngine::ProcessReceiveVideoPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload,
                                         uint32_t)
{
    KXLogLine(LOG_LEVEL_ERROR, "Attempt to process received video packet on device that isn't a video frame "
                               "processor");
    return 0;
}

int CKXEngine::ProcessReceiveAudioPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload,
                                         uint32_t)
{
    KXLogLine(LOG_LEVEL_ERROR, "Attempt to process received audio packet on device that isn't an audio processor");
    return 0;
}

int CKXEngine::ProcessReceiveFrameDebugInfoPacket(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveFrameReport(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

int CKXEngine::ProcessReceiveInputPacket(CKXConnection*, const tKXNetHeader&, KXPayload, uint32_t)
{
    return 1;
}

int CKXEngine::ProcessReceiveInputHistoryPacket(CKXConnection*, const tKXNetHeader&, KXPayload, uint32_t)
{
    return 1;
}

int CKXEngine::ProcessReceiveDataDisplayUpdate(CKXConnection*, const tKXNetHeader&, KXPayload)
{
    return 1;
}

// Accepting by default makes ProcessReceiveInputSetupPacket return 1 once the setup is stored. An
// override that returns false turns that into 0.
bool CKXEngine::OnInputSetup(const tKXPacketInputSetup&)
{
    return true;
}

void CKXEngine::OnAudioStreamData(CCoderInfo*, CAudioBuffer*) {}

// Adds nothing of its own and hands the buffer straight to OnAudioStreamData, which does nothing
// in the plain engine, so decoded audio ends there unless that hook is replaced.
void CKXEngine::ProcessDecodedAudio(CCoderInfo* coderInfo, CAudioBuffer* buffer)
{
    OnAudioStreamData(coderInfo, buffer);
}
