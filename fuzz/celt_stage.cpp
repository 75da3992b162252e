// The "ACD" stage as a server drives it: a stream format and frame size from the first
// bytes, then packets of any length and content with key-frame flags and ends of frame.
// Every output must stay a whole number of blocks.
#include "coder/AudioBuffer.h"
#include "coder/CoderStageAudioDecCelt.h"
#include "coder/Decoder.h"
#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Sets up an audio decoder from a method string built out of the first five bytes, then feeds it
// at most 64 packets. The block size is read from the stage once after setup and is the unit each
// output is measured in. One packet buffer is refilled for every call, while the decoder lives
// through the whole input, so earlier packets can affect later ones.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const int32_t kRates[] = {32000, 36000, 44100, 48000, 88200, 96000, 32001, 47999, 22050, 100000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader r(data, size);
    uint8_t rateIndex = 0, channels = 0, bytesHigh = 0;
    uint16_t frame = 0;
    if (!r.u8(rateIndex) || !r.u8(channels) || !r.u16(frame) || !r.u8(bytesHigh))
        return 0;
    const int32_t rate = kRates[rateIndex % (sizeof kRates / sizeof kRates[0])];
    // Rate index 13, channels 1, frame 1320 and bytesHigh 10 give
    // [I:[2,16,48000,1,3]][ACD:120,60].
    const std::string method = "[I:[" + std::to_string(1 + channels % 2) + ",16," + std::to_string(rate) +
                               ",1,3]][ACD:" + std::to_string(frame % 600) + "," + std::to_string(bytesHigh * 6) + "]";
    CDecoder coder;
    coder.SetCoderClass(CODER_CLASS_AUDIO);
    if (!coder.Setup(method.c_str()))
        return 0;
    const CPipelineStage* record = coder.GetPipeline().GetStage(1, 0);
    const auto* stage = record ? dynamic_cast<const CCoderStageAudioDecCelt*>(record->stage.get()) : nullptr;
    // A successful setup must have produced this stage; the positive size also keeps the modulo
    // below from dividing by zero.
    Check(stage != nullptr && stage->GetBlockBytes() > 0);
    const size_t block = static_cast<size_t>(stage->GetBlockBytes());

    CAudioBuffer packet;
    for (int packets = 0; packets < 64 && !r.atEnd(); ++packets) {
        uint8_t flags = 0;
        uint16_t length = 0;
        if (!r.u8(flags) || !r.u16(length))
            break;
        const uint8_t* bytes = nullptr;
        // At most 1399 bytes, cut to what remains, so a truncated last packet is still decoded: a
        // length of 1500 takes 100.
        const size_t take = std::min<size_t>(length % 1400, r.remaining());
        r.view(bytes, take);
        Check(packet.CheckAlloc(take + 1));
        if (take)
            std::memcpy(packet.GetData(), bytes, take);
        packet.SetLength(take);
        coder.Code(0, &packet, (flags & 1) ? CODE_FLAG_KEY_FRAME : CODE_FLAG_NONE);
        if (flags & 2)
            coder.EndFrame();
        // Checked after the optional EndFrame, so the test covers the output of both calls.
        if (CDataBuffer* out = coder.GetOutput()) {
            Check(out->GetLength() % block == 0);
            if (flags & 4)
                out->Flush();
        }
    }
    return 0;
}
