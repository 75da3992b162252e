/*
 * Writes the layer's own RTCP compound and checks received ones. Writing emits a report without
 * blocks and then one SDES chunk. Parsing walks the datagram packet by packet, gives each body its
 * own bounded reader, and gathers the reporter, CNAMEs and BYE sources into the output record. The
 * first fault ends the walk with its code, and what was gathered before it stays in the record, so
 * the contents count only with RTCP_OK.
 */
#include "engine/rtp/RTCPPacket.h"

#include <algorithm>

namespace kxrtp {

namespace {

constexpr uint8_t kVersionBits = 2 << 6;
constexpr size_t kReportBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;

// The common first word of every RTCP packet; length counts 32-bit words less one.
bool writeCommonHeader(ByteWriter& writer, uint8_t count, uint8_t type, size_t totalBytes)
{
    // totalBytes must be a multiple of 4 and includes this header: an 8-byte RR gets length 8 / 4
    // - 1 = 1. The mask keeps the count out of the padding and version bits.
    return writer.u8(static_cast<uint8_t>(kVersionBits | (count & 0x1F))) && writer.u8(type) &&
           writer.be16(static_cast<uint16_t>(totalBytes / 4 - 1));
}

// The reader is taken by value, so the caller's position does not move.
eRTCPCheck parseSdes(ByteReader body, unsigned chunks, tRTCPCompound& out)
{
    for (unsigned c = 0; c < chunks; ++c) {
        uint32_t ssrc = 0;
        if (!body.be32(ssrc))
            return RTCP_BAD_SDES;
        // The SSRC has just been read, so its 4 bytes are taken back: the chunk's alignment is
        // measured from its start.
        const size_t chunkStart = body.position() - 4;
        for (;;) {
            uint8_t type = 0;
            if (!body.u8(type))
                return RTCP_BAD_SDES;
            if (type == RTCP_SDES_END)
                break;
            uint8_t length = 0;
            const uint8_t* text = nullptr;
            if (!body.u8(length) || !body.view(text, length))
                return RTCP_BAD_SDES;
            // Items of other types have been read past by their length and leave no trace.
            if (type == RTCP_SDES_CNAME)
                out.names.push_back({ssrc, std::string_view(reinterpret_cast<const char*>(text), length)});
        }
        // The end item is followed by null octets up to the next 32-bit boundary.
        const size_t used = body.position() - chunkStart;
        // The outer modulo turns a full 4 into 0: 12 bytes used skip none, 13 skip 3.
        if (!body.skip((4 - used % 4) % 4))
            return RTCP_BAD_SDES;
    }
    return RTCP_OK;
}

} // namespace

// Writing stops at the first failed field, so after false the writer may hold part of a compound.
bool RTCPWriteCompound(ByteWriter& writer, const tRTCPOwnReport& report)
{
    if (report.isSender) {
        if (!writeCommonHeader(writer, 0, RTCP_SR, 8 + kSenderInfoSize) || !writer.be32(report.ssrc) ||
            !writer.be32(static_cast<uint32_t>(report.ntpTime >> 32)) ||
            !writer.be32(static_cast<uint32_t>(report.ntpTime)) || !writer.be32(report.rtpTimestamp) ||
            !writer.be32(report.packetCount) || !writer.be32(report.octetCount))
            return false;
    } else if (!writeCommonHeader(writer, 0, RTCP_RR, 8) || !writer.be32(report.ssrc)) {
        return false;
    }

    // The cut also keeps the size within the one-byte item length.
    const std::string_view cname = report.cname.substr(0, RTCP_MAX_SDES_TEXT);
    // SSRC, CNAME item, end item, then nulls to the next word.
    const size_t chunk = (4 + 2 + cname.size() + 1 + 3) / 4 * 4;
    // The padding supplies the end item too, so it is 1 to 4 bytes and never 0: a 5-byte CNAME
    // gives chunk 12 and padding 1, a 6-byte one chunk 16 and padding 4.
    const size_t padding = chunk - (4 + 2 + cname.size());
    return writeCommonHeader(writer, 1, RTCP_SDES, 4 + chunk) && writer.be32(report.ssrc) &&
           writer.u8(RTCP_SDES_CNAME) && writer.u8(static_cast<uint8_t>(cname.size())) &&
           writer.bytes(cname.data(), cname.size()) && writer.zeros(padding);
}

const char* RTCPCheckText(eRTCPCheck check)
{
    switch (check) {
    case RTCP_OK:
        return "valid";
    case RTCP_TOO_SHORT:
        return "too short for an RTCP report";
    case RTCP_BAD_VERSION:
        return "not RTP version 2";
    case RTCP_FIRST_NOT_REPORT:
        return "compound does not start with a report";
    case RTCP_LENGTH_PAST_END:
        return "packet length past the end";
    case RTCP_BAD_PADDING:
        return "invalid padding";
    case RTCP_BAD_REPORT:
        return "report blocks past the packet";
    case RTCP_BAD_SDES:
        return "malformed source description";
    case RTCP_BAD_BYE:
        return "malformed goodbye";
    }
    return "unknown";
}

eRTCPCheck RTCPParseCompound(std::span<const uint8_t> datagram, tRTCPCompound& out)
{
    out = tRTCPCompound{};
    if (datagram.size() < 8)
        return RTCP_TOO_SHORT;
    ByteReader reader(datagram.data(), datagram.size());
    while (!reader.atEnd()) {
        uint8_t first = 0;
        uint8_t type = 0;
        uint16_t words = 0;
        if (!reader.u8(first) || !reader.u8(type) || !reader.be16(words))
            return RTCP_LENGTH_PAST_END;
        if ((first >> 6) != 2)
            return RTCP_BAD_VERSION;
        // The packet count is raised only further down, so 0 here means the first packet.
        if (out.packets == 0 && type != RTCP_SR && type != RTCP_RR)
            return RTCP_FIRST_NOT_REPORT;
        const size_t bodyLength = size_t(words) * 4;
        if (bodyLength > reader.remaining())
            return RTCP_LENGTH_PAST_END;
        // This moves the outer reader past the body, so atEnd below tells whether another packet
        // follows.
        ByteReader body = reader.sub(bodyLength);
        size_t usable = bodyLength;
        if (first & 0x20) {
            // Only the last packet of a compound may be padded.
            if (!reader.atEnd() || bodyLength == 0)
                return RTCP_BAD_PADDING;
            const uint8_t padCount = body.data()[bodyLength - 1];
            if (padCount == 0 || padCount > bodyLength)
                return RTCP_BAD_PADDING;
            usable -= padCount;
            // The reader is rebuilt so that SDES and BYE parsing cannot run into the padding: a
            // 12-byte body ending in 4 leaves 8 usable bytes.
            body = ByteReader(body.data(), usable);
        }
        const unsigned count = first & 0x1F;
        ++out.packets;

        switch (type) {
        case RTCP_SR:
        case RTCP_RR: {
            uint32_t ssrc = 0;
            const size_t fixed = 4 + (type == RTCP_SR ? kSenderInfoSize : 0);
            // The fixed part is tested first so that the subtraction cannot wrap. An RR with two
            // blocks needs 4 + 2 * 24 = 52 bytes; bytes beyond the blocks are accepted and the
            // blocks themselves are not read.
            if (usable < fixed || usable - fixed < count * kReportBlockSize || !body.be32(ssrc))
                return RTCP_BAD_REPORT;
            // Later reports in the same compound are checked but do not replace the reporter.
            if (out.packets == 1) {
                out.reporterSsrc = ssrc;
                out.senderReport = type == RTCP_SR;
            }
            break;
        }
        case RTCP_SDES: {
            const eRTCPCheck sdes = parseSdes(body, count, out);
            if (sdes != RTCP_OK)
                return sdes;
            break;
        }
        case RTCP_BYE:
            // A count of 0 is valid and adds nothing; a reason text after the sources is left
            // unread.
            for (unsigned i = 0; i < count; ++i) {
                uint32_t ssrc = 0;
                if (!body.be32(ssrc))
                    return RTCP_BAD_BYE;
                out.byes.push_back(ssrc);
            }
            break;
        default:
            // APP and types this layer does not know are skipped whole.
            break;
        }
    }
    return RTCP_OK;
}

} // namespace kxrtp
