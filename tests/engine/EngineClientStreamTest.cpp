// Whole streams into a running engine client: a game server on 127.0.0.2 sends a video
// setup and frames of one to eight packets, over TCP and then RTP, and every picture the
// client draws is compared with what the server coded. Frames dropped on purpose are
// reported corrupt and counted lost; datagrams sent out of order still give exact frames;
// a HUD update over RTP shows with the next picture.
#include "EngineClientHarness.h"
#include "encoders/LosslessFrameEncoder.h"
#include "engine/KXPacketGame.h"
#include "encoders/TestPictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::WaitUntil;

namespace {

enum class eVia { Tcp, Rtp };

// A client with a video target, connected to a raw game server whose ID opened RTP.
struct Streaming {
    kxtest::RawGameServer server;
    kxtest::RecordingVideoTarget video;
    kxtest::TestEngineClient client;
    uint16_t rtpPort = 0;

    Streaming()
    {
        client.SetVideoTarget(&video);
        EXPECT_TRUE(client.Setup(server.Address().c_str()));
        EXPECT_TRUE(server.Accept());
        server.Peer().ReadPacket(); // ID
        server.Peer().ReadPacket(); // ping
        rtpPort = server.OpenRtp();
        EXPECT_NE(rtpPort, 0);
        EXPECT_TRUE(server.SendTcp(KX_PACKET_ID, kxtest::IdPayload({2, 3, 0}, 1, KX_ID_MODE_RTP_PORT, rtpPort)));
        // The client's session is open once its opening packets arrive.
        EXPECT_TRUE(WaitUntil([&] { return server.RtpCount() >= size_t{CRTPClientSession::kOpeningPackets}; }));
    }
    ~Streaming() { client.StopThread(); }

    bool Send(eVia via, uint16_t type, const ByteVector& payload)
    {
        return via == eVia::Tcp ? server.SendTcp(type, payload) : server.SendRtp(type, payload);
    }
    // The highest frame number drawn so far.
    int LastDrawnFrame()
    {
        const std::vector<kxtest::tDrawn> drawn = video.Drawn();
        int last = 0;
        for (const kxtest::tDrawn& d : drawn)
            if (d.type != FRAME_TYPE_DISCONNECTED)
                last = std::max(last, d.frameNumber);
        return last;
    }
    // Keeps at most a few frames in flight, so that no datagram is lost to a full buffer.
    void Pace(int frame) { WaitUntil([&] { return LastDrawnFrame() >= frame - 4; }, 2000ms); }
    std::map<int, ByteVector> DecodedByFrame()
    {
        std::map<int, ByteVector> out;
        for (const kxtest::tDrawn& d : video.Drawn())
            if (d.type != FRAME_TYPE_DISCONNECTED)
                out[d.frameNumber] = d.bytes;
        return out;
    }
    // Frame reports the server received: frame -> history bits (the last one per frame).
    std::map<uint32_t, uint32_t> Reports()
    {
        std::map<uint32_t, uint32_t> out;
        for (const ByteVector& payload : server.RtpPackets(KX_PACKET_FRAME_REPORT)) {
            _tKXPacketFrameReport report;
            if (KXReadPacketFrameReport(payload, report))
                out[report.frameNumber] = report.history;
        }
        return out;
    }
};

// Format 1's fourth byte is unused: the lossless stages send none and decode it as 0.
ByteVector Visible(ByteVector pixels)
{
    for (size_t b = 3; b < pixels.size(); b += 4)
        pixels[b] = 0;
    return pixels;
}

size_t PacketsFor(int i, size_t bytes, size_t perPacket)
{
    return std::max<size_t>(1 + i % 8, (bytes + perPacket - 1) / perPacket);
}

TEST(EngineClientStream, ThreeHundredFramesOverTcpThenRtpArrivePixelExact)
{
    Streaming s;
    const std::string method = "[I:[48,32,1,3]][LZD:1]";
    CLosslessFrameEncoder encoder;
    ASSERT_TRUE(encoder.Setup(method));
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(48, 32, method)));

    std::map<int, ByteVector> sent;
    std::set<size_t> packetCounts;
    for (int i = 0; i < 300; ++i) {
        const int frame = i + 1;
        const eVia via = frame <= 150 ? eVia::Tcp : eVia::Rtp;
        if (frame == 151) { // everything sent by TCP is in before RTP overtakes it
            ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == 150; }));
        }
        const auto kind = (i / 10) % 2 ? eTestPicture::Temporal : eTestPicture::Runs;
        ByteVector picture = KXMakeTestPicture(kind, 1, 48, 32, i);
        const ByteVector coded = encoder.Encode(picture.data(), i % 100 == 0);
        const size_t packets = PacketsFor(i, coded.size(), 1200);
        packetCounts.insert(packets);
        for (const ByteVector& payload : kxtest::VideoFramePayloads(static_cast<uint16_t>(frame), coded, packets, i % 100 == 0))
            ASSERT_TRUE(s.Send(via, KX_PACKET_VIDEO, payload)) << "frame " << frame;
        sent[frame] = Visible(picture);
        s.Pace(frame);
    }
    ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == 300; })) << "last drawn " << s.LastDrawnFrame();
    EXPECT_EQ(packetCounts.size(), 8u) << "frames of one to eight packets";

    const std::map<int, ByteVector> decoded = s.DecodedByFrame();
    ASSERT_EQ(decoded.size(), 300u);
    for (const auto& [frame, pixels] : sent)
        ASSERT_EQ(Visible(decoded.at(frame)), pixels) << "frame " << frame;
    EXPECT_EQ(s.client.GetPacketsLostTotal(), 0u);
    EXPECT_EQ(s.client.GetConnectionType(), 1);

    // Over RTP every frame was reported, all valid.
    ASSERT_TRUE(WaitUntil([&] { return s.Reports().count(300) == 1; }));
    const std::map<uint32_t, uint32_t> reports = s.Reports();
    EXPECT_EQ(reports.begin()->first, 151u) << "no frame reports while the media came by TCP";
    EXPECT_EQ(reports.at(300), 0xFFFFFFFFu);
}

