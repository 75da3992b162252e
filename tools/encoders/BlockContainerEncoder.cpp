/*
 * Packs bytes into compressed containers and cuts byte runs into pieces for feeding a decoder bit
 * by bit. Both compressors write straight into the output behind a ten-byte gap, and the header
 * goes into that gap once the compressed length is known. The splitters copy their input in order,
 * so joining the pieces gives it back.
 */
#include "encoders/BlockContainerEncoder.h"

#include "osa/ByteReader.h"

#include <lz4.h>
#include <zstd.h>

#include <algorithm>

// The body's real size is never compared with csize or dsize, so a test can make the header
// disagree with what follows.
std::vector<uint8_t> CBlockContainerEncoder::Raw(char magic0, char magic1, uint32_t csize, uint32_t dsize,
                                                 std::span<const uint8_t> body)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(static_cast<uint8_t>(magic0));
    w.u8(static_cast<uint8_t>(magic1));
    w.u32(csize);
    w.u32(dsize);
    w.bytes(body.data(), body.size());
    return out;
}

std::vector<uint8_t> CBlockContainerEncoder::LZ4(std::span<const uint8_t> data)
{
    // Checked before the size is narrowed to int for the LZ4 calls.
    if (data.size() > LZ4_MAX_INPUT_SIZE)
        return {};
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    // Two magic bytes and two 32-bit lengths make the 10 bytes in front of the block.
    std::vector<uint8_t> out(10 + static_cast<size_t>(bound));
    const int csize = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                           reinterpret_cast<char*>(out.data() + 10), static_cast<int>(data.size()), bound);
    if (csize <= 0 && !data.empty())
        return {};
    out.resize(10 + static_cast<size_t>(csize));
    ByteWriter header(out.data(), 10);
    header.u8('L');
    header.u8('Z');
    header.u32(static_cast<uint32_t>(csize));
    header.u32(static_cast<uint32_t>(data.size()));
    return out;
}

std::vector<uint8_t> CBlockContainerEncoder::Zstandard(std::span<const uint8_t> data, int level)
{
    const size_t bound = ZSTD_compressBound(data.size());
    std::vector<uint8_t> out(10 + bound);
    const size_t csize = ZSTD_compress(out.data() + 10, bound, data.data(), data.size(), level);
    // Zstandard returns errors through the same size_t as the length, so this test has to come
    // before csize sizes the vector.
    if (ZSTD_isError(csize))
        return {};
    out.resize(10 + csize);
    ByteWriter header(out.data(), 10);
    header.u8('Z');
    header.u8('s');
    header.u32(static_cast<uint32_t>(csize));
    header.u32(static_cast<uint32_t>(data.size()));
    return out;
}

std::vector<std::vector<uint8_t>> KXSplitInto(std::span<const uint8_t> data, size_t parts)
{
    std::vector<std::vector<uint8_t>> out;
    if (parts == 0)
        return out;
    // At least one byte a piece where there is data: 5 bytes in 8 parts give 5 pieces. Empty data
    // gives one empty piece.
    parts = std::min(parts, std::max<size_t>(data.size(), 1));
    size_t at = 0;
    for (size_t i = 0; i < parts; ++i) {
        // Dividing what is left by the pieces left spreads the remainder: 10 bytes in 3 parts give
        // 3, 3 and 4.
        const size_t n = (data.size() - at) / (parts - i);
        out.emplace_back(data.begin() + at, data.begin() + at + n);
        at += n;
    }
    return out;
}

std::vector<std::vector<uint8_t>> KXSplitEvery(std::span<const uint8_t> data, size_t maxBytes)
{
    std::vector<std::vector<uint8_t>> out;
    if (maxBytes == 0)
        return out;
    // 10 bytes at 4 a piece give 4, 4 and 2.
    for (size_t at = 0; at < data.size(); at += maxBytes)
        out.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + maxBytes));
    // Empty data still yields one empty piece, while a maxBytes of 0 yields none.
    if (out.empty())
        out.emplace_back();
    return out;
}
