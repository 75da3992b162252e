/*
 * Names the packet types, checks packet sizes, writes and reads the common header, and decides by
 * library version what a peer may be sent. The helpers keep no state; the codecs report failure
 * through their result and leave it to the caller to drop the packet.
 */
#include "engine/KXPacket.h"

#include "log/KXLog.h"

namespace {

// Indexed by packet type, so the order must follow the enum. A type added there without a text
// here leaves a null entry, which KXPacketProcessingName would turn into a std::string.
const char* const kProcessingNames[KX_PACKET_TYPE_COUNT] = {
    "KX_PACKET_INVALID - invalid or uninitialised packet",
    "KX_PACKET_ID - Packet identifying peer",
    "KX_PACKET_VIDEO_SETUP - Packet describing link / method etc.",
    "KX_PACKET_VIDEO - Updated video data",
    "KX_PACKET_AUDIO_SETUP - Packet describing audio format / method etc.",
    "KX_PACKET_AUDIO - Updated audio data",
    "KX_PACKET_INPUT_SETUP - Player input setup",
    "KX_PACKET_INPUT - Player input",
    "KX_PACKET_PING_REQ - Please can I have a ping response?",
    "KX_PACKET_PING_REPLY - Ping reply",
    "KX_PACKET_PACKET_LOST. These are only sent by out-of-date clients! Notify user",
    "KX_PACKET_HELLO_RTP - Peer is trying to establish an RTP connection",
    "KX_PACKET_GAME_EVENT - A game event or error has occurred",
    "KX_PACKET_PAUSE_CONTROL - Pause/unpause the emulator",
    "KX_PACKET_DATA_DISPLAY_SETUP - Set up a HUD display item",
    "KX_PACKET_CLIENTSTATS - Client statistics",
    "KX_PACKET_DATA_DISPLAY_UPDATE - Update a HUD display item",
    "KX_PACKET_FRAME_REPORT - A report on video success",
    "KX_PACKET_INPUT_HISTORY - Player input history",
    "KX_PACKET_SAVE - Trigger a save",
    "KX_PACKET_PAUSE_CONFIRM - Server reports pause state",
    "KX_PACKET_FRAME_DEBUG_INFO - Frame debug info",
    "KX_PACKET_LOCAL_PLAYER_SLOT - Local player (on peer) status change",
    "KX_PACKET_SAVE_RESPONSE - Server has responded to a save request",
};

// Follows the enum order as well and must grow together with the table above.
const char* const kTypeNames[KX_PACKET_TYPE_COUNT] = {
    "KX_PACKET_INVALID", "KX_PACKET_ID", "KX_PACKET_VIDEO_SETUP", "KX_PACKET_VIDEO", "KX_PACKET_AUDIO_SETUP",
    "KX_PACKET_AUDIO", "KX_PACKET_INPUT_SETUP", "KX_PACKET_INPUT", "KX_PACKET_PING_REQ", "KX_PACKET_PING_REPLY",
    "KX_PACKET_PACKET_LOST", "KX_PACKET_HELLO_RTP", "KX_PACKET_GAME_EVENT", "KX_PACKET_PAUSE_CONTROL",
    "KX_PACKET_DATA_DISPLAY_SETUP", "KX_PACKET_CLIENTSTATS", "KX_PACKET_DATA_DISPLAY_UPDATE",
    "KX_PACKET_FRAME_REPORT", "KX_PACKET_INPUT_HISTORY", "KX_PACKET_SAVE", "KX_PACKET_PAUSE_CONFIRM",
    "KX_PACKET_FRAME_DEBUG_INFO", "KX_PACKET_LOCAL_PLAYER_SLOT", "KX_PACKET_SAVE_RESPONSE",
};

} // namespace

const char* KXPacketTypeName(unsigned type)
{
    return type < KX_PACKET_TYPE_COUNT ? kTypeNames[type] : "unknown packet type";
}

std::string KXPacketProcessingName(unsigned type)
{
    if (type < KX_PACKET_TYPE_COUNT)
        return kProcessingNames[type];
    return "Unrecognised KXPacketType : " + std::to_string(type);
}

bool KXTcpPayloadLengthAcceptable(uint32_t payloadLength)
{
    // Checks the payload alone, as a receiver does; the sender's limits below include the header.
    return payloadLength <= KX_TCP_MAX_PAYLOAD;
}

bool KXTcpPacketFits(size_t payloadLength)
{
    // 1420 - 6 leaves 1414 payload bytes, so what a sender may build is stricter than what a
    // receiver accepts.
    return payloadLength <= KX_TCP_MAX_PACKET - KX_NET_HEADER_SIZE;
}

bool KXRtpPacketFits(size_t payloadLength)
{
    // 1300 - 6 leaves 1294, the same as KX_INPUT_HISTORY_MAX_PAYLOAD.
    return payloadLength <= KX_RTP_MAX_PACKET - KX_NET_HEADER_SIZE;
}

bool KXReadNetHeader(ByteReader& reader, tKXNetHeader& header)
{
    // If the length cannot be read, header.type may already be set, so header counts only when the
    // result is true.
    return reader.u16(header.type) && reader.u32(header.length);
}

bool KXWriteNetHeader(ByteWriter& writer, const tKXNetHeader& header)
{
    return writer.u16(header.type) && writer.u32(header.length);
}

bool KXWritePacket(ByteWriter& writer, uint16_t type, KXPayload payload)
{
    // The header's length field has 32 bits; a larger size would be cut off by the cast. The TCP
    // and RTP limits are not checked here.
    if (payload.size() > UINT32_MAX)
        return false;
    const tKXNetHeader header{type, static_cast<uint32_t>(payload.size())};
    // If the payload does not fit, the header may already be in the writer, so its content must
    // not be sent after a false result.
    return KXWriteNetHeader(writer, header) && writer.bytes(payload.data(), payload.size());
}

bool tKXLibraryVersion::AtLeast(uint8_t x, uint8_t y, uint8_t z) const
{
    // The first differing part decides: 2.10.0 is at least 2.2.1 because 10 > 2, and the patch is
    // not looked at.
    if (major != x)
        return major > x;
    if (minor != y)
        return minor > y;
    return patch >= z;
}

std::string tKXLibraryVersion::ToString() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool KXPeerTakesInputHistory(const tKXLibraryVersion& peer)
{
    // A peer still at 0.0.0, before its ID packet, fails this and the other gates.
    return peer.AtLeast(2, 1, 1);
}

bool KXPeerTakesInputExtras(const tKXLibraryVersion& peer)
{
    // One patch above the history gate, so a 2.1.1 peer gets history packets whose inputs have no
    // index.
    return peer.AtLeast(2, 1, 2);
}

bool KXPeerTakesLocalPlayerSlot(const tKXLibraryVersion& peer)
{
    return peer.AtLeast(2, 2, 0);
}

bool KXPeerReportsMaxPlayers(const tKXLibraryVersion& peer)
{
    return peer.AtLeast(2, 2, 1);
}

void KXLogShortPayload(unsigned type, size_t have, size_t need)
{
    KXLogLine(LOG_LEVEL_WARNING, "%s payload of %zu bytes is too short for its record (%zu bytes), dropped",
              KXPacketTypeName(type), have, need);
}