TEST(EngineClientStream, FramesDroppedOnPurposeAreReportedCorruptAndCountedLost)
{
    Streaming s;
    // Pass-through: what the server sends is the picture.
    const std::string method = "[I:[32,24,1,3]]";
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(32, 24, method)));
    const int kMiddleMissing = 20, kWholeFrameMissing = 40, kLastMissing = 60, kFrames = 80;
    std::map<int, ByteVector> sent;
    for (int frame = 1; frame <= kFrames; ++frame) {
        const ByteVector picture = KXMakeTestPicture(eTestPicture::Literals, 1, 32, 24, frame);
        const size_t packets = 3 + frame % 6; // 3 to 8: a 3072-byte picture needs at least 3
        const std::vector<ByteVector> payloads =
            kxtest::VideoFramePayloads(static_cast<uint16_t>(frame), picture, packets, true);
        for (size_t p = 0; p < payloads.size(); ++p) {
            if (frame == kWholeFrameMissing || (frame == kMiddleMissing && p == 1) ||
                (frame == kLastMissing && p + 1 == payloads.size()))
                continue;
            ASSERT_TRUE(s.server.SendRtp(KX_PACKET_VIDEO, payloads[p]));
        }
        sent[frame] = picture;
        s.Pace(frame);
    }
    ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == kFrames; }));
    // One packet each for the two partial frames, five for the frame that never came.
    EXPECT_EQ(s.client.GetPacketsLostTotal(), 1u + 5u + 1u);

    const std::map<int, ByteVector> decoded = s.DecodedByFrame();
    for (const auto& [frame, pixels] : sent) {
        if (frame == kMiddleMissing || frame == kWholeFrameMissing || frame == kLastMissing)
            continue;
        ASSERT_EQ(decoded.count(frame), 1u) << "frame " << frame;
        ASSERT_EQ(decoded.at(frame), pixels) << "frame " << frame;
    }
    EXPECT_EQ(decoded.count(kWholeFrameMissing), 0u);

    ASSERT_TRUE(WaitUntil([&] { return s.Reports().count(kFrames) == 1; }));
    const std::map<uint32_t, uint32_t> reports = s.Reports();
    // Bit k of the report for frame F stands for frame F - k.
    auto validIn = [&](uint32_t reportFrame, uint32_t frame) {
        return (reports.at(reportFrame) >> (reportFrame - frame) & 1u) != 0;
    };
    for (uint32_t reportFrame : {70u, 80u})
        for (uint32_t frame = reportFrame - 31; frame <= reportFrame; ++frame) {
            const bool dropped = frame == uint32_t(kMiddleMissing) || frame == uint32_t(kWholeFrameMissing) ||
                                 frame == uint32_t(kLastMissing);
            EXPECT_EQ(validIn(reportFrame, frame), !dropped) << "frame " << frame << " in report " << reportFrame;
        }
}

