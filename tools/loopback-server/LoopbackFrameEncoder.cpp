/*
 * Finds an encoder whose output the decoder chain in a method string can turn back into frames,
 * and holds the simplest ones itself. KXLoopbackSourceFormat has to run first, because the
 * factories in the table test the kind and the coded flag it reads from the input stage.
 * KXMakeLoopbackFrameEncoder then offers the string and a copy of that format to one factory after
 * another. A factory declines by returning null, and the first encoder returned is handed to the
 * caller, who owns it.
 */
#include "LoopbackFrameEncoder.h"

#include "LoopbackCeltEncoder.h"
#include "LoopbackH264Encoder.h"

#include "coder/AudioBuffer.h"
#include "coder/MethodString.h"
#include "coder/VideoBuffer.h"
#include "encoders/LosslessFrameEncoder.h"
#include "encoders/TestPictures.h"
#include "log/KXLog.h"

#include <string>

namespace {

// The method string's steps after the input stage.
size_t StepsAfterInput(std::string_view decoderMethod)
{
    std::vector<tMethodGroup> steps;
    return KXLoopbackStepsAfterInput(decoderMethod, steps) ? steps.size() : 0;
}

// "[I:[w,h,f]]": the pictures go as they are, cut into packets only.
class CRawVideoEncoder : public CLoopbackFrameEncoder {
public:
    static std::unique_ptr<CLoopbackFrameEncoder> Create(std::string_view method, const tLoopbackCodingSettings&,
                                                         tLoopbackSourceFormat& format)
    {
        // A coded input stage or any later step means the client would decode the bytes, so plain
        // pixels would not do.
        if (format.kind != CODER_CLASS_VIDEO || format.coded || StepsAfterInput(method) != 0)
            return nullptr;
        return std::make_unique<CRawVideoEncoder>();
    }
    bool Encode(const uint8_t* frame, size_t length, bool, std::vector<uint8_t>& coded) override
    {
        // The frame is copied and replaces whatever coded held. The key flag has no effect, as
        // each picture is complete in itself.
        coded.assign(frame, frame + length);
        return true;
    }
};

// Pixel runs, LZ4 and Zstandard blocks and the deflate stream, and chains of them, over
// coded input ("[I:[w,h,f,3]]..."), by the test-side encoders.
class CLosslessVideoEncoder : public CLoopbackFrameEncoder {
public:
    static std::unique_ptr<CLoopbackFrameEncoder> Create(std::string_view method, const tLoopbackCodingSettings&,
                                                         tLoopbackSourceFormat& format)
    {
        // The coded flag parts this coder from the raw one: "[I:[160,120,1]]" is declined here,
        // "[I:[160,120,1,3]][LZD:1]" goes on to Setup.
        if (format.kind != CODER_CLASS_VIDEO || !format.coded)
            return nullptr;
        auto encoder = std::make_unique<CLosslessVideoEncoder>();
        // Setup reads the method string on its own, so its frame size is compared with the one the
        // source format gives. A mismatch would make Encode turn down every frame.
        if (!encoder->m_encoder.Setup(std::string(method)) || encoder->m_encoder.FrameBytes() != format.FrameBytes())
            return nullptr;
        return encoder;
    }
    bool Encode(const uint8_t* frame, size_t length, bool key, std::vector<uint8_t>& coded) override
    {
        // The inner encoder gets only a pointer, so the length has to be checked before the call.
        if (length != m_encoder.FrameBytes())
            return false;
        coded = m_encoder.Encode(frame, key);
        // An empty result counts as a failure to code the frame.
        return !coded.empty();
    }

private:
    CLosslessFrameEncoder m_encoder;
};

// "[I:[channels,16,rate,1]]": samples as they are.
class CRawAudioEncoder : public CLoopbackFrameEncoder {
public:
    static std::unique_ptr<CLoopbackFrameEncoder> Create(std::string_view method, const tLoopbackCodingSettings&,
                                                         tLoopbackSourceFormat& format)
    {
        // Samples pass through unchanged, so only plain 16-bit input with no further step is
        // taken.
        if (format.kind != CODER_CLASS_AUDIO || format.coded || StepsAfterInput(method) != 0 ||
            format.bitsPerSample != 16)
            return nullptr;
        return std::make_unique<CRawAudioEncoder>();
    }
    bool Encode(const uint8_t* frame, size_t length, bool, std::vector<uint8_t>& coded) override
    {
        coded.assign(frame, frame + length);
        return true;
    }
};

using CreateEncoder = std::unique_ptr<CLoopbackFrameEncoder> (*)(std::string_view, const tLoopbackCodingSettings&,
                                                                  tLoopbackSourceFormat&);

// The name only serves the log line; the choice rests on what create returns.
struct tEncoderEntry {
    const char* name;
    CreateEncoder create;
};

// Looked at in order; the first that takes the method string codes the stream.
const tEncoderEntry kEncoders[] = {
    {"raw video", &CRawVideoEncoder::Create},
    {"lossless video", &CLosslessVideoEncoder::Create},
    {"H.264", &KXMakeLoopbackH264Encoder},
    {"raw audio", &CRawAudioEncoder::Create},
    {"CELT", &KXMakeLoopbackCeltEncoder},
};

} // namespace

