// The block containers the "LZD" and "ZSD" stages gather: "LZ" or "Zs", the compressed
// and decompressed lengths (little-endian 32 bits), then one LZ4 block or one Zstandard
// frame made by the real library.
//
// Test and server side only: the client never encodes. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CBlockContainerEncoder {
public:
    // Empty on a library failure.
    static std::vector<uint8_t> LZ4(std::span<const uint8_t> data);
    static std::vector<uint8_t> Zstandard(std::span<const uint8_t> data, int level = 3);
    // A container around bytes given as they are, for malformed cases: the sizes are
    // written as given, whatever follows.
    static std::vector<uint8_t> Raw(char magic0, char magic1, uint32_t csize, uint32_t dsize,
                                    std::span<const uint8_t> body);
};

// Splits bytes into `parts` inputs of nearly equal size (the last ones shorter by at most
// one byte); parts above the length give one-byte inputs.
std::vector<std::vector<uint8_t>> KXSplitInto(std::span<const uint8_t> data, size_t parts);
// Splits bytes into inputs of at most maxBytes each, as a server fills its packets.
std::vector<std::vector<uint8_t>> KXSplitEvery(std::span<const uint8_t> data, size_t maxBytes);
