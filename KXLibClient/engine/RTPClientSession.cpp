/*
 * Sets up the RTP layer towards one server address and port, then records what arrives before
 * passing it to the engine through the base class's Hand... methods. Create stores the engine and
 * the connection record first, because the packet handlers do nothing without an engine. Incoming
 * packets go through the base class's check and dispatch, which call back into the Process...
 * overrides here. In the other direction, the decoder's verdicts collect in the tracker under the
 * session lock until SendErrorReport turns them into a packet.
 */
#include "engine/RTPClientSession.h"

#include "engine/EngineConnectInfo.h"
#include "engine/KXEngine.h"
#include "log/KXLog.h"

namespace {

// The opening packets: nine letters and their terminating zero, which the server's
// session sees arrive and the client's validation on the far side drops.
constexpr char kOpeningPacket[] = "aaaaaaaaa";

} // namespace

bool CRTPClientSession::Create(CKXEngine* engine, tEngineConnectInfo* record, const char* serverAddress,
                               uint16_t port)
{
    KXLogLine(LOG_LEVEL_INFO, "SetupClientSession: RTP connection to '%s:%d'", serverAddress ? serverAddress : "",
              port);
    // The engine's own reference, so that the record outlives any packet still being handed
    // on. Looked up before the session lock, which is never held around the engine's locks.
    std::shared_ptr<tEngineConnectInfo> shared =
        engine && record ? engine->FindConnectionInfo(record->Connection()) : nullptr;
    CritSectScope hold(m_lock);
    // Cleared before the layer exists, so a true flag afterwards comes from this connection and
    // not from an earlier one.
    m_receivedAnything.store(false);
    m_receivingMedia.store(false);
    SetEngine(engine);
    // Set before the layer becomes active: the RTP thread may deliver a packet as soon as it is,
    // and the hand-over to the engine drops packets while the record is null.
    SetConnectInfo(std::move(shared));
    if (!createLocked(serverAddress, port)) {
        // Half made is not made: the session stays inactive and media keep to TCP.
        m_rtp.Destroy();
        return false;
    }
    return true;
}

// Runs with the session lock held. Each step depends on the layer made by the first one, and any
// failure returns at once without undoing the earlier steps; Create destroys the layer for all of
// them.
bool CRTPClientSession::createLocked(const char* serverAddress, uint16_t port)
{
    int result = m_rtp.Create(KXEngineRTPSessionParams(), KXEngineRTPTransmissionParams(m_bindAddress.load(), port, 32768));
    if (CheckError(result, __LINE__)) {
        KXLogLine(LOG_LEVEL_ERROR, "RTPSession Create Error");
        return false;
    }
    const kxrtp::tRTPSocketBufferSizes sizes = m_rtp.GetSocketBufferSizes();
    KXLogLine(LOG_LEVEL_INFO, "RTP socket buffers: RTP send %d receive %d, RTCP send %d receive %d", sizes.rtpSend,
              sizes.rtpReceive, sizes.rtcpSend, sizes.rtcpReceive);
    // In this mode the accept list decides who is heard, so the AddToAcceptList call below is what
    // lets the server's packets in.
    result = m_rtp.SetReceiveMode(kxrtp::RTP_RECEIVE_ACCEPT_SOME);
    if (CheckError(result, __LINE__)) {
        KXLogLine(LOG_LEVEL_ERROR, "RTPSession Set Receive Mode Error");
        return false;
    }
    uint32_t address = 0;
    if (!serverAddress || !kxrtp::RTPParseIPv4Address(serverAddress, address)) {
        KXLogLine(LOG_LEVEL_ERROR, "RTPSession Bad IP address specified");
        return false;
    }
    result = m_rtp.AddToAcceptList(address, port);
    if (CheckError(result, __LINE__)) {
        KXLogLine(LOG_LEVEL_ERROR, "RTPSession AddToAcceptList Error");
        return false;
    }
    result = m_rtp.AddDestination(address, port);
    if (CheckError(result, __LINE__)) {
        KXLogLine(LOG_LEVEL_ERROR, "RTPSession AddDestination Error");
        return false;
    }
    // Opens the path through NATs and firewalls before the server sends anything.
    for (int i = 0; i < kOpeningPackets; ++i) {
        // The Internal variant is used because Create already holds the session lock. The size
        // includes the terminating zero, so 10 bytes go out each time, and one failed send makes
        // the whole set-up fail.
        result = SendSinglePacketInternal(kOpeningPacket, sizeof kOpeningPacket, KX_RTP_PAYLOAD_TYPE, false, 0);
        if (result < 0) {
            KXLogLine(LOG_LEVEL_ERROR, "RTPSession SendSinglePacket Error %d", result);
            return false;
        }
    }
    return true;
}

void CRTPClientSession::ReportCorruptFrame(uint16_t frame)
{
    CritSectScope hold(m_lock);
    m_tracker.ReportCorruptFrame(frame);
}

void CRTPClientSession::ReportValidFrame(uint16_t frame)
{
    CritSectScope hold(m_lock);
    m_tracker.ReportValidFrame(frame);
}

