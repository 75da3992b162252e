// The packets that set up and keep a connection: the ID each peer sends first, pings,
// and the RTP hello handshake. Both directions; every reader refuses a payload shorter
// than its record (with a log line) and ignores bytes after it.
#pragma once

#include "engine/KXPacket.h"

enum eKXIdMode : uint8_t {
    KX_ID_MODE_RTP_PORT = 0,       // what a server sends: its RTP port follows
    KX_ID_MODE_STREAM_QUALITY = 1, // what the client sends: the stream quality it wants
};

struct tKXPacketID {
    uint16_t entityType = KX_ENTITY_UNSET;
    tKXLibraryVersion version;
    uint8_t mode = KX_ID_MODE_RTP_PORT;
    uint16_t rtpPort = 0;      // mode 0
    uint8_t streamQuality = 0; // mode 1 (any other mode also reads byte 6 here)
    // Client: the per-player input records its engine holds, 1 when none. Server: the
    // game's maximum player count.
    uint8_t players = 1;
};
inline constexpr size_t KX_PACKET_ID_SIZE = 9;

bool KXReadPacketID(KXPayload payload, tKXPacketID& out);
bool KXWritePacketID(ByteWriter& writer, const tKXPacketID& id);

// One layout serves request and reply. A request carries the sender's times and zeros;
// the reply carries the replier's times, the request's times echoed at 12, and the
// request's bytes 24..39 unchanged.
struct tKXPacketPing {
    int32_t seconds = 0;      // wall clock, low 32 bits of the time of day
    int32_t microseconds = 0; // of the same time of day
    uint32_t clock = 0;       // the accurate millisecond clock at sending
    int32_t echoSeconds = 0;
    int32_t echoMicroseconds = 0;
    uint32_t echoClock = 0; // the requester's own clock, from which it takes the round trip
    uint8_t opaque[16] = {};
};
inline constexpr size_t KX_PACKET_PING_SIZE = 40;

tKXPacketPing KXMakePingRequest(int32_t seconds, int32_t microseconds, uint32_t clock);
tKXPacketPing KXMakePingReply(const tKXPacketPing& request, int32_t seconds, int32_t microseconds, uint32_t clock);
// Reads a request or a reply; the type only names the packet in the log line.
bool KXReadPacketPing(KXPayload payload, tKXPacketPing& out, uint16_t type = KX_PACKET_PING_REQ);
bool KXWritePacketPing(ByteWriter& writer, const tKXPacketPing& ping);

struct tKXPacketHelloRTP {
    uint16_t entityType = KX_ENTITY_UNSET;
    uint16_t helloNumber = 0; // the sender's count of hellos on this connection, 1 for the first
    uint32_t ownId = 0;       // "I'm": random, never 0
    uint32_t peerId = 0;      // "you're": 0 until the sender learned it
};
inline constexpr size_t KX_PACKET_HELLO_RTP_SIZE = 12;

bool KXReadPacketHelloRTP(KXPayload payload, tKXPacketHelloRTP& out);
bool KXWritePacketHelloRTP(ByteWriter& writer, const tKXPacketHelloRTP& hello);
