// Method strings as a server may send them, set up in a video and an audio decoder, and
// whatever bytes follow them run through the pipeline that results: packets of any length
// with any flags, ends of frames and bandwidth changes, then the texts the coder writes.
#include "coder/AudioBuffer.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "log/KXLog.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<CDataBuffer> MakePacket(bool audio, const uint8_t* data, size_t length)
{
    std::unique_ptr<CDataBuffer> packet;
    if (audio)
        packet = std::make_unique<CAudioBuffer>();
    else
        packet = std::make_unique<CVideoBuffer>();
    if (length && packet->CheckAlloc(length)) {
        std::memcpy(packet->GetData(), data, length);
        packet->SetLength(length);
    }
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Layout: the method string up to the first newline (NULs allowed inside, they end
    // the string the coder sees), then commands: one byte each, with packet bytes after
    // a code command: bits 0-1 the command, bits 2-4 the stage, bit 5 last piece, bit 6 key
    // frame; a packet's length is the next byte.
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t methodLength = newline ? static_cast<size_t>(newline - data) : size;
    const std::string method(reinterpret_cast<const char*>(data), methodLength);
    const uint8_t* commands = newline ? newline + 1 : data + size;
    const size_t commandLength = static_cast<size_t>(data + size - commands);

    for (const eCoderClasses kind : {CODER_CLASS_VIDEO, CODER_CLASS_AUDIO}) {
        CDecoder coder;
        coder.SetCoderClass(kind);
        const bool ok = coder.Setup(method.c_str());
        if (ok != (coder.GetPipeline().GetNumSteps() > 0))
            __builtin_trap();
        if (!ok && coder.GetOutput())
            __builtin_trap();
        (void)coder.CreateReverseInstruction();
        if (!ok)
            continue;

        for (size_t at = 0; at < commandLength;) {
            const uint8_t command = commands[at++];
            const int stage = (command >> 2) & 7;
            switch (command & 3) {
            case 0: {
                size_t length = at < commandLength ? commands[at++] : 0;
                if (length > commandLength - at)
                    length = commandLength - at;
                auto packet = MakePacket(kind == CODER_CLASS_AUDIO, commands + at, length);
                at += length;
                uint32_t flags = 0;
                if (command & 0x20)
                    flags |= CODE_FLAG_LAST_PIECE;
                if (command & 0x40)
                    flags |= CODE_FLAG_KEY_FRAME;
                const int result = coder.Code(stage, packet.get(), static_cast<eCodeFlags>(flags));
                if (result != CR_ERROR && result != CR_READY && result != CR_MOREDATA && result != CR_CORRUPTION &&
                    result != CR_DROPPED)
                    __builtin_trap();
                break;
            }
            case 1:
                coder.EndFrame();
                break;
            case 2:
                coder.UpdateBandwidthStatus((command & 4) ? CODER_BANDWIDTH_RAISE : CODER_BANDWIDTH_LOWER);
                break;
            default:
                coder.SetKeyState(stage % 3);
                break;
            }
            if (CDataBuffer* out = coder.GetOutput()) {
                if (out->GetLength() > out->GetCapacity())
                    __builtin_trap();
            }
        }
        std::vector<std::string> lines;
        coder.GetStatisticsText(lines);
        if (!coder.Resetup())
            __builtin_trap();
    }
    return 0;
}
