/*
 * Turns the bytes of one datagram into a checked header, a payload cut to the announced length
 * and, for some types, decoded fields. The header is checked first, then the length against what
 * arrived, and last the record of the given type. Audio and video also go through readAV, which
 * splits the AV header from the coded bytes.
 */
#include "engine/RTPPayload.h"

#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "log/KXLog.h"

#include <algorithm>
#include <cstdint>

namespace {

// The AV header with its optional packet count, counted with the 6-byte engine header.
constexpr size_t kSmallestAVPacket = KX_NET_HEADER_SIZE + 6;
constexpr size_t kSmallestCountedAVPacket = KX_NET_HEADER_SIZE + 8;
// An input packet holds at least its contents mask.
constexpr size_t kSmallestInputPayload = 2;

// Checks the size in two steps, as the AV header's length depends on its own flags. With a 6-byte
// engine header, 6 payload bytes (12 in all) are enough without a packet count; with the count
// flag set, 14 are needed and the same packet is refused.
bool readAV(tKXRTPPayload& out)
{
    const size_t packetSize = KX_NET_HEADER_SIZE + out.payload.size();
    if (packetSize < kSmallestAVPacket) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet too small for AV Header Type (%d), Size (%d)",
                  out.header.type, static_cast<int>(packetSize));
        return false;
    }
    ByteReader flagsReader(out.payload.data(), out.payload.size());
    uint16_t flags = 0;
    // The flags sit after the first 4 bytes of the AV header; the size test above guarantees they
    // are there.
    flagsReader.skip(4);
    flagsReader.u16(flags);
    if ((flags & KX_AV_FLAG_PACKET_COUNT) && packetSize < kSmallestCountedAVPacket) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet too small for AV Header Type (%d), Size (%d/%d)",
                  out.header.type, static_cast<int>(packetSize), static_cast<int>(kSmallestCountedAVPacket));
        return false;
    }
    tKXPacketAVdata av;
    if (!KXReadPacketAVdata(out.payload, av, out.header.type))
        return false;
    out.avHeader = av.header;
    out.avData = av.data;
    return true;
}

} // namespace

bool KXReadRTPPayload(std::span<const uint8_t> rtpPayload, tKXRTPPayload& out)
{
    out = tKXRTPPayload{};
    if (rtpPayload.size() <= 5) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet too small for KXNetHeader");
        return false;
    }
    ByteReader reader(rtpPayload.data(), rtpPayload.size());
    if (!KXReadNetHeader(reader, out.header)) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet too small for KXNetHeader");
        return false;
    }
    if (out.header.type > 255) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet with invalid packet type (%d)", out.header.type);
        return false;
    }
    // Cannot wrap below zero, since shorter datagrams were refused above.
    const size_t available = rtpPayload.size() - KX_NET_HEADER_SIZE;
    // A 20-byte datagram leaves 14 bytes: a length of 15 is refused, while 10 passes and the last
    // 4 bytes are left out of the payload.
    if (out.header.length > available) {
        KXLogLine(LOG_LEVEL_WARNING, "Received RTP packet too small for the reported data (%d+%d<%d)",
                  static_cast<int>(KX_NET_HEADER_SIZE), static_cast<int>(std::min<uint64_t>(out.header.length, INT32_MAX)),
                  static_cast<int>(rtpPayload.size()));
        return false;
    }
    out.payload = rtpPayload.subspan(KX_NET_HEADER_SIZE, out.header.length);

    // Each type must hold its whole record, so that no handler reads past what arrived.
    switch (out.header.type) {
    case KX_PACKET_VIDEO:
    case KX_PACKET_AUDIO:
        return readAV(out);
    case KX_PACKET_HELLO_RTP:
        return KXReadPacketHelloRTP(out.payload, out.hello);
    // Decoded only to prove that the record is whole; the result is dropped and the handler gets
    // the raw payload. Frame reports and input histories are treated the same way.
    case KX_PACKET_DATA_DISPLAY_UPDATE: {
        tKXPacketDataDisplayUpdate update;
        return KXReadPacketDataDisplayUpdate(out.payload, update);
    }
    case KX_PACKET_FRAME_DEBUG_INFO:
        if (!CKXFrameDebugReader(out.payload).Valid()) {
            KXLogShortPayload(out.header.type, out.payload.size(), 2);
            return false;
        }
        return true;
    case KX_PACKET_FRAME_REPORT: {
        _tKXPacketFrameReport report;
        return KXReadPacketFrameReport(out.payload, report);
    }
    case KX_PACKET_INPUT:
        if (out.payload.size() < kSmallestInputPayload) {
            KXLogShortPayload(out.header.type, out.payload.size(), kSmallestInputPayload);
            return false;
        }
        return true;
    case KX_PACKET_INPUT_HISTORY: {
        tKXPacketInputHistory history;
        return KXReadPacketInputHistory(out.payload, history);
    }
    default:
        return true;
    }
}
