// The OpenAL audio target against OpenAL Soft's null device (real-time playback into
// nothing) and its wave writer (the mixed output in a WAV file). No sound card is needed.
#include "coder/AudioBuffer.h"
#include "osa/AudioOpenAL.h"
#include "osa/KXAudioBase.h"
#include "support/LogCapture.h"
#include "support/OpenALTestBackend.h"
#include "support/TestSupport.h"
#include "support/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// GTEST_SKIP returns from the function it is expanded in, so this has to be a macro used directly
// in the test body; in a helper function it would leave only the helper. The arguments are
// variadic because the wave backend also takes an output path.
#define SELECT_BACKEND(...)                                                                                            \
    do {                                                                                                               \
        if (!kxtest::SelectOpenALBackend(__VA_ARGS__))                                                                 \
            GTEST_SKIP() << "OpenAL Soft was set up for another backend in this process (ctest runs cases alone)";    \
    } while (0)

// A block of interleaved 16-bit samples in the given format.
std::unique_ptr<CAudioBuffer> MakeBlock(int rate, int channels, int bits, const std::vector<int16_t>& samples)
{
    auto block = std::make_unique<CAudioBuffer>();
    // Counts whole frames only: the integer division drops an incomplete last one, so 5 stereo
    // samples make 2 frames.
    const int frames = static_cast<int>(samples.size()) / channels;
    // EXPECT rather than ASSERT, because ASSERT does a bare return and would not compile in a
    // function that returns a value.
    EXPECT_TRUE(block->CreateFromRawData(KX_AUDIO_PCM, channels, 16, static_cast<unsigned>(rate), frames,
                                         reinterpret_cast<const uint8_t*>(samples.data())));
    block->GetInfo().bitsPerSample = bits; // 8-bit blocks carry bytes; the tests only need the format
    return block;
}

std::vector<int16_t> Ramp(size_t frames, int channels, int seed)
{
    std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
    // A repeatable pattern between -30000 and 30000, which fits 16 bits. With seed 1 the first
    // sample is 104729 % 60001 - 30000 = 14728, the second 22647, and the third wraps round to
    // -29435.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(((i * 7919 + static_cast<size_t>(seed) * 104729) % 60001) - 30000);
    return samples;
}

std::unique_ptr<AudioOpenAL> MakeUnmutedTarget()
{
    // A new target starts muted and accepts blocks without queueing them, so a test that looks at
    // the source or its queue has to unmute first.
    auto target = std::make_unique<AudioOpenAL>();
    target->unmute();
    return target;
}

TEST(AudioTarget, CreateGivesAMutedOpenALTarget)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    kxtest::LogCapture log;
    std::unique_ptr<CKXAudioBase> target(CKXAudioBase::create());
    ASSERT_NE(dynamic_cast<AudioOpenAL*>(target.get()), nullptr);
    EXPECT_TRUE(log.Contains("OpenAL Audio object created"));
    EXPECT_TRUE(target->IsMuted());
    EXPECT_FALSE(target->HasReceivedAudio());
    // Destroyed here rather than at the end of the scope, so that the messages logged on
    // destruction are there to be checked.
    target.reset();
    EXPECT_TRUE(log.Contains("AudioOpenAL Stopped Decoding"));
    EXPECT_TRUE(log.Contains("Destroyed OpenAL"));
}

TEST(AudioTarget, MutedBlocksAreTakenUnplayedAndMarkTheFirstPacket)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    kxtest::LogCapture log;
    AudioOpenAL target;
    auto block = MakeBlock(48000, 2, 16, Ramp(256, 2, 1));

    EXPECT_TRUE(target.StreamAudio(0, block.get()));
    EXPECT_TRUE(target.StreamAudio(0, block.get()));
    EXPECT_TRUE(target.HasReceivedAudio());
    // Two blocks went in, but only the first one may be announced.
    EXPECT_EQ(log.Count("StreamAudio: Received first audio packet"), 1u);
    EXPECT_FALSE(target.GetQueueState().haveSource) << "nothing is played while muted";

    // Muting twice, like unmuting twice below, changes nothing and leaves a line in the log.
    target.mute();
    EXPECT_TRUE(log.Contains("Cannot mute because we're already muted"));
    EXPECT_TRUE(target.IsMuted());

    target.unmute();
    EXPECT_FALSE(target.IsMuted());
    target.unmute();
    EXPECT_TRUE(log.Contains("Cannot unmute because we're not muted"));

    EXPECT_TRUE(target.StreamAudio(0, block.get()));
    // Only the third block is in the queue. A count of 3 would mean that the muted blocks had been
    // kept and were now played late.
    EXPECT_EQ(target.GetQueueState().queued, 1);
}

