// RTCP compound packets (RFC 3550 section 6): the report the layer sends (a sender or
// receiver report followed by a source description with the CNAME) and the validation
// of received compounds.
#pragma once

#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kxrtp {

enum eRTCPPacketType : uint8_t {
    RTCP_SR = 200,
    RTCP_RR = 201,
    RTCP_SDES = 202,
    RTCP_BYE = 203,
    RTCP_APP = 204,
};
inline constexpr uint8_t RTCP_SDES_END = 0;
inline constexpr uint8_t RTCP_SDES_CNAME = 1;
inline constexpr size_t RTCP_MAX_SDES_TEXT = 255;

// What the layer reports about itself. The sender fields count only when isSender is set.
struct tRTCPOwnReport {
    uint32_t ssrc = 0;
    bool isSender = false;
    uint64_t ntpTime = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0; // payload octets, headers not included
    std::string_view cname;  // cut to 255 bytes
};

// SR or RR (without report blocks), then SDES with one chunk holding the CNAME.
bool RTCPWriteCompound(ByteWriter& writer, const tRTCPOwnReport& report);

enum eRTCPCheck {
    RTCP_OK,
    RTCP_TOO_SHORT,          // under one 8-byte report
    RTCP_BAD_VERSION,
    RTCP_FIRST_NOT_REPORT,   // a compound starts with SR or RR
    RTCP_LENGTH_PAST_END,    // a packet's length runs past the datagram
    RTCP_BAD_PADDING,        // padding outside the last packet, or a bad count
    RTCP_BAD_REPORT,         // an SR or RR whose report blocks do not fit its length
    RTCP_BAD_SDES,
    RTCP_BAD_BYE,
};

const char* RTCPCheckText(eRTCPCheck check);

struct tRTCPSourceName {
    uint32_t ssrc = 0;
    std::string_view cname; // a view into the datagram
};

// What a valid compound said that the layer uses.
struct tRTCPCompound {
    uint32_t reporterSsrc = 0;
    bool senderReport = false;
    unsigned packets = 0;
    std::vector<tRTCPSourceName> names;
    std::vector<uint32_t> byes;
};

eRTCPCheck RTCPParseCompound(std::span<const uint8_t> datagram, tRTCPCompound& out);

} // namespace kxrtp
