// The TCP receive framing on an arbitrary byte stream cut into arbitrary reads, as a peer
// (or the network's segmentation) can deliver it.
#include "engine/KXReceiveFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the read sizes, so short and long reads both happen.
    if (size == 0)
        return 0;
    const uint8_t pattern = data[0];
    ByteReader stream(data + 1, size - 1);

    CKXReceiveFramer framer;
    unsigned step = 0;
    while (!stream.atEnd()) {
        size_t wanted = 0;
        uint8_t* into = framer.NextBuffer(wanted);
        if (wanted == 0 || !into)
            __builtin_trap();
        const size_t readSize = 1 + ((pattern >> (step++ % 8)) & 1 ? 0 : (pattern * step) % 1500);
        const size_t n = std::min({wanted, readSize, stream.remaining()});
        const uint8_t* bytes = nullptr;
        stream.view(bytes, n);
        std::memcpy(into, bytes, n);
        switch (framer.Received(n)) {
        case CKXReceiveFramer::FRAME_COMPLETE:
            if (framer.Payload().size() != framer.Header().length || framer.Header().length > KX_TCP_MAX_PAYLOAD)
                __builtin_trap();
            framer.Reset();
            break;
        case CKXReceiveFramer::FRAME_BAD_LENGTH:
        case CKXReceiveFramer::FRAME_NO_MEMORY:
            // The connection ends; a new one starts from a clean state.
            framer.FreePayloadBlock();
            break;
        case CKXReceiveFramer::FRAME_INCOMPLETE:
            break;
        }
    }
    return 0;
}
