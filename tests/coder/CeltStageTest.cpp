// "ACD" inside real audio decoders, fed packets that libopus's custom-mode encoder makes
// at test time from known tones.
#include "coder/AudioBuffer.h"
#include "coder/CeltMode.h"
#include "coder/CoderStageAudioDecCelt.h"
#include "coder/Decoder.h"
#include "encoders/AudioTone.h"
#include "encoders/CeltEncoder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns null when Setup refuses the method, which the format tests rely on. The class is set
// first because Setup needs it to read the format text as audio.
std::unique_ptr<CDecoder> MakeAudioDecoder(const std::string& method)
{
    auto coder = std::make_unique<CDecoder>();
    coder->SetCoderClass(CODER_CLASS_AUDIO);
    if (!coder->Setup(method.c_str()))
        return nullptr;
    return coder;
}

// Stage 1 is the one after the leading input format in these methods. The result is null when
// there is no such stage or it is of another type; the coder keeps ownership, so it must outlive
// the pointer.
CCoderStageAudioDecCelt* CeltStage(const CCoder& coder)
{
    const CPipelineStage* record = coder.GetPipeline().GetStage(1, 0);
    return record ? dynamic_cast<CCoderStageAudioDecCelt*>(record->stage.get()) : nullptr;
}

eCoderResult Feed(CCoder& coder, const Bytes& packet, eCodeFlags flags = CODE_FLAG_NONE)
{
    CAudioBuffer buffer;
    // One byte more than the packet, so that an empty one still gets an allocated buffer.
    // SetLength below then gives the true size.
    EXPECT_TRUE(buffer.CheckAlloc(packet.size() + 1));
    if (!packet.empty())
        std::memcpy(buffer.GetData(), packet.data(), packet.size());
    buffer.SetLength(packet.size());
    return coder.Code(0, &buffer, flags);
}

// Takes the decoded samples out of the coder's output, as the engine does after each packet.
std::vector<int16_t> TakeOutput(CCoder& coder)
{
    CDataBuffer* out = coder.GetOutput();
    if (!out)
        return {};
    // The length is in bytes, and two make a sample. Samples of the channels alternate.
    std::vector<int16_t> samples(out->GetLength() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), out->GetData(), samples.size() * 2);
    // Decoded blocks pile up in the output until it is emptied. Without this, the next call would
    // return the old samples again before the new ones.
    out->Flush();
    return samples;
}

// Packets of a tone, made by the encoder in the same mode.
std::vector<Bytes> TonePackets(int rate, int channels, int frame, int bytes, double frequency, int count,
                               std::vector<int16_t>* source = nullptr)
{
    // One encoder makes all the packets. CELT carries state from packet to packet, so they have to
    // be decoded in this order and in the same mode.
    CCeltEncoder encoder;
    EXPECT_TRUE(encoder.Create(rate, channels, frame, bytes));
    CToneGenerator tone(frequency, rate, channels, 10000.0);
    std::vector<Bytes> packets;
    for (int i = 0; i < count; ++i) {
        std::vector<int16_t> pcm;
        tone.Next(static_cast<size_t>(frame), pcm);
        // Keeps the samples as they went into the encoder, for a caller that compares levels.
        if (source)
            source->insert(source->end(), pcm.begin(), pcm.end());
        Bytes packet;
        EXPECT_TRUE(encoder.Encode(pcm.data(), pcm.size(), packet));
        packets.push_back(packet);
    }
    return packets;
}

// libopus on its own, for what the stage should have made from the same packets.
class CReferenceDecoder {
public:
    // Goes through CreateCeltMode as the stage's modes do, so rate and frame must be a pair it
    // supports; otherwise there is no decoder to use.
    CReferenceDecoder(int rate, int channels, int frame) : m_channels(channels), m_frame(frame)
    {
        int error = 0;
        m_mode = CreateCeltMode(rate, frame, &error);
        m_decoder = m_mode ? opus_custom_decoder_create(m_mode.get(), channels, &error) : nullptr;
    }
    // The decoder works with the mode, so it has to go first. The body runs before the members are
    // destroyed, which leaves m_mode alive until then.
    ~CReferenceDecoder()
    {
        if (m_decoder)
            opus_custom_decoder_destroy(m_decoder);
    }
    // Returns the decoder to the state of a new one, keeping mode and channels.
    void Reset() { opus_custom_decoder_ctl(m_decoder, OPUS_RESET_STATE); }
    void Decode(const Bytes& packet, std::vector<int16_t>& out)
    {
        // Room for all channels, while libopus counts samples for one: a stereo packet of 256
        // fills 512 values and returns 256.
        std::vector<int16_t> pcm(static_cast<size_t>(m_frame * m_channels));
        EXPECT_EQ(opus_custom_decode(m_decoder, packet.data(), static_cast<int>(packet.size()), pcm.data(), m_frame),
                  m_frame);
        // Appends, so that successive packets build the stream the stage's output is compared
        // with.
        out.insert(out.end(), pcm.begin(), pcm.end());
    }

private:
    int m_channels;
    int m_frame;
    CeltModePtr m_mode;
    OpusCustomDecoder* m_decoder = nullptr;
};

