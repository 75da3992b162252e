/*
 * Converts three connection records to and from their payload bytes, field by field in a fixed
 * order, so each reader and its writer must change together. A reader checks the payload length
 * first, fills a local record and copies it to the caller's only when the reads succeeded, so a
 * refused payload leaves the caller's record as it was. The ping functions also build the records:
 * a reply is made from the request it answers.
 */
#include "engine/KXPacketConnection.h"

#include <cstring>

bool KXReadPacketID(KXPayload payload, tKXPacketID& out)
{
    if (payload.size() < KX_PACKET_ID_SIZE) {
        KXLogShortPayload(KX_PACKET_ID, payload.size(), KX_PACKET_ID_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketID id;
    r.u16(id.entityType);
    r.u8(id.version.major);
    r.u8(id.version.minor);
    r.u8(id.version.patch);
    r.u8(id.mode);
    // The mode decides what bytes 6 and 7 mean: a 16-bit port, or a quality byte and one skipped
    // byte. Both branches consume two bytes, which keeps the player count at byte 8.
    if (id.mode == KX_ID_MODE_RTP_PORT) {
        r.u16(id.rtpPort);
    } else {
        r.u8(id.streamQuality);
        r.skip(1);
    }
    r.u8(id.players);
    if (!r.ok())
        return false;
    out = id;
    return true;
}

bool KXWritePacketID(ByteWriter& writer, const tKXPacketID& id)
{
    writer.u16(id.entityType);
    writer.u8(id.version.major);
    writer.u8(id.version.minor);
    writer.u8(id.version.patch);
    writer.u8(id.mode);
    if (id.mode == KX_ID_MODE_RTP_PORT) {
        writer.u16(id.rtpPort);
    } else {
        writer.u8(id.streamQuality);
        // Fills byte 7, which the reader skips; without it the player count would land one byte
        // early and the record would be 8 bytes, not 9.
        writer.u8(0);
    }
    return writer.u8(id.players);
}

tKXPacketPing KXMakePingRequest(int32_t seconds, int32_t microseconds, uint32_t clock)
{
    // The echo fields and the opaque bytes keep their zero defaults.
    tKXPacketPing ping;
    ping.seconds = seconds;
    ping.microseconds = microseconds;
    ping.clock = clock;
    return ping;
}

tKXPacketPing KXMakePingReply(const tKXPacketPing& request, int32_t seconds, int32_t microseconds, uint32_t clock)
{
    tKXPacketPing reply;
    reply.seconds = seconds;
    reply.microseconds = microseconds;
    reply.clock = clock;
    // Echoing the request's times spares the requester from remembering them: if it sent clock
    // 1000 and its own clock reads 1045 when the reply arrives, the round trip took 45 ms.
    reply.echoSeconds = request.seconds;
    reply.echoMicroseconds = request.microseconds;
    reply.echoClock = request.clock;
    std::memcpy(reply.opaque, request.opaque, sizeof reply.opaque);
    return reply;
}

bool KXReadPacketPing(KXPayload payload, tKXPacketPing& out, uint16_t type)
{
    if (payload.size() < KX_PACKET_PING_SIZE) {
        KXLogShortPayload(type, payload.size(), KX_PACKET_PING_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketPing ping;
    r.i32(ping.seconds);
    r.i32(ping.microseconds);
    r.u32(ping.clock);
    r.i32(ping.echoSeconds);
    r.i32(ping.echoMicroseconds);
    r.u32(ping.echoClock);
    // Six 4-byte numbers come first, so these 16 bytes start at 24 and end the record at 40.
    if (!r.bytes(ping.opaque, sizeof ping.opaque))
        return false;
    out = ping;
    return true;
}

bool KXWritePacketPing(ByteWriter& writer, const tKXPacketPing& ping)
{
    writer.i32(ping.seconds);
    writer.i32(ping.microseconds);
    writer.u32(ping.clock);
    writer.i32(ping.echoSeconds);
    writer.i32(ping.echoMicroseconds);
    writer.u32(ping.echoClock);
    return writer.bytes(ping.opaque, sizeof ping.opaque);
}

bool KXReadPacketHelloRTP(KXPayload payload, tKXPacketHelloRTP& out)
{
    if (payload.size() < KX_PACKET_HELLO_RTP_SIZE) {
        KXLogShortPayload(KX_PACKET_HELLO_RTP, payload.size(), KX_PACKET_HELLO_RTP_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketHelloRTP hello;
    r.u16(hello.entityType);
    r.u16(hello.helloNumber);
    r.u32(hello.ownId);
    if (!r.u32(hello.peerId))
        return false;
    out = hello;
    return true;
}

bool KXWritePacketHelloRTP(ByteWriter& writer, const tKXPacketHelloRTP& hello)
{
    writer.u16(hello.entityType);
    writer.u16(hello.helloNumber);
    writer.u32(hello.ownId);
    return writer.u32(hello.peerId);
}
