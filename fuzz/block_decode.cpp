// The block decompression stages on arbitrary inputs, as a server can send them. Input:
// byte 0 picks LZ4, Zstandard or the raw deflate stream (pick % 3) and, with bit 2, a
// coded-bytes output instead of a picture; byte 1 picks the picture's size; then inputs,
// each a flags byte (bit 0 the frame's last piece, bit 1 ends the frame after it), a length
// byte and that many bytes. The inputs go to the stage's core directly, then through a
// real decoder. Every input is copied into a block of exactly its size, so a read past it
// shows under ASan.
#include "coder/BlockGatherer.h"
#include "coder/DecodeLimit.h"
#include "coder/Decoder.h"
#include "coder/InflateStream.h"
#include "coder/VideoBuffer.h"
#include "osa/ByteReader.h"

#include <lz4.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct tInput {
    uint8_t flags;
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t length;
};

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

void ThroughCore(int kind, size_t limit, const std::vector<tInput>& inputs)
{
    CBlockGatherer gatherer(kind == 0 ? 'L' : 'Z', kind == 0 ? 'Z' : 's', "fuzz", limit);
    CInflateStream inflater;
    std::vector<uint8_t> room(limit);
    size_t produced = 0;
    for (const tInput& input : inputs) {
        if (kind < 2) {
            if (gatherer.Add(input.bytes.get(), input.length) == KX_BLOCK_READY) {
                Check(gatherer.DecompressedSize() <= limit);
                Decode(gatherer, kind == 0);
                gatherer.Discard();
            }
            continue;
        }
        const uint8_t* in = input.bytes.get();
        size_t inLeft = input.length;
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
}

void ThroughDecoder(int kind, bool coded, int width, int height, const std::vector<tInput>& inputs)
{
    static const char* const kStages[] = {"LZD", "ZSD", "ZD"};
    const std::string method = "[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][" +
                               kStages[kind] + (coded ? ":3]" : ":1]");
    CDecoder coder;
    Check(coder.Setup(method.c_str()));
    CVideoBufferInfo declared;
    declared.fullWidth = width;
    declared.fullHeight = height;
    const size_t limit = KXDecodedSizeLimit(&declared);
    for (const tInput& input : inputs) {
        CVideoBuffer packet;
        Check(packet.OverwriteFromData(input.bytes.get(), input.length, true));
        const eCoderResult result =
            coder.Code(0, &packet, (input.flags & 1) ? CODE_FLAG_LAST_PIECE : CODE_FLAG_NONE);
        Check(result == CR_READY || result == CR_MOREDATA || result == CR_CORRUPTION || result == CR_ERROR);
        const CDataBuffer* out = coder.GetOutput();
        Check(out && out->GetLength() <= out->GetCapacity());
        Check(out->GetLength() <= limit);
        if (input.flags & 2)
            coder.EndFrame();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader r(data, size);
    uint8_t pick = 0, sizePick = 0;
    if (!r.u8(pick) || !r.u8(sizePick))
        return 0;
    const int kind = pick % 3;
    const int width = 1 + sizePick % 64;
    const int height = 1 + sizePick / 64;
    std::vector<tInput> inputs;
    while (!r.atEnd()) {
        uint8_t flags = 0, length = 0;
        r.u8(flags);
        r.u8(length);
        const uint8_t* bytes = nullptr;
        if (!r.view(bytes, length))
            break;
        tInput input{flags, std::unique_ptr<uint8_t[]>(new uint8_t[length ? length : 1]), length};
        if (length)
            std::memcpy(input.bytes.get(), bytes, length);
        inputs.push_back(std::move(input));
    }
    CVideoBufferInfo declared;
    declared.fullWidth = width;
    declared.fullHeight = height;
    ThroughCore(kind, KXDecodedSizeLimit(&declared), inputs);
    ThroughDecoder(kind, (pick & 4) != 0, width, height, inputs);
    return 0;
}
