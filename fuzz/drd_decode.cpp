// The pixel-run decoder on arbitrary parameters and run data, as a server can send them.
// Input: byte 0 picks the pixel format, bytes 1 and 2 the frame's width and height (1..32),
// then the parameter text up to a newline, then packets, each a flags byte (bit 0 ends the
// frame after the packet, bit 1 marks the frame's last piece, bit 2 a key frame), a length
// byte and that many bytes. The packets go to the decoder's core directly, then through a
// real decoder set up from the method string. Frames are sized exactly, so any access
// outside them shows under ASan.
#include "coder/Decoder.h"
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
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct tPacket {
    uint8_t flags;
    std::unique_ptr<uint8_t[]> bytes; // exactly its length, so a read past it shows too
    uint8_t length;
};

void ThroughDecoder(int format, int width, int height, std::string_view params, const std::vector<tPacket>& packets)
{
    const std::string method = "[I:[" + std::to_string(width) + "," + std::to_string(height) + "," +
                               std::to_string(format) + ",3]][DRD:" + std::string(params) + "]";
    CDecoder coder;
    if (!coder.Setup(method.c_str()))
        return;
    for (const tPacket& p : packets) {
        CVideoBuffer packet;
        Check(packet.OverwriteFromData(p.bytes.get(), p.length, true));
        uint32_t flags = 0;
        if (p.flags & 2)
            flags |= CODE_FLAG_LAST_PIECE;
        if (p.flags & 4)
            flags |= CODE_FLAG_KEY_FRAME;
        const eCoderResult result = coder.Code(0, &packet, static_cast<eCodeFlags>(flags));
        Check(result == CR_READY || result == CR_MOREDATA || result == CR_ERROR);
        if (p.flags & 1)
            coder.EndFrame();
        const CDataBuffer* out = coder.GetOutput();
        Check(out && out->GetLength() <= out->GetCapacity());
    }
    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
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

    std::vector<tPacket> list;
    while (!r.atEnd()) {
        uint8_t flags = 0, length = 0;
        r.u8(flags);
        r.u8(length);
        const uint8_t* bytes = nullptr;
        if (!r.view(bytes, length))
            break;
        tPacket p{flags, std::unique_ptr<uint8_t[]>(new uint8_t[length ? length : 1]), length};
        if (length)
            std::memcpy(p.bytes.get(), bytes, length);
        list.push_back(std::move(p));
    }

    bool keySeen = false;
    for (const tPacket& p : list) {
        const uint8_t flags = p.flags;
        const uint8_t length = p.length;
        const uint8_t* packet = p.bytes.get();
        if ((flags & 4) && !keySeen) {
            store.Clear();
            keySeen = true;
        }
        if (!packets.InFrame())
            packets.StartFrame({output.GetData(), store.GetDataPointers(), store.GetCount(), pixels});
        const int result = packets.Decode(packet, length);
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

    ThroughDecoder(format, width, height, std::string_view(text, textLength), list);
    return 0;
}
