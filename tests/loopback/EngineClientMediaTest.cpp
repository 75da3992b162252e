// The loopback game server streaming to the engine client, as a session plays: TCP until
// the RTP handshake, RTP after, the client's real decoders, and every picture or sound
// held against what the server coded.
#include "MediaChecks.h"

#include "../engine/EngineClientHarness.h"
#include "LoopbackOptions.h"
#include "LoopbackServer.h"
#include "coder/VideoBuffer.h"
#include "encoders/H264Pictures.h"
#include "encoders/TestPictures.h"
#include "engine/KXEngineClient.h"
#include "osa/AudioOpenAL.h"
#include "osa/KXAudioBase.h"
#include "support/LogCapture.h"
#include "support/OpenALTestBackend.h"
#include "support/TestSupport.h"
#include "support/WaveFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the video target saw of each decoded picture, checked as it was drawn (the
// pictures themselves are not kept: 300 of them at 1280 x 720 would take a gigabyte).
struct tSeenFrame {
    int number = 0;
    FRAME_TYPE type = FRAME_TYPE_DECODED;
    bool checked = false; // the picture was held against its source
    bool good = false;    // and it passed
    double snr = 0.0;
};

// A video target that hands each decoded picture to a check on the engine thread.
class CheckedVideo {
public:
    using Check = std::function<bool(int frame, const CVideoBuffer& picture, double& snr)>;

    CheckedVideo(Check check, int every) : m_check(std::move(check)), m_every(every)
    {
        target.SetKeepPictures(false);
        target.SetOnDraw([this](CVideoBuffer* picture, FRAME_TYPE type) { OnDraw(picture, type); });
    }

    std::vector<tSeenFrame> Seen()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen.size();
    }

    kxtest::RecordingVideoTarget target;

private:
    // engine thread
    void OnDraw(CVideoBuffer* picture, FRAME_TYPE type)
    {
        if (type == FRAME_TYPE_DISCONNECTED || !picture)
            return;
        tSeenFrame seen;
        seen.number = picture->GetInfo().frameNumber;
        seen.type = type;
        if (m_every > 0 && seen.number % m_every == 0) {
            seen.checked = true;
            seen.good = m_check(seen.number, *picture, seen.snr);
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_seen.push_back(seen);
    }

    Check m_check;
    int m_every;
    std::mutex m_mutex;
    std::vector<tSeenFrame> m_seen; // guarded by m_mutex
};

tLoopbackServerOptions ServerOptions(const std::string& videoMethod, unsigned frames, unsigned fps)
{
    tLoopbackServerOptions options;
    options.address = kxtest::kServerAddress;
    options.videoMethod = videoMethod;
    options.audioMethod.clear();
    options.fps = fps;
    options.frames = frames;
    options.seconds = 120;
    options.logLevel = LOG_LEVEL_NONE;
    return options;
}

std::string ServerText(const CLoopbackServer& server)
{
    return std::string(kxtest::kServerAddress) + ":" + std::to_string(server.GetPort());
}

// Frames 1..n, each drawn once as a decoded frame in order, and every checked one good.
void ExpectEveryFrame(const std::vector<tSeenFrame>& seen, int n)
{
    ASSERT_EQ(seen.size(), static_cast<size_t>(n));
    size_t checked = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(seen[i].number));
        EXPECT_EQ(seen[i].number, static_cast<int>(i) + 1);
        EXPECT_EQ(seen[i].type, FRAME_TYPE_DECODED);
        if (seen[i].checked) {
            ++checked;
            EXPECT_TRUE(seen[i].good) << "SNR " << seen[i].snr;
        }
    }
    EXPECT_GT(checked, 0u);
}

// The picture as a lossless coder keeps it: format 1's fourth byte is not kept.
bool SameAsTestPicture(int frame, const CVideoBuffer& picture)
{
    const CVideoBufferInfo& info = picture.GetInfo();
    const std::vector<uint8_t> expected =
        KXMakeTestPicture(eTestPicture::Temporal, info.format, info.fullWidth, info.fullHeight, frame - 1);
    if (picture.GetLength() != expected.size())
        return false;
    const uint8_t* got = picture.GetData();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (info.format == KX_FORMAT_XRGB && i % 4 == 3)
            continue;
        if (got[i] != expected[i])
            return false;
    }
    return true;
}