void CRTPClientSession::SendErrorReport(uint16_t streamId)
{
    CritSectScope hold(m_lock);
    // A negative current frame means the tracker has none yet; past this test the cast to 16 bits
    // cannot turn that marker into a frame number.
    if (m_tracker.GetCurrentFrame() < 0) {
        KXLogLine(LOG_LEVEL_INFO, "No last frame, so not sending frame report");
        return;
    }
    const uint16_t frame = static_cast<uint16_t>(m_tracker.GetCurrentFrame());
    if (frame == m_tracker.GetLastReportedFrame()) {
        KXLogLine(LOG_LEVEL_INFO, "Not sending a repeated frame.");
        return;
    }
    if (streamId > 255)
        KXLogLine(LOG_LEVEL_WARNING, "Error report: Truncating stream number");
    _tKXPacketFrameReport report;
    m_tracker.GetErrorReportPacket(report.frameNumber, report.history);
    // The report has one byte for the stream, so only the low 8 bits are kept: stream 300 is sent
    // as 44.
    report.streamId = static_cast<uint8_t>(streamId);

    uint8_t packet[KX_NET_HEADER_SIZE + KX_PACKET_FRAME_REPORT_SIZE];
    ByteWriter writer(packet, sizeof packet);
    KXWriteNetHeader(writer, tKXNetHeader{KX_PACKET_FRAME_REPORT, KX_PACKET_FRAME_REPORT_SIZE});
    KXWritePacketFrameReport(writer, report);
    const int sent = SendSinglePacketInternal(packet, writer.size(), KX_RTP_PAYLOAD_TYPE, false, 0);
    KXLogLine(LOG_VIDEO_DECODER_SUMMARY,
              report.IsOK() ? "Sending OK Report from client with frame %d. Flags: %08X"
                            : "Sending ERROR Report from client with frame %d. Flags: %08X",
              static_cast<int>(report.frameNumber), report.history);
    KXLogLine(LOG_LEVEL_INFO, "Sending error report: Send was %d (%d / %08x)", sent,
              static_cast<int>(report.frameNumber), report.history);
    m_tracker.SetLastReportedFrame(frame);
}

bool CRTPClientSession::GetLastVideoAVHeader(tKXPacketAVdataHeader& header) const
{
    if (!m_haveLastVideoAVHeader.load())
        return false;
    // One load of the packed word gives four fields of the same packet, even if the RTP thread
    // stores a newer header meanwhile. For example, 0x0003000100020005 unpacks to frame 5,
    // timestamp 2, flags 1 and count 3.
    const uint64_t packed = m_lastVideoAVHeader.load();
    header.frameNumber = static_cast<uint16_t>(packed);
    header.timestamp = static_cast<uint16_t>(packed >> 16);
    header.flags = static_cast<uint16_t>(packed >> 32);
    header.packetCount = static_cast<uint16_t>(packed >> 48);
    return true;
}

void CRTPClientSession::ProcessRTPPacket(const kxrtp::CRTPSource& source, const kxrtp::CRTPPacket& packet)
{
    KXLogLine(LOG_LEVEL_TRACE, "Processing RTP Packet");
    // Arriving packets drive the keep-alive: it is tried for each one, and NATKeepAlive itself
    // holds back until its interval has passed. A failure is logged and the packet is still
    // processed.
    CheckError(NATKeepAlive(), __LINE__);
    CRTPSession::ProcessRTPPacket(source, packet);
    KXLogLine(LOG_LEVEL_TRACE, "RTP Packet Processed");
}

void CRTPClientSession::ProcessVideoPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader,
                                           KXPayload data, uint32_t receiveTime)
{
    if (!Engine())
        return;
    KXLogLine(LOG_RTP_STATUS, "ProcessRTPPacket : Received KX_PACKET_VIDEO : %d.%d", avHeader.frameNumber,
              avHeader.PacketIndex());
    m_receivedAnything.store(true);
    m_receivingMedia.store(true);
    m_lastVideoAVHeader.store(uint64_t(avHeader.frameNumber) | uint64_t(avHeader.timestamp) << 16 |
                              uint64_t(avHeader.flags) << 32 | uint64_t(avHeader.packetCount) << 48);
    // Stored after the packed header, so a reader that sees this flag set also finds a real header
    // and not the initial zero.
    m_haveLastVideoAVHeader.store(true);
    HandVideoToEngine(header, avHeader, data, receiveTime);
}

void CRTPClientSession::ProcessAudioPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader,
                                           KXPayload data, uint32_t receiveTime)
{
    if (!Engine())
        return;
    m_receivedAnything.store(true);
    m_receivingMedia.store(true);
    KXLogLine(LOG_AUDIO_LAG_DETAILS, "RTP Packet process lag audio : %04d",
              static_cast<int>(m_time.GetTime() - receiveTime));
    HandAudioToEngine(header, avHeader, data, receiveTime);
}

void CRTPClientSession::ProcessDataDisplayPacket(const tKXNetHeader& header, KXPayload update)
{
    if (!Engine())
        return;
    KXLogLine(LOG_RTP_STATUS, "ProcessRTPPacket : Received KX_PACKET_DATA_DISPLAY_UPDATE");
    // HUD updates show that the path works but are not media, so m_receivingMedia stays as it is;
    // only video and audio set it.
    m_receivedAnything.store(true);
    HandDataDisplayToEngine(header, update);
}

void CRTPClientSession::ProcessFrameDebugInfoPacket(const tKXNetHeader& header, KXPayload data)
{
    if (!Engine())
        return;
    KXLogLine(LOG_RTP_STATUS, "ProcessRTPPacket : Received KX_PACKET_FRAME_DEBUG_INFO");
    m_receivedAnything.store(true);
    HandFrameDebugInfoToEngine(header, data);
}
