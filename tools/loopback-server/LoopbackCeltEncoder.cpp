/*
 * Codes blocks of 16-bit samples into CELT packets. The factory checks the source format and the
 * method string, takes the frame and packet sizes from the "ACD" parameters and returns a coder
 * already opened with them. After that, each Encode call takes exactly one block.
 */
#include "LoopbackCeltEncoder.h"

#include "coder/BufferInfoText.h"
#include "encoders/CeltEncoder.h"
#include "log/KXLog.h"

#include <cstring>

namespace {

class CLoopbackCeltEncoder : public CLoopbackFrameEncoder {
public:
    bool Open(const tLoopbackSourceFormat& format, int32_t bytesPerPacket)
    {
        if (!m_encoder.Create(format.sampleRate, format.channels, format.blockSamples, bytesPerPacket))
            return false;
        // One block over all channels: 480 sample frames in stereo make 960 values, so Encode
        // accepts 1920 bytes and nothing else.
        m_samples.resize(static_cast<size_t>(format.blockSamples) * static_cast<size_t>(format.channels));
        return true;
    }

    bool Encode(const uint8_t* frame, size_t length, bool key, std::vector<uint8_t>& coded) override
    {
        if (length != m_samples.size() * sizeof(int16_t))
            return false;
        // The block's bytes need not be aligned for 16-bit samples.
        std::memcpy(m_samples.data(), frame, length);
        // The reset has to precede the coding, so that the key block is itself the first one of
        // the fresh state.
        if (key)
            m_encoder.Reset();
        return m_encoder.Encode(m_samples.data(), m_samples.size(), coded);
    }

private:
    CCeltEncoder m_encoder;
    std::vector<int16_t> m_samples;
};

} // namespace

std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackCeltEncoder(std::string_view decoderMethod,
                                                                 const tLoopbackCodingSettings&,
                                                                 tLoopbackSourceFormat& format)
{
    std::vector<tMethodGroup> steps;
    if (format.kind != CODER_CLASS_AUDIO || !format.coded || format.bitsPerSample != 16 ||
        !KXLoopbackStepsAfterInput(decoderMethod, steps) || steps.size() != 1 || steps[0].name != "ACD")
        return nullptr;
    // "frame,bytes", as the decoder reads them.
    const std::string_view parameters = steps[0].parameters;
    size_t used = 0;
    // For "480,60", used becomes 3, the comma's position, and the rest is read as 60 bytes.
    const int64_t frameSize = ReadFormatNumber(parameters, &used);
    if (used >= parameters.size() || parameters[used] != ',')
        return nullptr;
    const int64_t bytes = ReadFormatNumber(parameters.substr(used + 1));
    if (frameSize <= 0 || frameSize > 4096 || bytes <= 0 || bytes > 1500) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: CELT frames of %lld samples in %lld bytes cannot be coded",
                  static_cast<long long>(frameSize), static_cast<long long>(bytes));
        return nullptr;
    }
    // Must be set before Open, which sizes the encoder from it; the caller's format keeps the new
    // value even if Open fails.
    format.blockSamples = static_cast<int>(frameSize);
    auto encoder = std::make_unique<CLoopbackCeltEncoder>();
    if (!encoder->Open(format, static_cast<int32_t>(bytes)))
        return nullptr;
    return encoder;
}
