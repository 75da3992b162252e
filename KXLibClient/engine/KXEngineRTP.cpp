// Where the engine meets an edition's RTP sessions: the defaults of the RTP hooks and the
// engine side of the hello handshake.
#include "engine/KXEngine.h"

#include "engine/RTPSession.h"

#include "log/KXLog.h"

// The default has no session to assign and reports success.
bool CKXEngine::AssignRTPSession(tEngineConnectInfo*)
{
    return true;
}

// The default opens nothing, and false tells the caller so.
bool CKXEngine::ClientOpenRTP(tEngineConnectInfo*, uint16_t)
{
    return false;
}

// One pass over the connections, sending a hello where one is due. A peerHandshakeId of 0 means
// the peer has not been heard from, and a lastHelloTime of 0 means send without waiting.
void CKXEngine::AttemptRTPHandshake()
{
    for (const std::shared_ptr<tEngineConnectInfo>& record : GetConnections()) {
        const uint32_t now = m_time.GetTime();
        KXLogLine(LOG_RTP_HANDSHAKE_DEBUG, "RTP Handshake: Considering sending. last send: %d now: %d.",
                  static_cast<int>(record->lastHelloTime), static_cast<int>(now));
        // Quickly while the peer is unknown; once it is, slowly, which also keeps NAT
        // mappings open for the life of the connection.
        const uint32_t interval = record->peerHandshakeId == 0 ? kHelloIntervalPeerUnknownMs : kHelloIntervalPeerKnownMs;
        // Unsigned subtraction keeps the interval right when the millisecond clock wraps: last
        // 4294967280 and now 5 give 21.
        if (record->lastHelloTime != 0 && now - record->lastHelloTime <= interval)
            continue;
        SendHelloRTPPacket(record.get());
        // Stored even if the send failed, so a session that is not ready is retried after the
        // interval, not on every pass.
        record->lastHelloTime = now;
    }
}

// Carries our id and the peer's id as far as we know it; echoing the peer's id is what lets the
// other side complete its handshake. Returns false if there is no session or the send fails.
bool CKXEngine::SendHelloRTPPacket(tEngineConnectInfo* record)
{
    if (!record)
        return false;
    ++record->hellosSent;
    tKXPacketHelloRTP hello;
    hello.entityType = GetEntityType();
    // Only the low 16 bits travel, so hello 65536 goes out as number 0.
    hello.helloNumber = static_cast<uint16_t>(record->hellosSent);
    hello.ownId = record->ownHandshakeId;
    hello.peerId = record->peerHandshakeId;
    uint8_t packet[KX_NET_HEADER_SIZE + KX_PACKET_HELLO_RTP_SIZE];
    ByteWriter writer(packet, sizeof packet);
    KXWriteNetHeader(writer, tKXNetHeader{KX_PACKET_HELLO_RTP, KX_PACKET_HELLO_RTP_SIZE});
    KXWritePacketHelloRTP(writer, hello);
    if (record->hellosSent % 30 == 0)
        KXLogLine(LOG_LEVEL_IMPORTANT, "RTP Handshake : sending : %d me: %d them: %d", record->hellosSent,
                  static_cast<int>(hello.ownId), static_cast<int>(hello.peerId));

    CRTPSession* session = GetRTPSession(record);
    const int sent = session ? session->SendSinglePacket(packet, writer.size(), KX_RTP_PAYLOAD_TYPE, false, 0)
                             : KX_RTP_SESSION_NOT_ACTIVE;
    if (sent < 0) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Could not send handshake because: %d (RTP might not be set up yet)", sent);
        // Takes back the increment made above, so a hello that never left does not use up a
        // number.
        --record->hellosSent;
        return false;
    }
    DumpHelloRTPPacket("Sending", hello);
    return true;
}

