/*
 * Reads and writes the RTP header in network byte order. Parsing runs front to back, through the
 * fixed 12 bytes, the CSRC list and the extension, and then takes the padding off the end; what
 * lies between is the payload. Each step relies on the bounds checked by the one before, so the
 * order matters.
 */
#include "engine/rtp/RTPHeader.h"

namespace kxrtp {

namespace {
// RTCP packet types (SR 200 to APP 204) read as the second header byte of an RTP packet
// would be marker 1 with payload types 72 to 76; RFC 3550 keeps those apart so that a
// misdirected RTCP packet is not taken for media.
constexpr uint8_t kFirstRTCPType = 200;
constexpr uint8_t kLastRTCPType = 204;
} // namespace

bool RTPPayloadTypeSendable(uint8_t payloadType)
{
    // Masking off the marker bit turns 200 and 204 into 72 and 76, the ends of the refused range.
    return payloadType <= RTP_MAX_PAYLOAD_TYPE && (payloadType < (kFirstRTCPType & 0x7F) || payloadType > (kLastRTCPType & 0x7F));
}

const char* RTPHeaderCheckText(eRTPHeaderCheck check)
{
    switch (check) {
    case RTP_HEADER_OK:
        return "valid";
    case RTP_HEADER_TOO_SHORT:
        return "shorter than the RTP header";
    case RTP_HEADER_BAD_VERSION:
        return "not RTP version 2";
    case RTP_HEADER_RTCP_TYPE:
        return "an RTCP packet type on the RTP port";
    case RTP_HEADER_CSRC_PAST_END:
        return "CSRC list past the end";
    case RTP_HEADER_EXTENSION_PAST_END:
        return "header extension past the end";
    case RTP_HEADER_BAD_PADDING:
        return "invalid padding";
    }
    return "unknown";
}

eRTPHeaderCheck RTPParsePacket(std::span<const uint8_t> datagram, tRTPPacketView& out)
{
    out = tRTPPacketView{};
    ByteReader reader(datagram.data(), datagram.size());
    uint8_t first = 0;
    uint8_t second = 0;
    tRTPHeader& h = out.header;
    // These fields are stored before the later checks run, so the record can be partly filled
    // after a failure and counts only with RTP_HEADER_OK.
    if (!reader.u8(first) || !reader.u8(second) || !reader.be16(h.sequenceNumber) || !reader.be32(h.timestamp) ||
        !reader.be32(h.ssrc))
        return RTP_HEADER_TOO_SHORT;
    if ((first >> 6) != RTP_VERSION)
        return RTP_HEADER_BAD_VERSION;
    // The whole byte is compared, marker included: payload type 72 is refused with the marker
    // (200) but accepted without it (72).
    if (second >= kFirstRTCPType && second <= kLastRTCPType)
        return RTP_HEADER_RTCP_TYPE;
    h.padding = first & 0x20;
    h.extension = first & 0x10;
    h.csrcCount = first & 0x0F;
    h.marker = second & 0x80;
    h.payloadType = second & 0x7F;

    // CSRC entries are stepped over, not kept; only their count is reported.
    if (!reader.skip(size_t(h.csrcCount) * 4))
        return RTP_HEADER_CSRC_PAST_END;
    if (h.extension) {
        uint16_t profile = 0;
        uint16_t words = 0;
        // The word count excludes the extension's own 4-byte header, so 0 is valid.
        if (!reader.be16(profile) || !reader.be16(words) || !reader.skip(size_t(words) * 4))
            return RTP_HEADER_EXTENSION_PAST_END;
    }
    // Two CSRCs and a one-word extension give 12 + 8 + 4 + 4 = 28.
    out.headerLength = reader.position();

    size_t payloadLength = reader.remaining();
    if (h.padding) {
        // The last byte counts the padding bytes, itself included.
        const uint8_t padCount = datagram.empty() ? 0 : datagram.back();
        // Comparing with the payload, not the datagram, keeps padding out of the header. A count
        // equal to the payload length is valid and leaves an empty payload.
        if (padCount == 0 || padCount > payloadLength)
            return RTP_HEADER_BAD_PADDING;
        payloadLength -= padCount;
    }
    out.payload = datagram.subspan(out.headerLength, payloadLength);
    return RTP_HEADER_OK;
}

bool RTPWriteHeader(ByteWriter& writer, const tRTPHeader& header)
{
    const uint8_t first = RTP_VERSION << 6;
    // The mask keeps a payload type above 127 from setting the marker bit.
    const uint8_t second = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    return writer.u8(first) && writer.u8(second) && writer.be16(header.sequenceNumber) &&
           writer.be32(header.timestamp) && writer.be32(header.ssrc);
}

} // namespace kxrtp