TEST(EngineClientStream, DatagramsOutOfOrderStillGiveExactFrames)
{
    Streaming s;
    const std::string method = "[I:[48,32,1,3]][LZD:1]";
    CLosslessFrameEncoder encoder;
    ASSERT_TRUE(encoder.Setup(method));
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(48, 32, method)));
    std::map<int, ByteVector> sent;
    for (int frame = 1; frame <= 60; ++frame) {
        ByteVector picture = KXMakeTestPicture(eTestPicture::Temporal, 1, 48, 32, frame);
        const ByteVector coded = encoder.Encode(picture.data(), frame == 1);
        std::vector<ByteVector> payloads =
            kxtest::VideoFramePayloads(static_cast<uint16_t>(frame), coded,
                                       std::max<size_t>(2 + frame % 7, PacketsFor(0, coded.size(), 1200)), frame == 1);
        // Reversed, or the first packet last.
        if (frame % 2)
            std::reverse(payloads.begin(), payloads.end());
        else
            std::rotate(payloads.begin(), payloads.begin() + 1, payloads.end());
        for (const ByteVector& payload : payloads)
            ASSERT_TRUE(s.server.SendRtp(KX_PACKET_VIDEO, payload));
        sent[frame] = Visible(picture);
        s.Pace(frame);
    }
    ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == 60; }));
    const std::map<int, ByteVector> decoded = s.DecodedByFrame();
    ASSERT_EQ(decoded.size(), sent.size());
    for (const auto& [frame, pixels] : sent)
        ASSERT_EQ(Visible(decoded.at(frame)), pixels) << "frame " << frame;
    EXPECT_EQ(s.client.GetPacketsLostTotal(), 0u);
}

TEST(EngineClientStream, AHudUpdateOverRtpShowsWithTheNextPicture)
{
    Streaming s;
    const std::string method = "[I:[8,8,1,3]]";
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_DATA_DISPLAY_SETUP, malloctKXPacketDataDisplaySetup(0, 3, 3, "Score")));
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(8, 8, method)));
    const ByteVector picture(8 * 8 * 4, 0x5A);
    ASSERT_TRUE(s.server.SendTcp(KX_PACKET_VIDEO, kxtest::VideoFramePayloads(1, picture, 1).front()));
    ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == 1; }));

    ByteVector update;
    ByteWriter writer(update);
    KXWritePacketDataDisplayUpdate(writer, 0, 3, 0, 42);
    ASSERT_TRUE(s.server.SendRtp(KX_PACKET_DATA_DISPLAY_UPDATE, update));
    ASSERT_TRUE(s.server.SendRtp(KX_PACKET_VIDEO, kxtest::VideoFramePayloads(2, picture, 1).front()));
    ASSERT_TRUE(WaitUntil([&] { return s.LastDrawnFrame() == 2; }));

    std::map<int, std::vector<std::string>> hudByFrame;
    for (const kxtest::tDrawn& d : s.video.Drawn())
        if (d.type != FRAME_TYPE_DISCONNECTED)
            hudByFrame[d.frameNumber] = d.hud;
    EXPECT_EQ(hudByFrame.at(1), std::vector<std::string>{"Score=0"});
    EXPECT_EQ(hudByFrame.at(2), std::vector<std::string>{"Score=42"});
}

} // namespace