// The sizes keep every coded frame within the 128 packets a frame may have.
struct LosslessCase {
    const char* name; // the server's named coder
    int width;
    int height;
};

void PrintTo(const LosslessCase& c, std::ostream* os)
{
    *os << c.name << " " << c.width << "x" << c.height;
}

class EngineClientLossless : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(EngineClientLossless, StreamsThreeHundredFramesPixelExact)
{
    constexpr int kFrames = 300;
    const LosslessCase& c = GetParam();
    const std::string method =
        KXLoopbackVideoPreset(c.name, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
    CLoopbackServer server(ServerOptions(method, kFrames, 100));
    ASSERT_TRUE(server.Start());

    CheckedVideo video([](int frame, const CVideoBuffer& picture, double&) { return SameAsTestPicture(frame, picture); },
                       1);
    kxtest::TestEngineClient client;
    client.SetVideoTarget(&video.target);
    ASSERT_TRUE(client.Setup(ServerText(server).c_str()));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server.GetStats().framesSent >= kFrames; }, 60s));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return video.Count() >= kFrames; }, 10s)) << video.Count() << " frames";
    ExpectEveryFrame(video.Seen(), kFrames);
    EXPECT_EQ(client.GetConnectionType(), 1) << "the stream went over to RTP";
    const tLoopbackServerStats stats = server.GetStats();
    EXPECT_GT(stats.mediaPacketsByRtp, 0u);
    EXPECT_EQ(stats.keyFramesAsked, 0u);
    client.StopThread();
}

INSTANTIATE_TEST_SUITE_P(Coders, EngineClientLossless,
                         ::testing::Values(LosslessCase{"runs", 160, 120}, LosslessCase{"lz4", 160, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 320 x 240 a pixel-run key frame needs more than the 128 packets a frame may have, so
// the server cannot send it. What follows must not be a difference against that picture:
// the client would draw wrong pictures that decode without error.
TEST(EngineClientLosslessTooLarge, NoFrameDependsOnOneTheServerCouldNotSend)
{
    kxtest::LogCapture log;
    CLoopbackServer server(ServerOptions(KXLoopbackVideoPreset("runs", 320, 240), 300, 100));
    ASSERT_TRUE(server.Start());
    CheckedVideo video([](int frame, const CVideoBuffer& picture, double&) { return SameAsTestPicture(frame, picture); },
                       1);
    kxtest::TestEngineClient client;
    client.SetVideoTarget(&video.target);
    ASSERT_TRUE(client.Setup(ServerText(server).c_str()));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return log.Count("was not coded") >= 30; }, 30s))
        << "the server sent frames of this size: the case no longer shows a refused frame";
    for (const tSeenFrame& seen : video.Seen()) {
        SCOPED_TRACE("frame " + std::to_string(seen.number));
        EXPECT_TRUE(seen.good) << "a drawn picture differs from the server's";
    }
    client.StopThread();
}

TEST(EngineClientH264, StreamsThreeHundredFramesOfAMovingPictureAt720pAndEveryFrameDecodes)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows libx264 and libavcodec tenfold; fewer frames cross the same
    // threads and locks.
    constexpr int kFrames = 60;
#else
    constexpr int kFrames = 300;
#endif
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    tLoopbackServerOptions options = ServerOptions(KXLoopbackVideoPreset("h264", kWidth, kHeight), kFrames, 60);
    options.picture = "moving";
    CLoopbackServer server(options);
    ASSERT_TRUE(server.Start());

    // Every tenth picture against its source: converting a 1280 x 720 picture costs about
    // what decoding it does, and the engine thread has the stream to keep up with.
    CheckedVideo video(
        [](int frame, const CVideoBuffer& picture, double& snr) {
            const std::vector<uint8_t> source = KXMakeMovingPicture(kWidth, kHeight, frame - 1);
            if (picture.GetLength() != source.size())
                return false;
            snr = kxtest::PictureSnr(picture.GetData(), source.data(), source.size());
            return snr > kxtest::kH264MinSnrDb;
        },
        10);
    kxtest::TestEngineClient client;
    client.SetVideoTarget(&video.target);
    ASSERT_TRUE(client.Setup(ServerText(server).c_str()));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server.GetStats().framesSent >= kFrames; }, 90s));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return video.Count() >= kFrames; }, 20s)) << video.Count() << " frames";
    ExpectEveryFrame(video.Seen(), kFrames);
    EXPECT_EQ(client.GetConnectionType(), 1) << "the stream went over to RTP";
    EXPECT_EQ(video.target.GetWidth(), static_cast<uint32_t>(kWidth));
    EXPECT_EQ(video.target.GetHeight(), static_cast<uint32_t>(kHeight));
    // No frame was reported corrupt, so none asked for a key frame.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server.GetStats().frameReports > 0; }));
    const tLoopbackServerStats stats = server.GetStats();
    EXPECT_EQ(stats.frameReportsOK, stats.frameReports);
    EXPECT_EQ(stats.keyFramesAsked, 0u);
    client.StopThread();
}