// A parameter text as it stands after "ACD:" and whether the stage takes it.
struct tParameterCase {
    const char* parameters;
    bool accepted;
};

void PrintTo(const tParameterCase& c, std::ostream* os)
{
    *os << "'" << c.parameters << "'";
}

class CeltStageParameters : public testing::TestWithParam<tParameterCase> {};

TEST_P(CeltStageParameters, FrameSizeAndByteCount)
{
    const tParameterCase& c = GetParam();
    // Must exist before the stage is created, since both expected lines are logged during Create.
    kxtest::LogCapture log;
    std::unique_ptr<CCoderStage> stage(CCoderStageAudioDecCelt::Create(CODER_CLASS_AUDIO, c.parameters));
    EXPECT_EQ(stage != nullptr, c.accepted);
    // Both lines are expected for refused parameters too: the stage is created and logs its text
    // before the refusal makes Create return null.
    EXPECT_TRUE(log.Contains("Celt: Decoder created"));
    EXPECT_TRUE(log.Contains(std::string("Celt: Configured : '") + c.parameters + "'"));
}

// Frame sizes of 64 and 512 pass while 62 and 514 fail, and 255 fails although it lies between.
// Byte counts run from 0 to 1500. A blank before the first number is skipped, one before the comma
// is not, and a third value is ignored.
const tParameterCase kParameterCases[] = {
    {"256,180", true},   {"64,0", true},      {"512,1500", true},   {" 256,180", true}, {"256,180,7", true},
    {"255,180", false},  {"514,180", false},  {"62,180", false},    {"256,1501", false}, {"256,-1", false},
    {"256", false},      {"256 ,180", false}, {"256x,180", false},  {",180", false},     {"", false},
    {"-256,180", false}, {"99999999999999999999,180", false},
};
INSTANTIATE_TEST_SUITE_P(Table, CeltStageParameters, testing::ValuesIn(kParameterCases));

TEST(CeltStage, AudioOnlyAndTheReverseInstruction)
{
    EXPECT_EQ(CCoderStageAudioDecCelt::Create(CODER_CLASS_VIDEO, "256,180"), nullptr);
    std::unique_ptr<CCoderStage> stage(CCoderStageAudioDecCelt::Create(CODER_CLASS_AUDIO, "256,180"));
    ASSERT_NE(stage, nullptr);
    // The encoder needs the same frame size and byte count, so both are carried over unchanged.
    EXPECT_EQ(stage->CreateReverseInstruction(), "[ACE:256,180]");
}

struct tFormatCase {
    const char* name;
    const char* method;
    bool accepted;
    // Null for accepted formats, for which the log is not examined.
    const char* line; // what the refusal logs
};

