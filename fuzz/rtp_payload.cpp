// The RTP session's check of a received payload: the engine packet header, the type and
// length checks and each type's record, as a datagram from the accepted address (which
// UDP lets anyone forge) can carry them.
#include "engine/RTPPayload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tKXRTPPayload received;
    if (!KXReadRTPPayload(std::span<const uint8_t>(data, size), received))
        return 0;
    // What the handlers get lies inside what arrived.
    const uint8_t* end = data + size;
    if (received.payload.size() != received.header.length ||
        (received.payload.size() && (received.payload.data() < data || received.payload.data() + received.payload.size() > end)))
        __builtin_trap();
    if (received.header.type == KX_PACKET_VIDEO || received.header.type == KX_PACKET_AUDIO) {
        if (received.avData.size() + received.avHeader.WireSize() != received.payload.size())
            __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint8_t byte : received.avData)
            sum = sum + byte;
    }
    return 0;
}