struct tFormatCase {
    const char* name;
    int rate;
    int channels;
    int bits;
    ALenum format;
    // The line expected in the log. It gives bytes per sample, not bits, and the OpenAL format in
    // decimal: 16-bit stereo reads "bits:2 fmt:4355", which is 0x1103.
    const char* formatLine;
    bool deprecated;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const tFormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioTargetFormat : public testing::TestWithParam<tFormatCase> {};

TEST_P(AudioTargetFormat, FirstBlockChoosesTheFormat)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    const tFormatCase& c = GetParam();
    kxtest::LogCapture log;
    auto target = MakeUnmutedTarget();
    // Whole sample frames for every case: 8-bit blocks reuse 16-bit storage.
    auto block = MakeBlock(c.rate, c.channels, c.bits, Ramp(480, c.channels, 2));
    target->StreamAudio(0, block.get());
    EXPECT_EQ(target->GetFormat(), c.format);
    EXPECT_TRUE(log.Contains(c.formatLine)) << c.formatLine;
    EXPECT_EQ(log.Contains("Audio: 8bit audio is deprecated:8"), c.deprecated);
}

const tFormatCase kFormatCases[] = {
    {"Stereo16At48k", 48000, 2, 16, AL_FORMAT_STEREO16, "Audio: hz:48000 chans:2 bits:2 fmt:4355", false},
    {"Mono16At44k", 44100, 1, 16, AL_FORMAT_MONO16, "Audio: hz:44100 chans:1 bits:2 fmt:4353", false},
    {"Stereo8At22k", 22050, 2, 8, AL_FORMAT_STEREO8, "Audio: hz:22050 chans:2 bits:1 fmt:4354", true},
    {"Mono8At8k", 8000, 1, 8, AL_FORMAT_MONO8, "Audio: hz:8000 chans:1 bits:1 fmt:4352", true},
    // Any other channel count is played as 16-bit stereo.
    {"SixChannels", 48000, 6, 16, AL_FORMAT_STEREO16, "Audio: hz:48000 chans:6 bits:2 fmt:4355", false},
};
// The generator's result becomes the end of the test name, as in
// Table/AudioTargetFormat.FirstBlockChoosesTheFormat/Mono8At8k. GoogleTest wants these names
// unique and made of letters and digits, so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Table, AudioTargetFormat, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<tFormatCase>& info) { return info.param.name; });

TEST(AudioTarget, TheNinetySeventhQueuedBlockIsDropped)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    kxtest::LogCapture log;
    auto target = MakeUnmutedTarget();
    // One second a block: the null device plays in real time, so none is processed while
    // the ring fills.
    auto block = MakeBlock(48000, 2, 16, Ramp(48000, 2, 3));
    // Fills every place in the ring, blocks 0 to 95, so that the next call is the first without a
    // free buffer.
    for (int i = 0; i < AudioOpenAL::kNumBuffers; ++i)
        ASSERT_TRUE(target->StreamAudio(0, block.get())) << "block " << i;
    EXPECT_FALSE(target->StreamAudio(0, block.get()));
    EXPECT_TRUE(log.Contains("Audio overloaded.  Dropping audio packet: 96 0"));
    // Dropping a block must not disturb what is already queued: the 96 blocks stay and the source
    // plays on.
    const tAudioQueueState state = target->GetQueueState();
    EXPECT_EQ(state.queued, AudioOpenAL::kNumBuffers);
    EXPECT_EQ(state.state, AL_PLAYING);
}

TEST(AudioTarget, AnUnderrunRestartsTheSourceWithTheNextBlock)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    auto target = MakeUnmutedTarget();
    auto block = MakeBlock(48000, 2, 16, Ramp(480, 2, 4)); // 10 ms
    ASSERT_TRUE(target->StreamAudio(0, block.get()));
    EXPECT_EQ(target->GetQueueState().state, AL_PLAYING);
    // Waits for the 10 ms block to play out in real time. The 10 s limit only leaves room for a
    // slow machine.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return target->GetQueueState().state == AL_STOPPED; }, 10s))
        << "the source never ran dry";

    ASSERT_TRUE(target->StreamAudio(0, block.get()));
    const tAudioQueueState state = target->GetQueueState();
    EXPECT_EQ(state.state, AL_PLAYING);
    // A count of 2 would mean that the finished buffer was still attached to the source, and the
    // ring would lose a place with each underrun.
    EXPECT_EQ(state.queued, 1) << "the played buffer was returned to the ring";
}