// Two independent steps: learn the peer's id, then see whether the peer knows ours. Say we are 7
// and the peer is 9. Its first hello (own 9, peer 0) gives us its id; once our hello has reached
// it, it sends (own 9, peer 7), and that match proves our packets arrive. True means the
// connection was found, not that the handshake is complete.
bool CKXEngine::ProcessReceiveHelloRTPPacket(CKXConnection* connection, const tKXNetHeader&,
                                             const tKXPacketHelloRTP& hello)
{
    DumpHelloRTPPacket("Received", hello);
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Unable to find corresponding connection for RTP hello packet.\n");
        return false;
    }
    // The first id received is kept; later hellos do not replace it.
    if (record->peerHandshakeId == 0) {
        record->peerHandshakeId = hello.ownId;
        KXLogLine(LOG_LEVEL_INFO, "Peer RTP handshake number received.");
        // Answer on the next pass, so the peer learns at once that its hellos arrive.
        record->lastHelloTime = 0;
    }
    if (!record->handshakeSucceeded.load() && hello.peerId == record->ownHandshakeId) {
        record->handshakeSucceeded.store(true);
        KXLogLine(LOG_LEVEL_IMPORTANT, "RTP handshake successful from my side.");
    }
    return true;
}

void CKXEngine::DumpHelloRTPPacket(const char* text, const tKXPacketHelloRTP& hello)
{
    KXLogLine(LOG_RTP_HANDSHAKE_DEBUG, "RTP Handshake: %s hello #%d: \"I'm %d, you're %d.\"", text,
              hello.helloNumber, static_cast<int>(hello.ownId), static_cast<int>(hello.peerId));
}

// Without a session the rate is 0, so the bandwidth totals then count the connection's own meter
// alone.
uint32_t CKXEngine::RTPInBytesPerSecond(tEngineConnectInfo& record)
{
    CRTPSession* session = GetRTPSession(&record);
    return session ? session->GetInBandwidthBytesPerSecond() : 0;
}

uint32_t CKXEngine::RTPOutBytesPerSecond(tEngineConnectInfo& record)
{
    CRTPSession* session = GetRTPSession(&record);
    return session ? session->GetOutBandwidthBytesPerSecond() : 0;
}

// Tries RTP once the path is proven and falls back to TCP otherwise, so true means that one of the
// two accepted the packet. An empty payload is refused outright.
bool tEngineConnectInfo::TransmitPacketOnRTPIfPossible(CRTPSession* session, int queue, const tKXNetHeader* header,
                                                       KXPayload payload)
{
    if (!header || payload.empty())
        return false;
    const int sentByTcp = iRTPPacketWaitCounter.load();
    const int threshold = tcpPacketThreshold.load();
    const bool handshake = handshakeSucceeded.load();
    // A threshold of -1 keeps the connection on TCP for good. With a threshold of 10, a count of 9
    // still goes by TCP, while 10 goes by RTP if there is a session and the handshake succeeded.
    // The counter is only read here, not advanced.
    if (threshold != -1 && sentByTcp >= threshold && session && handshake) {
        // Header and payload in one datagram, as the peer reads every RTP packet.
        uint8_t packet[KX_RTP_MAXIMUM_PACKET_SIZE - KX_RTP_HEADER_BYTES];
        // The buffer leaves room for the RTP header within the maximum packet size. A packet that
        // does not fit is logged and goes by TCP below.
        ByteWriter writer(packet, sizeof packet);
        if (KXWritePacket(writer, header->type, payload)) {
            KXLogLine(LOG_SHOW_OUTPUT_PACKETS, "TransmitPacketOnRTPIfPossible() attempting RTP send");
            const int sent = session->SendSinglePacket(packet, writer.size(), KX_RTP_PAYLOAD_TYPE, false, 0);
            // Only success returns here; a failed send drops through to TCP, so the packet still
            // gets its chance.
            if (sent >= 0)
                return true;
            KXLogLine(LOG_LEVEL_ERROR, "%s", kxrtp::RTPGetErrorString(sent).c_str());
        } else {
            KXLogLine(LOG_LEVEL_ERROR, "%s", kxrtp::RTPGetErrorString(kxrtp::ERR_RTP_PACKET_TOO_LARGE).c_str());
        }
    }
    KXLogLine(LOG_RTP_HANDSHAKE_DEBUG,
              "TransmitPacketOnRTPIfPossible() TCP fallback: iRTPPacketWaitCounter=%d, m_iTCPPackets=%d, have "
              "handshake=%c",
              sentByTcp, threshold, handshake ? 'Y' : 'N');
    // Without a connection the result is false and nothing is sent.
    return connection && connection->TransmitPacket(queue, *header, payload);
}
