// The block decompression cores on arbitrary inputs, as a server can send them. Input:
// byte 0 picks LZ4, Zstandard or the raw deflate stream and byte 1 the decompressed-size
// limit, then inputs, each a length byte and that many bytes. Every input is copied into
// a block of exactly its size, so a read past it shows under ASan.
#include "coder/BlockGatherer.h"
#include "coder/InflateStream.h"
#include "osa/ByteReader.h"

#include <lz4.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Decode(const CBlockGatherer& g, bool lz4)
{
    std::vector<uint8_t> out(g.DecompressedSize());
    if (lz4) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(g.CompressedData()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(g.CompressedSize()),
                                          static_cast<int>(out.size()));
        Check(n < 0 || static_cast<size_t>(n) <= out.size());
    } else {
        const size_t n = ZSTD_decompress(out.data(), out.size(), g.CompressedData(), g.CompressedSize());
        Check(ZSTD_isError(n) || n <= out.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader r(data, size);
    uint8_t pick = 0, limitPick = 0;
    if (!r.u8(pick) || !r.u8(limitPick))
        return 0;
    const size_t limit = size_t{64} << (limitPick % 12);
    const int kind = pick % 3;
    CBlockGatherer gatherer(kind == 0 ? 'L' : 'Z', kind == 0 ? 'Z' : 's', "fuzz", limit);
    CInflateStream inflater;
    std::vector<uint8_t> room(limit);
    size_t produced = 0;
    while (!r.atEnd()) {
        uint8_t length = 0;
        r.u8(length);
        const uint8_t* bytes = nullptr;
        if (!r.view(bytes, length))
            break;
        std::unique_ptr<uint8_t[]> input(new uint8_t[length ? length : 1]);
        if (length)
            std::memcpy(input.get(), bytes, length);
        if (kind < 2) {
            const int result = gatherer.Add(input.get(), length);
            if (result == KX_BLOCK_READY) {
                Check(gatherer.DecompressedSize() <= limit);
                Decode(gatherer, kind == 0);
                gatherer.Discard();
            }
            continue;
        }
        const uint8_t* in = input.get();
        size_t inLeft = length;
        for (int calls = 0; inLeft && produced < room.size(); ++calls) {
            Check(calls < 100000);
            uint8_t* out = room.data() + produced;
            size_t outLeft = room.size() - produced;
            const int result = inflater.Inflate(in, inLeft, out, outLeft);
            produced = static_cast<size_t>(out - room.data());
            if (result != KX_INFLATE_OK)
                break;
        }
    }
    return 0;
}
