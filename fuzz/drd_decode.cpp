// The pixel-run decoder on arbitrary parameters and run data, as a server can send them.
// Input: byte 0 picks the pixel format, bytes 1 and 2 the frame's width and height (1..32),
// then the parameter text up to a newline, then packets, each a flags byte (bit 0 ends the
// frame after the packet, bit 2 marks a key frame), a length byte and that many bytes.
// Frames are sized exactly, so any access outside them shows under ASan.
#include "coder/DiffDesequencer.h"
#include "coder/DiffPacketDecoder.h"
#include "coder/DiffRLEparameters.h"
#include "coder/LastDataStore.h"
#include "coder/VideoBuffer.h"
#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader r(data, size);
    uint8_t pick = 0, w = 0, h = 0;
    if (!r.u8(pick) || !r.u8(w) || !r.u8(h))
        return 0;
    static const int kFormats[] = {1, 2, 4, 5};
    const int format = kFormats[pick % 4];
    const int width = 1 + w % 32;
    const int height = 1 + h % 32;
    const auto* text = reinterpret_cast<const char*>(data + r.position());
    const void* newline = std::memchr(text, '\n', r.remaining());
    const size_t textLength = newline ? static_cast<const char*>(newline) - text : r.remaining();
    r.skip(textLength);
    r.skip(1);

    CDiffRLEparameters params;
    if (!params.ReadParameters(std::string_view(text, textLength)))
        return 0;
    params.ComputeLinearOffsets(width);
    std::unique_ptr<CDiffDesequencer> desequencer = CDiffDesequencer::Create(params, format);
    Check(desequencer != nullptr);
    CDiffPacketDecoder packets(*desequencer);
    CVideoBufferInfo info;
    info.width = info.fullWidth = width;
    info.height = info.fullHeight = height;
    info.format = info.dataFormat = format;
    CVideoBuffer output;
    CLastDataStore store;
    Check(output.Create(&info, 0) && store.Setup(params.highestReference, info));
    const size_t pixels = output.GetLength() / desequencer->FramePixelBytes();

    bool keySeen = false;
    while (!r.atEnd()) {
        uint8_t flags = 0, length = 0;
        r.u8(flags);
        r.u8(length);
        const uint8_t* bytes = nullptr;
        if (!r.view(bytes, length))
            break;
        // An exact copy, so a read past the packet shows too.
        std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
        if (length)
            std::memcpy(packet.get(), bytes, length);
        if ((flags & 4) && !keySeen) {
            store.Clear();
            keySeen = true;
        }
        if (!packets.InFrame())
            packets.StartFrame({output.GetData(), store.GetDataPointers(), store.GetCount(), pixels});
        const int result = packets.Decode(packet.get(), length);
        Check(result >= KX_DESEQ_MORE_DATA && result <= KX_DESEQ_ERROR);
        Check(packets.WritePixel() <= pixels);
        Check(packets.CarryLength() <= CDiffPacketDecoder::kCarryBytes);
        if (flags & 1) {
            packets.EndFrame();
            store.StoreLastData(output);
            keySeen = false;
        }
    }
    std::vector<std::string> lines;
    desequencer->GetStatistics(lines);
    return 0;
}
