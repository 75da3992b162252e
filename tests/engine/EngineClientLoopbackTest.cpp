// The engine client against the project's loopback game server (tools/loopback-server) on
// 127.0.0.2: the server's moving test picture, LZ4-packed, arrives by TCP and then by RTP
// once the handshake has succeeded, and every picture drawn is the one the server coded;
// datagrams the server reorders still give exact frames, and those it drops are reported
// corrupt to it and counted lost.
#include "EngineClientHarness.h"
#include "LoopbackServer.h"
#include "encoders/TestPictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::WaitUntil;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr unsigned kFrames = 300;

ByteVector Visible(ByteVector pixels)
{
    for (size_t b = 3; b < pixels.size(); b += 4)
        pixels[b] = 0;
    return pixels;
}

tLoopbackServerOptions Options(eTestPicture picture = eTestPicture::Temporal)
{
    tLoopbackServerOptions options;
    options.picture = picture == eTestPicture::Temporal ? "temporal" : "literals";
    options.videoMethod = KXLoopbackVideoPreset("lz4", kWidth, kHeight);
    options.fps = 120;
    options.frames = kFrames;
    options.seconds = 30;
    options.logLevel = LOG_LEVEL_NONE;
    return options;
}

struct LoopbackSession {
    CLoopbackServer server;
    const eTestPicture picture;
    kxtest::RecordingVideoTarget video;
    kxtest::TestEngineClient client;

    explicit LoopbackSession(const tLoopbackServerOptions& options)
        : server(options), picture(options.picture == "literals" ? eTestPicture::Literals : eTestPicture::Temporal)
    {
        EXPECT_TRUE(server.Start());
        client.SetVideoTarget(&video);
        const std::string address = options.address + ":" + std::to_string(server.GetPort());
        EXPECT_TRUE(client.Setup(address.c_str()));
    }
    ~LoopbackSession()
    {
        client.StopThread();
        server.Stop();
    }
    // Frame number -> picture, the decoded ones.
    std::map<int, ByteVector> Decoded()
    {
        std::map<int, ByteVector> out;
        for (const kxtest::tDrawn& d : video.Drawn())
            if (d.type != FRAME_TYPE_DISCONNECTED)
                out[d.frameNumber] = Visible(d.bytes);
        return out;
    }
    // The server's frames are its test pictures in order: frame n shows picture n - 1.
    ByteVector Expected(int frame) const
    {
        return Visible(KXMakeTestPicture(picture, KX_FORMAT_XRGB, kWidth, kHeight, frame - 1));
    }
};

TEST(EngineClientLoopback, TheServersFramesArrivePixelExactByTcpThenRtp)
{
    // The first media packets go by TCP whatever the handshake's speed; RTP takes over after.
    tLoopbackServerOptions options = Options();
    options.tcpPacketThreshold = 40;
    LoopbackSession s(options);
    ASSERT_TRUE(WaitUntil([&] { return s.server.GetStats().framesSent >= kFrames; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return s.Decoded().count(kFrames) == 1; }, 5s));
    const std::map<int, ByteVector> decoded = s.Decoded();
    for (const auto& [frame, pixels] : decoded)
        ASSERT_EQ(pixels, s.Expected(frame)) << "frame " << frame;
    // The first RTP frames may overtake the last TCP ones as the path changes; nothing else is lost.
    EXPECT_GE(decoded.size(), kFrames - 5);
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_GT(stats.mediaPacketsByTcp, 0u);
    EXPECT_GT(stats.mediaPacketsByRtp, 0u);
    EXPECT_EQ(stats.handshakes, 1u);
    EXPECT_TRUE(WaitUntil([&] { return s.server.GetStats().frameReportsOK > 0; }));
    EXPECT_EQ(s.client.GetMaxPlayers(), 1);
    EXPECT_EQ(s.client.GetConnectionType(), 1);
}

TEST(EngineClientLoopback, ReorderedDatagramsStillGiveExactFrames)
{
    // Noise packs badly: about ten packets a frame, so swaps fall inside frames too.
    tLoopbackServerOptions options = Options(eTestPicture::Literals);
    options.reorderShare = 0.3;
    LoopbackSession s(options);
    ASSERT_TRUE(WaitUntil([&] { return s.server.GetStats().framesSent >= kFrames; }, 20s));
    // The last frame may be the one overtaken by nothing: wait for the client to settle.
    WaitUntil([&] { return s.Decoded().count(kFrames) == 1; }, 2s);
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_GT(stats.reordered, 50u);
    EXPECT_GE(stats.videoPackets, 5u * kFrames);
    const std::map<int, ByteVector> decoded = s.Decoded();
    for (const auto& [frame, pixels] : decoded)
        ASSERT_EQ(pixels, s.Expected(frame)) << "frame " << frame;
    // A packet held back past the next frame's first comes too late for its frame: that
    // frame is counted lost and not drawn, never drawn wrong.
    EXPECT_GE(decoded.size(), kFrames / 2);
    EXPECT_GT(s.client.GetPacketsLostTotal(), 0u);
}

TEST(EngineClientLoopback, DroppedDatagramsAreReportedCorruptAndCountedLost)
{
    tLoopbackServerOptions options = Options();
    options.dropShare = 0.05;
    LoopbackSession s(options);
    ASSERT_TRUE(WaitUntil([&] { return s.server.GetStats().framesSent >= kFrames; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return s.server.GetStats().dropped > 0 && s.client.GetPacketsLostTotal() > 0; }));
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_GT(stats.frameReports, stats.frameReportsOK) << "some reports name corrupt frames";
    // A frame with a hole is not handed to these stages, so what is drawn is whole.
    const std::map<int, ByteVector> decoded = s.Decoded();
    for (const auto& [frame, pixels] : decoded)
        ASSERT_EQ(pixels, s.Expected(frame)) << "frame " << frame;
    EXPECT_GT(decoded.size(), kFrames / 2);
}

} // namespace