TEST(AudioTarget, AFormatChangeReplacesTheSourceAndItsBuffers)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Null);
    kxtest::LogCapture log;
    auto target = MakeUnmutedTarget();
    auto stereo = MakeBlock(48000, 2, 16, Ramp(48000, 2, 5));
    // Five seconds of sound are queued, so the source is still playing with buffers attached when
    // the format changes.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(target->StreamAudio(0, stereo.get()));
    EXPECT_EQ(target->GetQueueState().queued, 5);
    // Checked before the change too, so that finding the same line afterwards can be put down to
    // the change of format.
    EXPECT_FALSE(log.Contains("AudioOpenAL Stopped Decoding"));

    auto mono = MakeBlock(44100, 1, 16, Ramp(441, 1, 6));
    ASSERT_TRUE(target->StreamAudio(0, mono.get()));
    EXPECT_TRUE(log.Contains("AudioOpenAL Stopped Decoding")) << "the old source was stopped and emptied first";
    EXPECT_TRUE(log.Contains("Audio: hz:44100 chans:1 bits:2 fmt:4353"));
    const tAudioQueueState state = target->GetQueueState();
    EXPECT_EQ(state.queued, 1) << "the new source holds only the new block";
    EXPECT_EQ(target->GetFormat(), AL_FORMAT_MONO16);
    // OpenAL reports an error when a buffer still attached to a source is deleted, so this would
    // catch a teardown in the wrong order.
    EXPECT_FALSE(log.Contains("OpenAL error"));
}

TEST(AudioTarget, WithoutADeviceBlocksAreRefusedQuietly)
{
    SELECT_BACKEND(kxtest::eOpenALBackend::Missing);
    kxtest::LogCapture log;
    auto target = MakeUnmutedTarget();
    EXPECT_FALSE(target->HasDevice());
    auto block = MakeBlock(48000, 2, 16, Ramp(256, 2, 7));
    // Many blocks are streamed to show that the missing device is reported once and not for each
    // refused block.
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(target->StreamAudio(0, block.get()));
    EXPECT_EQ(log.Count("Audio: no OpenAL device; audio is not played"), 1u);
    // A refused block still counts as received, just as a muted one does.
    EXPECT_TRUE(target->HasReceivedAudio());
    // Stopping has to work without a device or a source, and so does the destruction that follows.
    target->Stop();
    target.reset();
    EXPECT_TRUE(log.Contains("Destroyed OpenAL"));
}

TEST(AudioTarget, TheWaveOutputHoldsTheStreamedSamples)
{
    kxtest::TempDir dir;
    const std::string wave = dir.file("out.wav");
    SELECT_BACKEND(kxtest::eOpenALBackend::Wave, wave);

    constexpr int kFrames = 256;
    // 60 blocks stay below the ring's 96 places, so none can be dropped even if nothing has played
    // yet. Together they last 60 * 256 / 48000 = 0.32 s.
    constexpr int kBlocks = 60;
    std::vector<int16_t> streamed;
    {
        auto target = MakeUnmutedTarget();
        for (int i = 0; i < kBlocks; ++i) {
            // Each block gets its own seed and so starts elsewhere in the pattern: block 0 begins
            // with 2726, block 1 with -12547. Lost or swapped blocks can then be told apart.
            const std::vector<int16_t> samples = Ramp(kFrames, 2, 100 + i);
            streamed.insert(streamed.end(), samples.begin(), samples.end());
            auto block = MakeBlock(48000, 2, 16, samples);
            ASSERT_TRUE(target->StreamAudio(0, block.get())) << "block " << i;
        }
        // Destroying the target too early would cut off blocks that are not mixed yet, so the
        // source has to run dry first.
        ASSERT_TRUE(kxtest::WaitUntil([&] { return target->GetQueueState().state == AL_STOPPED; }, 20s))
            << "the stream did not finish playing";
    } // closing the device completes the file

    kxtest::tWavePcm pcm;
    ASSERT_TRUE(kxtest::ReadWaveFile(wave, pcm));
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.sampleRate, 48000);
    // Every block is there whole and in order. The device plays in real time, so a block
    // that came later than the one before ran out leaves silence between them, and only
    // silence.
    constexpr size_t kBlockSamples = kFrames * 2;
    // Marks the end of the last block found. Each search starts here, so blocks in the wrong order
    // are not accepted.
    auto cursor = pcm.samples.begin();
    for (int i = 0; i < kBlocks; ++i) {
        const auto block = streamed.begin() + static_cast<long>(i * kBlockSamples);
        const auto found = std::search(cursor, pcm.samples.end(), block, block + static_cast<long>(kBlockSamples));
        ASSERT_NE(found, pcm.samples.end()) << "block " << i << " is not whole in the output after block " << i - 1;
        // Samples alternate between left and right, so an odd offset would mean swapped channels.
        ASSERT_EQ((found - pcm.samples.begin()) % 2, 0) << "block " << i << " starts between frames";
        // Whatever precedes the first block is not checked, only the gaps between blocks.
        if (i > 0) {
            EXPECT_TRUE(std::all_of(cursor, found, [](int16_t v) { return v == 0; }))
                << "something other than silence before block " << i;
        }
        cursor = found + static_cast<long>(kBlockSamples);
    }
}

} // namespace