void PrintTo(const tFormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class CeltStageFormat : public testing::TestWithParam<tFormatCase> {};

TEST_P(CeltStageFormat, InputMustBeCoded16BitPcmAt32To96kHz)
{
    const tFormatCase& c = GetParam();
    kxtest::LogCapture log;
    auto coder = MakeAudioDecoder(c.method);
    EXPECT_EQ(coder != nullptr, c.accepted);
    if (c.line) {
        // Collected only for the failure message, so that a mismatch shows what was logged
        // instead.
        std::string all;
        for (const std::string& line : log.Lines())
            all += line + "\n";
        EXPECT_TRUE(log.Contains(c.line)) << c.line << "\nlogged:\n" << all;
    }
}

// The stage logs a trailing blank after "96kHZ", which the logging core trims.
constexpr const char* kInvalidFormat =
    "Celt: invalid format. Should be raw buffer, 16 bit, PCM output, between 32kHz and 96kHZ";

// Refusals come from two places. The format check wants 16-bit PCM, coded, at 32000 to 96000 Hz.
// What passes it can still fail when the mode is created, with -1, the value of OPUS_BAD_ARG: a
// frame of 70 halves to 35 = 5 * 7, whose factor 7 the transform cannot handle, and 64 samples at
// 96000 Hz last only 0.67 ms.
const tFormatCase kFormatCases[] = {
    {"Stereo48k", "[I:[2,16,48000,1,3]][ACD:256,180]", true, nullptr},
    {"Stereo44k", "[I:[2,16,44100,1,3]][ACD:256,180]", true, nullptr},
    {"Mono32k", "[I:[1,16,32000,1,3]][ACD:256,120]", true, nullptr},
    {"Stereo96k", "[I:[2,16,96000,1,3]][ACD:512,300]", true, nullptr},
    {"Rate22k", "[I:[2,16,22050,1,3]][ACD:256,180]", false, kInvalidFormat},
    {"Rate96001", "[I:[2,16,96001,1,3]][ACD:256,180]", false, kInvalidFormat},
    {"EightBit", "[I:[2,8,48000,1,3]][ACD:256,180]", false, kInvalidFormat},
    {"NotCoded", "[I:[2,16,48000,1,1]][ACD:256,180]", false, kInvalidFormat},
    {"NotPcm", "[I:[2,16,48000,2,3]][ACD:256,180]", false, kInvalidFormat},
    // Modes libopus would mishandle are refused as libopus refuses a mode.
    {"UnbuildableTransform", "[I:[2,16,48000,1,3]][ACD:70,180]", false,
     "Celt: internal creation error -1 - samples/sec 48000l, item 70"},
    {"ScratchOverrun", "[I:[1,16,32000,1,3]][ACD:160,100]", false,
     "Celt: internal creation error -1 - samples/sec 32000l, item 160"},
    // Shorter than a millisecond: libopus's own refusal.
    {"FrameTooShort", "[I:[2,16,96000,1,3]][ACD:64,180]", false,
     "Celt: internal creation error -1 - samples/sec 96000l, item 64"},
};
INSTANTIATE_TEST_SUITE_P(Table, CeltStageFormat, testing::ValuesIn(kFormatCases));

TEST(CeltStage, OneInputOnlyAndTheOutputIsPcmOfTheStreamsFormat)
{
    kxtest::LogCapture log;
    // Built without a decoder around it, so the test makes the calls itself: parameters first, as
    // the frame size is needed once the input format arrives.
    CCoderStageAudioDecCelt stage;
    ASSERT_TRUE(stage.ParseParameters("256,180"));
    CAudioBufferInfo coded;
    ASSERT_TRUE(coded.ConvertFromString("2,16,48000,1,3"));
    // The same format twice. The refused call is given both entries, the accepted one only the
    // first.
    const CDataBufferInfo* two[] = {&coded, &coded};
    EXPECT_FALSE(stage.SetInputFormat(2, two));
    EXPECT_TRUE(log.Contains("Celt: Input format error : Should have only one input, not 2"));

    // The earlier refusal does not spoil the stage; a proper format is still accepted.
    ASSERT_TRUE(stage.SetInputFormat(1, two));
    // 256 samples * 2 channels * 2 bytes = 1024 bytes decoded from one packet.
    EXPECT_EQ(stage.GetBlockBytes(), 256 * 2 * 2);
    const auto formats = stage.GetOutputFormat();
    ASSERT_EQ(formats.size(), 1u);
    // The coded data format 3 is gone: the output is PCM in both fields, so the fifth value is not
    // written.
    EXPECT_EQ(formats[0]->ConvertToString(), "2,16,48000,1");
}

// One mode and tone. Rate and frame must form a supported mode, and the byte count is used for
// both the encoder and the stage's parameter.
struct tToneCase {
    const char* name;
    int rate;
    int channels;
    int frame;
    int bytes;
    double frequency;
};

void PrintTo(const tToneCase& c, std::ostream* os)
{
    *os << c.name;
}

class CeltStageTone : public testing::TestWithParam<tToneCase> {};

TEST_P(CeltStageTone, PacketsDecodeToTheSourceTone)
{
    const tToneCase& c = GetParam();
    const std::string method = "[I:[" + std::to_string(c.channels) + ",16," + std::to_string(c.rate) + ",1,3]][ACD:" +
                               std::to_string(c.frame) + "," + std::to_string(c.bytes) + "]";
    auto coder = MakeAudioDecoder(method);
    ASSERT_NE(coder, nullptr) << method;

    // Rounds down: 48000 / 256 gives 187 packets.
    const int packets = c.rate / c.frame; // about a second
    std::vector<int16_t> source;
    std::vector<int16_t> decoded;
    for (const Bytes& packet : TonePackets(c.rate, c.channels, c.frame, c.bytes, c.frequency, packets, &source)) {
        ASSERT_EQ(Feed(*coder, packet), CR_READY);
        // Taken after each packet, so that the size check below sees one block and not the sum of
        // several.
        const std::vector<int16_t> block = TakeOutput(*coder);
        ASSERT_EQ(block.size(), static_cast<size_t>(c.frame * c.channels)) << "one block a packet";
        decoded.insert(decoded.end(), block.begin(), block.end());
    }
    ASSERT_EQ(coder->EndFrame(), CR_READY);

    // The first blocks hold the codec's start-up; measure the rest.
    const size_t skip = static_cast<size_t>(8 * c.frame * c.channels);
    // For stereo at 256 samples the cut is 8 * 256 * 2 = 4096 values. It is a whole number of
    // sample pairs, so the channels keep their places.
    const std::vector<int16_t> settled(decoded.begin() + static_cast<long>(skip), decoded.end());
    const std::vector<int16_t> reference(source.begin() + static_cast<long>(skip), source.end());
    for (int channel = 0; channel < c.channels; ++channel) {
        // The codec is lossy and delays the signal, so decoded and source samples cannot be
        // compared one by one. Pitch and level are measured instead, for each channel by itself.
        EXPECT_NEAR(DominantFrequency(settled, c.channels, channel, c.rate, 100.0, 10000.0, 5.0), c.frequency, 10.0)
            << "channel " << channel;
        const double level = ChannelRms(settled, c.channels, channel);
        const double want = ChannelRms(reference, c.channels, channel);
        // Allows the decoded level to be a tenth above or below the source.
        EXPECT_NEAR(level / want, 1.0, 0.1) << "channel " << channel << ": " << level << " against " << want;
    }
}

const tToneCase kToneCases[] = {
    {"Stereo48k256", 48000, 2, 256, 180, 1000.0}, {"Stereo48k128", 48000, 2, 128, 100, 2000.0},
    {"Stereo48k512", 48000, 2, 512, 300, 440.0},  {"Mono44k256", 44100, 1, 256, 120, 440.0},
    {"Stereo96k480", 96000, 2, 480, 400, 3000.0}, {"Mono32k256", 32000, 1, 256, 90, 700.0},
};
INSTANTIATE_TEST_SUITE_P(Table, CeltStageTone, testing::ValuesIn(kToneCases));

TEST(CeltStage, TwoPacketsBeforeAnEndOfFrameGiveTwoBlocksInOrder)
{
    auto coder = MakeAudioDecoder("[I:[2,16,48000,1,3]][ACD:256,180]");
    ASSERT_NE(coder, nullptr);
    const std::vector<Bytes> packets = TonePackets(48000, 2, 256, 180, 1000.0, 2);
    CReferenceDecoder reference(48000, 2, 256);
    std::vector<int16_t> want;
    // No output is taken and no frame ended between the packets, so the second block must be
    // appended to the first and not overwrite it.
    for (const Bytes& packet : packets) {
        EXPECT_EQ(Feed(*coder, packet), CR_READY);
        reference.Decode(packet, want);
    }
    // Exact equality is fair here, because the stage and the reference run the same libopus on the
    // same packets from a fresh state.
    EXPECT_EQ(TakeOutput(*coder), want);
}

TEST(CeltStage, AKeyFrameResetsTheDecoderOnce)
{
    auto coder = MakeAudioDecoder("[I:[2,16,48000,1,3]][ACD:256,180]");
    ASSERT_NE(coder, nullptr);
    const std::vector<Bytes> packets = TonePackets(48000, 2, 256, 180, 1000.0, 16);

    // Frame 1: packets 0..9. Frame 2: packets 10..12, each flagged as key frame. Frame 3:
    // packets 13..15, the first flagged again.
    std::vector<int16_t> got;
    // Ten packets without a reset give the decoder a history, without which a reset would make no
    // difference.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Feed(*coder, packets[i]), CR_READY);
    EXPECT_EQ(coder->EndFrame(), CR_READY);
    // All three carry the flag, as packets of one key frame do, but only packet 10 may reset the
    // decoder; resets at 11 and 12 would discard what it has just learned.
    for (int i = 10; i < 13; ++i)
        EXPECT_EQ(Feed(*coder, packets[i], CODE_FLAG_KEY_FRAME), CR_READY);
    EXPECT_EQ(coder->EndFrame(), CR_READY);
    // The EndFrame before this packet makes the flag count again, so the decoder is reset a second
    // time.
    EXPECT_EQ(Feed(*coder, packets[13], CODE_FLAG_KEY_FRAME), CR_READY);
    EXPECT_EQ(Feed(*coder, packets[14]), CR_READY);
    EXPECT_EQ(Feed(*coder, packets[15]), CR_READY);
    // Taken once for all three frames: EndFrame leaves the decoded samples in place, so 16 blocks
    // are waiting.
    got = TakeOutput(*coder);

    CReferenceDecoder once(48000, 2, 256);
    std::vector<int16_t> want;
    for (int i = 0; i < 16; ++i) {
        // Packets 10 and 13 are the first flagged ones of their frames.
        if (i == 10 || i == 13)
            once.Reset();
        once.Decode(packets[static_cast<size_t>(i)], want);
    }
    EXPECT_EQ(got, want);

    // The check can tell: resetting before each flagged packet decodes differently.
    CReferenceDecoder each(48000, 2, 256);
    std::vector<int16_t> wrong;
    for (int i = 0; i < 16; ++i) {
        // Resets at 10, 11, 12 and 13, which is what a stage that ignored frame boundaries would
        // do.
        if (i >= 10 && i <= 13)
            each.Reset();
        each.Decode(packets[static_cast<size_t>(i)], wrong);
    }
    EXPECT_NE(got, wrong);
}

TEST(CeltStage, EmptyAndUndecodablePacketsKeepTheDecoderGoing)
{
    auto coder = MakeAudioDecoder("[I:[2,16,48000,1,3]][ACD:256,180]");
    ASSERT_NE(coder, nullptr);
    const std::vector<Bytes> packets = TonePackets(48000, 2, 256, 180, 1000.0, 2);

    // An empty packet gets its own result, apart from the CR_ERROR for data that libopus refuses.
    EXPECT_EQ(Feed(*coder, {}), CR_CORRUPTION);
    // More than one custom-mode packet can hold: libopus refuses it.
    EXPECT_EQ(Feed(*coder, Bytes(1276, 0x5A)), CR_ERROR);
    EXPECT_EQ(TakeOutput(*coder).size(), 0u) << "a refused packet adds no block";

    // This decoder never sees the two bad packets. Equal output therefore shows that they left the
    // stage's decoder state untouched.
    CReferenceDecoder reference(48000, 2, 256);
    std::vector<int16_t> want;
    for (const Bytes& packet : packets) {
        EXPECT_EQ(Feed(*coder, packet), CR_READY);
        reference.Decode(packet, want);
    }
    EXPECT_EQ(TakeOutput(*coder), want);
}

TEST(CeltStage, StatisticsLine)
{
    auto coder = MakeAudioDecoder("[I:[2,16,48000,1,3]][ACD:256,180]");
    ASSERT_NE(coder, nullptr);
    CCoderStageAudioDecCelt* stage = CeltStage(*coder);
    ASSERT_NE(stage, nullptr);
    std::vector<std::string> lines;
    ASSERT_TRUE(stage->GetStageStatistics(lines));
    // With nothing decoded the ratio is given as 0.00 and not divided by zero. An empty line
    // follows the text.
    EXPECT_EQ(lines, (std::vector<std::string>{"   CELT decode: bytes in 0, bytes out 0, ratio 0.00 %", ""}));

    for (const Bytes& packet : TonePackets(48000, 2, 256, 180, 1000.0, 4))
        ASSERT_EQ(Feed(*coder, packet), CR_READY);
    // Emptied so that lines[0] below is the new text and not the one from before.
    lines.clear();
    ASSERT_TRUE(stage->GetStageStatistics(lines));
    // Four packets of 180 bytes are 720 in, four blocks of 1024 bytes are 4096 out, and 720 * 100
    // / 4096 rounds to 17.58.
    EXPECT_EQ(lines[0], "   CELT decode: bytes in 720, bytes out 4096, ratio 17.58 %");
}

} // namespace