// Ten seconds of the server's CELT tone through the client's audio path into OpenAL Soft's
// wave writer, which mixes what is played into a file in real time: the file holds the
// tone, for the whole time it was streamed.
TEST(EngineClientAudio, TenSecondsOfTheServersToneReachTheWaveOutput)
{
    constexpr int kRate = 48000;
    constexpr int kBlock = 256;
    constexpr unsigned kSeconds = 10;
    constexpr uint64_t kBlocks = kSeconds * kRate / kBlock;
    kxtest::TempDir dir;
    const std::string wave = dir.file("session.wav");
    if (!kxtest::SelectOpenALBackend(kxtest::eOpenALBackend::Wave, wave))
        GTEST_SKIP() << "OpenAL Soft was set up for another backend in this process (ctest runs cases alone)";

    tLoopbackServerOptions options = ServerOptions("", 0, 60);
    options.audioMethod = KXLoopbackAudioPreset("celt");
    options.audioBlockSamples = kBlock;
    CLoopbackServer server(options);
    ASSERT_TRUE(server.Start());
    {
        // As a session makes it: muted until the game shows.
        std::unique_ptr<CKXAudioBase> audio(CKXAudioBase::create());
        ASSERT_NE(audio, nullptr);
        auto* openal = dynamic_cast<AudioOpenAL*>(audio.get());
        ASSERT_NE(openal, nullptr);
        ASSERT_TRUE(openal->HasDevice());
        audio->unmute();
        kxtest::TestEngineClient client;
        client.SetAudioTarget(audio.get());
        ASSERT_TRUE(client.Setup(ServerText(server).c_str()));
        ASSERT_TRUE(kxtest::WaitUntil([&] { return server.GetStats().audioBlocksSent >= kBlocks; }, 40s))
            << server.GetStats().audioBlocksSent << " blocks";
        // The engine thread stops first, so that what it queued plays out (the end of the
        // connection would stop the source) and the queue may be read here.
        client.StopThread();
        EXPECT_TRUE(kxtest::WaitUntil([&] { return openal->GetQueueState().state != AL_PLAYING; }, 5s));
        EXPECT_EQ(client.GetConnectionType(), 1) << "the stream went over to RTP";
        EXPECT_GT(server.GetStats().mediaPacketsByRtp, 0u);
        client.SetAudioTarget(nullptr);
    } // closing the device completes the file
    server.Stop();

    kxtest::tWavePcm pcm;
    ASSERT_TRUE(kxtest::ReadWaveFile(wave, pcm));
    ASSERT_EQ(pcm.channels, 2);
    ASSERT_EQ(pcm.sampleRate, kRate);
    // The audible stretch: from the first to the last sample frame of some level.
    long first = -1;
    long last = -1;
    const long frames = static_cast<long>(pcm.samples.size() / 2);
    for (long i = 0; i < frames; ++i) {
        if (std::abs(pcm.samples[static_cast<size_t>(i) * 2]) > 2000) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    ASSERT_GE(first, 0) << "the output is silent";
    EXPECT_GE(last - first, static_cast<long>(kSeconds * kRate) - kRate / 10) << "under ten seconds of tone";
    const std::vector<int16_t> tone(pcm.samples.begin() + first * 2, pcm.samples.begin() + (last + 1) * 2);
    kxtest::ExpectTone(tone, 2, kRate, 440.0, 8000.0);
}

} // namespace
