// Splits a fuzz input into packet records: a selector byte, a 16-bit little-endian length
// and that many payload bytes (cut to what is left and to the largest TCP payload).
#pragma once

#include "engine/KXPacket.h"

#include <cstddef>
#include <cstdint>

template <typename OnRecord> // void(uint8_t selector, const uint8_t* payload, size_t length)
void ForEachPacketRecord(const uint8_t* data, size_t size, OnRecord onRecord)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t selector = data[at];
        size_t length = at + 2 < size ? (data[at + 1] | data[at + 2] << 8) : 0;
        at += 3;
        if (at > size)
            break;
        if (length > size - at)
            length = size - at;
        if (length > KX_TCP_MAX_PAYLOAD)
            length = KX_TCP_MAX_PAYLOAD;
        onRecord(selector, data + at, length);
        at += length;
    }
}