size_t tLoopbackSourceFormat::FrameBytes() const
{
    // A block of 256 stereo 16-bit samples takes 256 * 2 * 2 = 1024 bytes. The casts come before
    // the products, so these are worked out in size_t rather than int.
    if (kind == CODER_CLASS_AUDIO)
        return static_cast<size_t>(blockSamples) * static_cast<size_t>(channels) * static_cast<size_t>(bitsPerSample / 8);
    return static_cast<size_t>(width) * static_cast<size_t>(height) * KXTestPixelBytes(format);
}

bool KXLoopbackSourceFormat(std::string_view decoderMethod, eCoderClasses kind, int audioBlockSamples,
                            tLoopbackSourceFormat& format)
{
    CMethodStringReader reader(decoderMethod);
    tMethodGroup group;
    // The parameters must be a bracketed list: "[160,120,1,3]" passes and is cut to "160,120,1,3"
    // below. The size test comes before front() and back(), which need a non-empty view.
    if (reader.Next(group) != METHOD_GROUP || group.name != "I" || group.parameters.size() < 2 ||
        group.parameters.front() != '[' || group.parameters.back() != ']')
        return false;
    const std::string_view inside = group.parameters.substr(1, group.parameters.size() - 2);
    // From here on a failure leaves format reset or partly filled; the return above leaves it
    // untouched.
    format = tLoopbackSourceFormat{};
    format.kind = kind;
    if (kind == CODER_CLASS_AUDIO) {
        CAudioBufferInfo info;
        if (!info.ConvertFromString(inside) || audioBlockSamples <= 0)
            return false;
        format.channels = info.channels;
        format.bitsPerSample = info.bitsPerSample;
        format.sampleRate = info.sampleRate;
        format.blockSamples = audioBlockSamples;
        format.coded = info.dataFormat == KX_AUDIO_CODED;
        return true;
    }
    CVideoBufferInfo info;
    // A pixel format without a known pixel size is refused, as FrameBytes would come out as zero.
    if (!info.ConvertFromString(inside) || KXTestPixelBytes(info.format) == 0)
        return false;
    format.width = info.fullWidth;
    format.height = info.fullHeight;
    format.format = info.format;
    format.coded = info.dataFormat == KX_FORMAT_DATA;
    return true;
}

bool KXLoopbackStepsAfterInput(std::string_view decoderMethod, std::vector<tMethodGroup>& steps)
{
    steps.clear();
    CMethodStringReader reader(decoderMethod);
    tMethodGroup group;
    // The first group is read and dropped without a look at its name.
    if (reader.Next(group) != METHOD_GROUP)
        return false;
    eMethodStringStatus status;
    while ((status = reader.Next(group)) == METHOD_GROUP)
        steps.push_back(group);
    // The loop ends on the end of the string or on an error, and only the end counts as success.
    // After an error, steps still holds the groups read before it.
    return status == METHOD_END;
}

std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackFrameEncoder(std::string_view decoderMethod,
                                                                  const tLoopbackCodingSettings& settings,
                                                                  tLoopbackSourceFormat& format)
{
    for (const tEncoderEntry& entry : kEncoders) {
        // Each coder sees the format as the method string declares it.
        tLoopbackSourceFormat amended = format;
        // The H.264 factory changes its format before it opens the encoder and can still fail.
        // Working on a copy keeps such a change from the caller and from the next entry.
        if (std::unique_ptr<CLoopbackFrameEncoder> encoder = entry.create(decoderMethod, settings, amended)) {
            format = amended;
            KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: coding '%.*s' with the %s coder",
                      static_cast<int>(decoderMethod.size()), decoderMethod.data(), entry.name);
            return encoder;
        }
    }
    KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: no coder codes for '%.*s'", static_cast<int>(decoderMethod.size()),
              decoderMethod.data());
    return nullptr;
}
