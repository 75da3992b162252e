// The fixed RTP header of RFC 3550 section 5.1: validation of received datagrams and
// composition of the 12-byte header the layer sends (no CSRCs, no extension, no padding).
//
// RTP fields are big-endian (network order), unlike the engine's own packets.
#pragma once

#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kxrtp {

inline constexpr size_t RTP_FIXED_HEADER_SIZE = 12;
inline constexpr uint8_t RTP_VERSION = 2;
inline constexpr uint8_t RTP_MAX_PAYLOAD_TYPE = 127;

// Payload types 72 to 76 with the marker set read as the RTCP packet types SR to APP, so
// they are not sent and such packets are refused (RFC 3550 section 5.1, RFC 3551).
bool RTPPayloadTypeSendable(uint8_t payloadType);

struct tRTPHeader {
    bool padding = false;
    bool extension = false;
    uint8_t csrcCount = 0;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

enum eRTPHeaderCheck {
    RTP_HEADER_OK,
    RTP_HEADER_TOO_SHORT,      // under 12 bytes
    RTP_HEADER_BAD_VERSION,    // not version 2
    RTP_HEADER_RTCP_TYPE,      // marker and payload type spell an RTCP packet type (200..204)
    RTP_HEADER_CSRC_PAST_END,  // the CSRC list runs past the datagram
    RTP_HEADER_EXTENSION_PAST_END,
    RTP_HEADER_BAD_PADDING,    // a padding count of 0 or one that eats into the header
};

const char* RTPHeaderCheckText(eRTPHeaderCheck check);

// A valid datagram as read: its header and the payload between the header (with CSRCs
// and extension) and the padding. The payload is a view into the datagram.
struct tRTPPacketView {
    tRTPHeader header;
    size_t headerLength = 0;
    std::span<const uint8_t> payload;
};

eRTPHeaderCheck RTPParsePacket(std::span<const uint8_t> datagram, tRTPPacketView& out);

// The 12-byte header; the CSRC count, padding and extension of the record are ignored.
bool RTPWriteHeader(ByteWriter& writer, const tRTPHeader& header);

} // namespace kxrtp
