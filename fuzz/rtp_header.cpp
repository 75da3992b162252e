// The RTP layer's checks of a received datagram: the RTP header (version, CSRC list,
// extension, padding) and, for the RTCP port, the compound packet walk.
#include "engine/rtp/RTCPPacket.h"
#include "engine/rtp/RTPHeader.h"
#include "engine/rtp/RTPSource.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> datagram(data, size);

    kxrtp::tRTPPacketView view;
    if (kxrtp::RTPParsePacket(datagram, view) == kxrtp::RTP_HEADER_OK) {
        // The payload lies inside the datagram, after the header.
        if (view.headerLength < kxrtp::RTP_FIXED_HEADER_SIZE || view.headerLength > size ||
            view.payload.size() > size - view.headerLength ||
            (view.payload.size() && view.payload.data() != data + view.headerLength))
            __builtin_trap();
        kxrtp::CRTPSource source(view.header.ssrc);
        source.Insert(std::make_unique<kxrtp::CRTPPacket>(datagram, view, 0, 0, 0), kxrtp::RTPTime{});
        std::unique_ptr<kxrtp::CRTPPacket> packet = source.TakeFirst();
        if (!packet || packet->GetPayloadLength() != view.payload.size() || packet->GetPacketLength() != size)
            __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint8_t byte : packet->GetPayload())
            sum = sum + byte;
    }

    kxrtp::tRTCPCompound compound;
    if (kxrtp::RTCPParseCompound(datagram, compound) == kxrtp::RTCP_OK) {
        for (const kxrtp::tRTCPSourceName& name : compound.names) {
            const auto* text = reinterpret_cast<const uint8_t*>(name.cname.data());
            if (name.cname.size() > 255 || (name.cname.size() && (text < data || text + name.cname.size() > data + size)))
                __builtin_trap();
        }
    }
    return 0;
}
