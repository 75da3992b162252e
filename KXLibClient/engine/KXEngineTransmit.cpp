// Sending: the engine's TCP send with the piggy-backed ping, the ID packet and pings.
#include "engine/KXEngine.h"

#include "engine/RollingDiff.h"
#include "log/KXLog.h"

#include <sys/time.h>

#include <cstdlib>

namespace {

// Used for pings only. The engine's round trip comes from m_time, so a change of the system clock
// does not disturb it.
void WallClock(int32_t& seconds, int32_t& microseconds)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // The low 32 bits: the field is only echoed back, never compared across a wrap.
    seconds = static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec));
    microseconds = static_cast<int32_t>(now.tv_usec);
}

} // namespace

// This is a claim as well as a question: true moves the record's ping time on, so the caller must
// send a ping. If another thread moved the time after it was loaded here, the exchange fails and
// this caller sends none.
bool CKXEngine::IsPingDue(tEngineConnectInfo& record)
{
    const uint32_t now = m_time.GetTime();
    uint32_t last = record.lastPingTime.load();
    // The absolute value covers a thread that stored a slightly later time after this one read
    // now: a difference of -2 counts as 2 and is not due.
    if (std::abs(RollingDiff(last, now)) < kPingIntervalMs)
        return false;
    // Several threads send through one record: only the one that moves the time on pings.
    return record.lastPingTime.compare_exchange_strong(last, now);
}

// Sends through the record's own connection; the connection argument serves only to find a record
// when none is given. A small packet takes a due ping along in the same call, and only bytes
// accepted for sending are counted.
bool CKXEngine::TransmitPacket(tEngineConnectInfo* record, CKXConnection* connection, int queue,
                               const tKXNetHeader& header, KXPayload payload)
{
    // Declared outside the branch so that the looked-up record, and the connection it owns, live
    // until the send is over.
    std::shared_ptr<tEngineConnectInfo> found;
    if (!record) {
        found = FindConnectionInfo(connection);
        record = found.get();
    }
    if (!record) {
        // Without its record the connection may already be gone: it is not touched.
        KXLogLine(LOG_LEVEL_WARNING, "CKXEngine::TransmitPacket() %s for a connection without a record, dropped",
                  KXPacketTypeName(header.type));
        return false;
    }
    CKXConnection* through = record->connection.get();
    // The due test comes last: it moves the record's ping time on.
    if (payload.size() <= KX_PING_PIGGYBACK_MAX_PAYLOAD && header.type != KX_PACKET_PING_REQ && IsPingDue(*record)) {
        // A ping request is kept out of this branch, or it would carry a second one. The payload
        // limit is tested before the due test, so a large packet does not use up the ping's turn.
        tKXNetHeader pingHeader;
        uint8_t ping[KX_PACKET_PING_SIZE];
        PreparePingRequest(pingHeader, ping);
        const PacketDetails both[2] = {{&pingHeader, KXPayload(ping, sizeof ping)}, {&header, payload}};
        if (!through->TransmitPackets(queue, both))
            return false;
        // Two headers go out here, one for the ping and one for the packet itself.
        record->outMeter.AddBytes(static_cast<int>(payload.size() + 2 * KX_NET_HEADER_SIZE + KX_PACKET_PING_SIZE));
        return true;
    }
    if (!through->TransmitPacket(queue, header, payload))
        return false;
    record->outMeter.AddBytes(static_cast<int>(payload.size() + KX_NET_HEADER_SIZE));
    return true;
}

// Quality -1 is a marker: the ID then carries this connection's RTP port. Any other value is sent
// as a stream quality in one byte.
bool CKXEngine::SendIDpacket(CKXConnection* connection, int quality, uint8_t players,
                             const tKXLibraryVersion& version)
{
    tKXPacketID id;
    id.entityType = m_entityType;
    id.version = version;
    if (quality == -1) {
        id.mode = KX_ID_MODE_RTP_PORT;
        id.rtpPort = getRTPPort(connection);
    } else {
        id.mode = KX_ID_MODE_STREAM_QUALITY;
        id.streamQuality = static_cast<uint8_t>(quality);
    }
    id.players = players;
    uint8_t payload[KX_PACKET_ID_SIZE];
    ByteWriter writer(payload, sizeof payload);
    KXWritePacketID(writer, id);
    const tKXNetHeader header{KX_PACKET_ID, static_cast<uint32_t>(sizeof payload)};
    return TransmitPacket(nullptr, connection, KX_QUEUE_CONTROL, header, KXPayload(payload, sizeof payload));
}

// Only fills the header and payload; the caller sends them. The engine clock written here returns
// in the reply, where ProcessReceivePingReply subtracts it from the time of receipt.
void CKXEngine::PreparePingRequest(tKXNetHeader& header, uint8_t (&payload)[KX_PACKET_PING_SIZE])
{
    int32_t seconds = 0;
    int32_t microseconds = 0;
    WallClock(seconds, microseconds);
    const tKXPacketPing request = KXMakePingRequest(seconds, microseconds, m_time.GetTime());
    ByteWriter writer(payload, sizeof payload);
    KXWritePacketPing(writer, request);
    header = tKXNetHeader{KX_PACKET_PING_REQ, static_cast<uint32_t>(sizeof payload)};
}

bool CKXEngine::SendPingRequest(CKXConnection* connection)
{
    tKXNetHeader header;
    uint8_t payload[KX_PACKET_PING_SIZE];
    PreparePingRequest(header, payload);
    return TransmitPacket(nullptr, connection, KX_QUEUE_CONTROL, header, KXPayload(payload, sizeof payload));
}

// Built from the request, so that the peer gets its own clock back. An unreadable request is not
// answered and gives false.
bool CKXEngine::SendPingReply(CKXConnection* connection, KXPayload requestPayload)
{
    tKXPacketPing request;
    if (!KXReadPacketPing(requestPayload, request, KX_PACKET_PING_REQ))
        return false;
    int32_t seconds = 0;
    int32_t microseconds = 0;
    WallClock(seconds, microseconds);
    const tKXPacketPing reply = KXMakePingReply(request, seconds, microseconds, m_time.GetTime());
    uint8_t payload[KX_PACKET_PING_SIZE];
    ByteWriter writer(payload, sizeof payload);
    KXWritePacketPing(writer, reply);
    const tKXNetHeader header{KX_PACKET_PING_REPLY, static_cast<uint32_t>(sizeof payload)};
    return TransmitPacket(nullptr, connection, KX_QUEUE_CONTROL, header, KXPayload(payload, sizeof payload));
}

// Serves connections on which no small packet has lately taken a ping along. IsPingDue has already
// moved the time on, and TransmitPacket does not ask again for a ping request, so each due record
// gets one ping.
void CKXEngine::SendDuePings()
{
    for (const std::shared_ptr<tEngineConnectInfo>& record : GetConnections()) {
        if (IsPingDue(*record)) {
            tKXNetHeader header;
            uint8_t payload[KX_PACKET_PING_SIZE];
            PreparePingRequest(header, payload);
            TransmitPacket(record.get(), record->connection.get(), KX_QUEUE_CONTROL, header,
                           KXPayload(payload, sizeof payload));
        }
    }
}
