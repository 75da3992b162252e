// The custom modes the audio stage may create, and the libopus build it links: the frames
// Debian's own build aborts on decode here.
#include "coder/CeltMode.h"
#include "encoders/AudioTone.h"
#include "encoders/CeltEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct tModeCase {
    int32_t rate;
    int32_t frame;
    bool supported;
};

void PrintTo(const tModeCase& c, std::ostream* os)
{
    *os << c.rate << "Hz/" << c.frame;
}

class CeltModeTable : public testing::TestWithParam<tModeCase> {};

TEST_P(CeltModeTable, CreatesOnlyTheModesLibopusHandlesSafely)
{
    const tModeCase& c = GetParam();
    EXPECT_EQ(CeltModeSupported(c.rate, c.frame), c.supported);
    int error = 12345;
    CeltModePtr mode = CreateCeltMode(c.rate, c.frame, &error);
    EXPECT_EQ(mode != nullptr, c.supported);
    EXPECT_EQ(error, c.supported ? OPUS_OK : OPUS_BAD_ARG);
}

const tModeCase kModeCases[] = {
    {48000, 256, true},  {48000, 128, true},  {48000, 512, true},  {48000, 64, true},  {44100, 256, true},
    {96000, 480, true},  {32000, 256, true},  {36000, 96, true},
    // Half the frame has a prime factor above 5: the transform cannot be built.
    {48000, 70, false},  {48000, 142, false}, {48000, 322, false}, {48000, 510, false},
    // The widest band overruns the decoder's scratch room.
    {32000, 80, false},  {32000, 160, false}, {32000, 320, false}, {36000, 90, false},
    {36000, 180, false}, {36000, 360, false},
};
INSTANTIATE_TEST_SUITE_P(Table, CeltModeTable, testing::ValuesIn(kModeCases));

// Packets made by the encoder decode with libopus directly, for the 48 kHz frame sizes
// whose decode aborts in a libopus that holds custom modes to the standard band count.
class CeltRelaxedBuild : public testing::TestWithParam<int32_t> {};

TEST_P(CeltRelaxedBuild, Decodes48kHzCustomFrames)
{
    const int32_t frame = GetParam();
    CCeltEncoder encoder;
    ASSERT_TRUE(encoder.Create(48000, 2, frame, 180));
    int error = 0;
    CeltModePtr mode = CreateCeltMode(48000, frame, &error);
    ASSERT_TRUE(mode);
    OpusCustomDecoder* decoder = opus_custom_decoder_create(mode.get(), 2, &error);
    ASSERT_NE(decoder, nullptr);

    CToneGenerator tone(1000.0, 48000, 2, 12000.0);
    std::vector<int16_t> decoded;
    for (int i = 0; i < 40; ++i) {
        std::vector<int16_t> pcm;
        tone.Next(static_cast<size_t>(frame), pcm);
        std::vector<uint8_t> packet;
        ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size(), packet));
        std::vector<int16_t> out(pcm.size());
        ASSERT_EQ(opus_custom_decode(decoder, packet.data(), static_cast<int>(packet.size()), out.data(), frame), frame);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    opus_custom_decoder_destroy(decoder);
    EXPECT_NEAR(DominantFrequency(decoded, 2, 0, 48000, 200.0, 8000.0, 10.0), 1000.0, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Frames, CeltRelaxedBuild, testing::Values(128, 256, 512));

} // namespace
