// What every packet between the engine client and a game server shares: the 6-byte
// header, the packet types with their processing names, the size limits, the library
// version with its gates, and the peer entity types.
//
// All wire integers are little-endian and packed. Records here are plain C++ structs;
// their wire form is written and read only through the codecs (ByteReader/ByteWriter),
// never by casting a struct over bytes.
#pragma once

#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A payload as it arrived: the bytes the header announced and the connection received.
using KXPayload = std::span<const uint8_t>;

enum KXPacketType : uint16_t {
    KX_PACKET_INVALID = 0,
    KX_PACKET_ID = 1,
    KX_PACKET_VIDEO_SETUP = 2,
    KX_PACKET_VIDEO = 3,
    KX_PACKET_AUDIO_SETUP = 4,
    KX_PACKET_AUDIO = 5,
    KX_PACKET_INPUT_SETUP = 6,
    KX_PACKET_INPUT = 7,
    KX_PACKET_PING_REQ = 8,
    KX_PACKET_PING_REPLY = 9,
    KX_PACKET_PACKET_LOST = 10, // obsolete: only out-of-date clients send it; ignored
    KX_PACKET_HELLO_RTP = 11,
    KX_PACKET_GAME_EVENT = 12,
    KX_PACKET_PAUSE_CONTROL = 13,
    KX_PACKET_DATA_DISPLAY_SETUP = 14,
    KX_PACKET_CLIENTSTATS = 15, // no layout; nothing sends it and the engine ignores it
    KX_PACKET_DATA_DISPLAY_UPDATE = 16,
    KX_PACKET_FRAME_REPORT = 17,
    KX_PACKET_INPUT_HISTORY = 18,
    KX_PACKET_SAVE = 19,
    KX_PACKET_PAUSE_CONFIRM = 20,
    KX_PACKET_FRAME_DEBUG_INFO = 21,
    KX_PACKET_LOCAL_PLAYER_SLOT = 22,
    KX_PACKET_SAVE_RESPONSE = 23,
    KX_PACKET_TYPE_COUNT = 24,
};

// The text the engine logs while it handles a packet of this type, or
// "Unrecognised KXPacketType : <n>" for a type that has none.
std::string KXPacketProcessingName(unsigned type);
// The enumerator's name ("KX_PACKET_SAVE"), for log lines.
const char* KXPacketTypeName(unsigned type);

// The TCP transmit queues: a queue is served only while every higher one is empty.
enum eKXTransmitQueue : int {
    KX_QUEUE_LOW = 0, // exists; no packet of this system uses it
    KX_QUEUE_DATA = 1,
    KX_QUEUE_CONTROL = 2,
};

struct tKXNetHeader {
    uint16_t type = KX_PACKET_INVALID;
    uint32_t length = 0; // payload bytes, header not included
};

inline constexpr size_t KX_NET_HEADER_SIZE = 6;

// Size limits. A TCP receiver takes payloads of up to 1420 bytes and ends the connection
// on anything longer; a sender keeps header plus payload within 1420 on TCP and 1300 on RTP.
inline constexpr uint32_t KX_TCP_MAX_PAYLOAD = 1420;
inline constexpr size_t KX_TCP_MAX_PACKET = 1420;
inline constexpr size_t KX_RTP_MAX_PACKET = 1300;
// A ping request rides in front of another packet only when that packet is this small.
inline constexpr size_t KX_PING_PIGGYBACK_MAX_PAYLOAD = 1368;
inline constexpr size_t KX_INPUT_HISTORY_MAX_PAYLOAD = 1294;
inline constexpr size_t KX_SAVE_MAX_JSON = 1407;

bool KXTcpPayloadLengthAcceptable(uint32_t payloadLength);
bool KXTcpPacketFits(size_t payloadLength);
bool KXRtpPacketFits(size_t payloadLength);

bool KXReadNetHeader(ByteReader& reader, tKXNetHeader& header);
bool KXWriteNetHeader(ByteWriter& writer, const tKXNetHeader& header);
// Header and payload back to back, as they go on the wire.
bool KXWritePacket(ByteWriter& writer, uint16_t type, KXPayload payload);

// The version a peer announces in its ID packet; 0.0.0 until that packet arrives.
struct tKXLibraryVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;

    // a.b.c counts as x.y.z and later when a > x, or a = x and b > y, or a = x, b = y and c >= z.
    bool AtLeast(uint8_t x, uint8_t y, uint8_t z) const;
    std::string ToString() const; // "%d.%d.%d"
};

inline constexpr tKXLibraryVersion KX_LIBRARY_VERSION{2, 3, 0};

// What a sender may send to a peer of the given version.
bool KXPeerTakesInputHistory(const tKXLibraryVersion& peer);   // 2.1.1: input inside history packets over RTP
bool KXPeerTakesInputExtras(const tKXLibraryVersion& peer);    // 2.1.2: input index items, key item count byte
bool KXPeerTakesLocalPlayerSlot(const tKXLibraryVersion& peer); // 2.2.0
bool KXPeerReportsMaxPlayers(const tKXLibraryVersion& peer);   // 2.2.1: the server ID's player count is real

// The kind of peer an ID or hello packet declares. Only the roles the engine tests have
// names beyond their number: 3, 4 and 5 take audio and video; 3 and 5 give input.
enum tKXEntityTypes : uint16_t {
    KX_ENTITY_UNSET = 0, // the engine's own type until a subclass sets one
    KX_ENTITY_TYPE_1 = 1,
    KX_ENTITY_CODING_SERVER = 2,
    KX_ENTITY_TYPE_3 = 3,
    KX_ENTITY_GAME_SERVER = 4, // what the client records for the server it connects to
    KX_ENTITY_CLIENT = 5,
    KX_ENTITY_TYPE_COUNT = 6,
};

// Parsers refuse a payload that does not hold their record with this line.
void KXLogShortPayload(unsigned type, size_t have, size_t need);
