// The engine client's gathering of video packets into frames, driven packet by packet on
// the test's thread: when a frame goes to its decoder and with which bytes, what counts as
// lost, wrap, old and duplicate packets, early packets and the video setup.
#include "EngineClientHarness.h"
#include "LogCapture.h"
#include "TestEngine.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

using kxtest::ByteVector;
using kxtest::RecordingVideoTarget;
using kxtest::TestEngineClient;
using kxtest::VideoPacketPayload;

namespace {

// Returns n bytes counting up from first, so Fill(7, 200) is 200 to 206. Packets filled from
// different starts differ, and a swapped or repeated packet then shows up in the joined frame.
ByteVector Fill(size_t n, uint8_t first)
{
    ByteVector bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Builds the bytes expected of a whole frame by appending the parts in the order given, which is
// packet order and not arrival order.
ByteVector Join(std::initializer_list<ByteVector> parts)
{
    ByteVector all;
    for (const ByteVector& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A client on no thread, with a record and a video target; packets go in through the dispatch.
struct Gathering {
    // Declared before the client because the client is given a plain pointer to it. Members are
    // destroyed in reverse order, so the target outlives the client.
    RecordingVideoTarget video;
    TestEngineClient client;
    // Supplies the connection that the helpers below pass to Deliver. The video setup is kept
    // under this record too, in videoDecoders.
    std::shared_ptr<tEngineConnectInfo> record;

    explicit Gathering(const std::string& method = "[T]", bool withTarget = true)
    {
        // Set before the setup below, since the setup is what creates the coder for the method
        // string.
        client.useCapture = true;
        if (withTarget)
            client.SetVideoTarget(&video);
        record = kxtest::AddIdleRecord(client);
        // EXPECT rather than ASSERT, because the fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(Setup(method), 1);
    }
    // Returns what the dispatch returned: 1 for an accepted setup, 0 for a refused one. Calling it
    // again replaces the coder of the same stream.
    int Setup(const std::string& method, unsigned stream = 0)
    {
        return client.Deliver(record->Connection(), KX_PACKET_VIDEO_SETUP,
                              kxtest::VideoSetupPayload(16, 16, method, stream));
    }
    // Packet `index` of `count` of frame `frame`, its data `data`.
    int Packet(uint16_t frame, uint16_t index, uint16_t count, const ByteVector& data, unsigned stream = 0)
    {
        // Only packet 0 is marked as key. A test that holds back or delays packet 0 therefore also
        // holds back the frame's key flag.
        return client.Deliver(record->Connection(), KX_PACKET_VIDEO,
                              VideoPacketPayload(frame, index, count, data, index == 0, stream));
    }
    // A whole frame of one packet.
    void Frame(uint16_t frame, uint8_t fill = 0) { Packet(frame, 0, 1, ByteVector(4, fill)); }
    // One entry for each draw, in drawing order, so a frame drawn twice would appear twice and
    // fail the comparisons.
    std::vector<int> DrawnFrames()
    {
        std::vector<int> frames;
        for (const kxtest::tDrawn& d : video.Drawn())
            frames.push_back(d.frameNumber);
        return frames;
    }
};

struct tLossCase {
    const char* name;
    std::vector<uint16_t> frames; // single-packet frames in arrival order
    // Packets, not frames: a frame of which nothing arrived is counted as five.
    uint32_t lost;
    std::vector<int> drawn;
    const char* logged; // a line that must appear, or null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const tLossCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoFrameNumbers : public testing::TestWithParam<tLossCase> {};

TEST_P(VideoFrameNumbers, LossWrapAndOldPackets)
{
    const tLossCase& c = GetParam();
    // Created before the client, so that lines logged from the first setup onwards are caught.
    LogCapture log;
    Gathering g;
    for (uint16_t frame : c.frames)
        g.Frame(frame);
    EXPECT_EQ(g.client.GetPacketsLostTotal(), c.lost);
    // Nothing resets the recent count during this short run, so it has to equal the total.
    EXPECT_EQ(g.client.GetPacketsLostRecent(), c.lost);
    EXPECT_EQ(g.DrawnFrames(), c.drawn);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    // A case that does not name the negative-loss line must not cause it. The plain wrap from
    // 65535 to 1, for example, logs its own line and nothing about negative loss.
    if (!c.logged || std::string(c.logged).find("Negative") == std::string::npos) {
        EXPECT_FALSE(log.Contains("Negative packet loss"));
    }
}

// A gap costs five packets for each missing frame: 10 then 12 skips one frame and gives 5, 10 then
// 14 skips three and gives 15. How far a number falls back decides its meaning: 39500 after 40100
// is 600 lower and dropped as old, while 100 after 40100 is 40000 lower and accepted as a wrap.
// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Frames, VideoFrameNumbers,
    testing::Values(
        tLossCase{"InOrder", {1, 2, 3}, 0, {1, 2, 3}, nullptr},
        tLossCase{"OneFrameMissing", {10, 12}, 5, {10, 12}, nullptr},
        tLossCase{"ThreeFramesMissing", {10, 14}, 15, {10, 14}, nullptr},
        tLossCase{"WrapCountsNoLoss", {65534, 65535, 1}, 0, {65534, 65535, 1}, "Video frame number wrap. Was 65535 now 1"},
        tLossCase{"WrapPastAFrame", {65535, 3}, 0, {65535, 3}, "Negative packet loss requested - can happen if a very old frame turns up"},
        tLossCase{"FarBelowIsAWrap", {40100, 100}, 0, {40100, 100}, "Negative packet loss requested"},
        tLossCase{"OldPacketDropped", {40100, 39500, 40101}, 0, {40100, 40101}, "Video decoder: Old packet received"},
        tLossCase{"FirstFrameCountsNothingBefore", {500, 501}, 0, {500, 501}, nullptr},
        tLossCase{"RepeatOfAFrameIsDropped", {5, 5, 6}, 0, {5, 6}, nullptr}),
    [](const testing::TestParamInfo<tLossCase>& info) { return std::string(info.param.name); });

TEST(VideoGathering, AFrameGoesToTheDecoderWhenItsLastMissingPacketArrives)
{
    Gathering g;
    // The last packet is shorter than the others, so the joined frame is 27 bytes and a fixed
    // packet size would not reproduce it.
    const ByteVector p0 = Fill(10, 0), p1 = Fill(10, 100), p2 = Fill(7, 200);
    g.Packet(7, 0, 3, p0);
    g.Packet(7, 2, 3, p2);
    EXPECT_EQ(g.video.Count(), 0u) << "not before packet 1";
    g.Packet(7, 1, 3, p1);
    ASSERT_EQ(g.video.Count(), 1u);
    // Joined in packet order, whatever the arrival order.
    EXPECT_EQ(g.video.Last().bytes, Join({p0, p1, p2}));
    EXPECT_EQ(g.video.Last().frameNumber, 7);
    EXPECT_EQ(g.video.Last().type, FRAME_TYPE_DECODED);
    // Guards the captured buffers while they are read. It is declared after g and so is released
    // before the client is destroyed; deliver no more packets while it is held.
    std::lock_guard<std::mutex> hold(g.client.capture.mutex);
    EXPECT_EQ(g.client.capture.buffers.size(), 1u) << "one joined buffer per frame";
}

TEST(VideoGathering, ReorderedPacketsOfSeparateSubmissionsKeepTheirOrder)
{
    // With this method the packets of a frame reach the decoder as separate buffers, three here,
    // instead of one joined buffer. Their order must then come from the packet indexes, as they
    // arrive 2, 0, 1.
    Gathering g("[T:nocombine]");
    const ByteVector p0 = Fill(3, 0), p1 = Fill(3, 10), p2 = Fill(3, 20);
    g.Packet(1, 2, 3, p2);
    g.Packet(1, 0, 3, p0);
    g.Packet(1, 1, 3, p1);
    ASSERT_EQ(g.video.Count(), 1u);
    EXPECT_EQ(g.video.Last().bytes, Join({p0, p1, p2}));
    std::lock_guard<std::mutex> hold(g.client.capture.mutex);
    ASSERT_EQ(g.client.capture.buffers.size(), 3u);
    EXPECT_EQ(g.client.capture.buffers[0], p0);
    EXPECT_EQ(g.client.capture.buffers[2], p2);
    // Packet 0 carries the key flag; it arrived second and still makes the frame a key frame.
    EXPECT_EQ(g.client.capture.flags[0] & CODE_FLAG_KEY_FRAME, uint32_t{CODE_FLAG_KEY_FRAME});
}

TEST(VideoGathering, ADuplicatePacketIsDropped)
{
    Gathering g;
    // The second copy of packet 1 carries different bytes, so the final comparison also proves
    // that the first copy is the one kept.
    const ByteVector p0 = Fill(4, 0), p1 = Fill(4, 50), other = Fill(4, 90), p2 = Fill(4, 150);
    g.Packet(3, 0, 3, p0);
    g.Packet(3, 1, 3, p1);
    // This is the third arrival for a frame of three packets. Code that merely counted arrivals
    // would submit the frame here, with packet 2 still absent.
    g.Packet(3, 1, 3, other);
    EXPECT_EQ(g.video.Count(), 0u) << "a second copy of packet 1 does not complete the frame";
    g.Packet(3, 2, 3, p2);
    ASSERT_EQ(g.video.Count(), 1u);
    EXPECT_EQ(g.video.Last().bytes, Join({p0, p1, p2}));
    EXPECT_EQ(g.client.GetPacketsLostTotal(), 0u);
}

TEST(VideoGathering, ALatePacketOfASubmittedFrameIsDropped)
{
    Gathering g;
    g.Packet(3, 0, 2, Fill(4, 0));
    g.Packet(3, 1, 2, Fill(4, 4));
    ASSERT_EQ(g.video.Count(), 1u);
    // Frame 3 has already gone to the decoder, so this repeat must neither reopen it nor draw it
    // again. Frame 4 then shows that the stream carries on.
    g.Packet(3, 1, 2, Fill(4, 4));
    g.Packet(4, 0, 1, Fill(4, 8));
    EXPECT_EQ(g.DrawnFrames(), (std::vector<int>{3, 4}));
}

// One way of leaving frame 5 incomplete, and what is expected once frame 6 overtakes it.
struct tPartialCase {
    const char* name;
    const char* method;
    std::vector<uint16_t> arrive; // packet indexes of frame 5 (of 3) that arrive
    uint32_t lost;
    // Whether frame 5 is drawn in spite of its missing packets.
    bool decoded;
    const char* logged;
};

void PrintTo(const tPartialCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoPartialFrames : public testing::TestWithParam<tPartialCase> {};

TEST_P(VideoPartialFrames, OvertakenFrames)
{
    const tPartialCase& c = GetParam();
    LogCapture log;
    Gathering g(c.method);
    // The number of packets that arrive stays below the count of 3, so frame 5 cannot complete by
    // itself and stays pending until the next frame.
    for (uint16_t index : c.arrive)
        g.Packet(5, index, 3, Fill(4, static_cast<uint8_t>(index * 10)));
    EXPECT_EQ(g.video.Count(), 0u);
    g.Packet(6, 0, 1, Fill(4, 99)); // overtakes frame 5
    // A frame that was partly received costs just its missing packets: with 0 and 1 of 3 present
    // the loss is 1, with 0 alone it is 2. The charge of five is for frames of which nothing
    // arrived.
    EXPECT_EQ(g.client.GetPacketsLostTotal(), c.lost);
    std::vector<int> drawn = g.DrawnFrames();
    // Frame 5 can only be drawn ahead of frame 6, so looking at the first drawn frame is enough.
    // The empty check keeps front() valid.
    EXPECT_EQ(!drawn.empty() && drawn.front() == 5, c.decoded) << "frames drawn: " << drawn.size();
    EXPECT_EQ(drawn.back(), 6);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
}

// When only the tail is missing, a method that allows truncation still decodes what came, and one
// with notruncate gives the frame up as corrupt. The log wording depends on whether the final
// packet arrived: {0, 2} has a hole, while {0, 1} and {0} lack the end.
INSTANTIATE_TEST_SUITE_P(
    Frames, VideoPartialFrames,
    testing::Values(
        tPartialCase{"LastMissingNoTruncation", "[T:notruncate]", {0, 1}, 1, false,
                     "Corrupt frame 5: Missing final packet got 2 of 3"},
        tPartialCase{"LastMissingWithTruncation", "[T]", {0, 1}, 1, true, nullptr},
        tPartialCase{"MiddleMissingNoTruncation", "[T:notruncate]", {0, 2}, 1, false,
                     "Corrupt frame 5: Missing packets got 2 of 3"},
        tPartialCase{"TwoMissingNoTruncation", "[T:notruncate]", {0}, 2, false,
                     "Corrupt frame 5: Missing final packet got 1 of 3"}),
    [](const testing::TestParamInfo<tPartialCase>& info) { return std::string(info.param.name); });

TEST(VideoGathering, FramesWithoutAPacketCountAreSentWhenOvertaken)
{
    Gathering g;
    const ByteVector a = Fill(5, 0), b = Fill(5, 5), c = Fill(5, 50);
    // Gathering::Packet is not used because it writes a packet count. Here the count is 0 and the
    // last argument, false, leaves the count field out of the payload.
    auto send = [&](uint16_t frame, uint16_t index, const ByteVector& data) {
        g.client.Deliver(g.record->Connection(), KX_PACKET_VIDEO,
                         VideoPacketPayload(frame, index, 0, data, index == 0, 0, false));
    };
    send(1, 0, a);
    send(1, 1, b);
    EXPECT_EQ(g.video.Count(), 0u) << "without a count a frame is whole only once the next one starts";
    send(2, 0, c);
    // The first packet of frame 2 closes frame 1, which is judged complete with no loss. Frame 2
    // itself is still waiting, hence one picture and not two.
    ASSERT_EQ(g.video.Count(), 1u);
    EXPECT_EQ(g.video.Last().bytes, Join({a, b}));
    EXPECT_EQ(g.client.GetPacketsLostTotal(), 0u);
}

TEST(VideoGathering, EarlyPacketsWaitForTheirSetup)
{
    // Gathering is not used here because its constructor already sends a setup, and these packets
    // have to arrive before one.
    RecordingVideoTarget video;
    TestEngineClient client;
    client.useCapture = true;
    client.SetVideoTarget(&video);
    auto record = kxtest::AddIdleRecord(client);
    const ByteVector p0 = Fill(6, 0), p1 = Fill(6, 30), p2 = Fill(6, 60);
    auto deliver = [&](uint16_t frame, uint16_t index, uint16_t count, const ByteVector& data, unsigned stream) {
        client.Deliver(record->Connection(), KX_PACKET_VIDEO,
                       VideoPacketPayload(frame, index, count, data, index == 0, stream));
    };
    deliver(1, 0, 3, p0, 0);
    deliver(1, 1, 3, p1, 0);
    deliver(1, 0, 1, Fill(2, 1), 2); // a stream that never gets a setup
    deliver(1, 2, 3, p2, 0);
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), 4u);
    // Early packets are counted as received when they arrive, not when they are replayed.
    EXPECT_EQ(client.GetPacketsReceivedTotal(), 4u);
    // The setup is for stream 0 and replays that stream's three waiting packets before Deliver
    // returns, so the frame is drawn at once and 4 - 3 = 1 packet is left.
    ASSERT_EQ(client.Deliver(record->Connection(), KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(16, 16, "[T]")), 1);
    ASSERT_EQ(video.Count(), 1u);
    EXPECT_EQ(video.Last().bytes, Join({p0, p1, p2}));
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), 1u) << "the other stream's packet still waits";
    EXPECT_EQ(client.GetPacketsReceivedTotal(), 4u) << "replayed packets are not counted again";
}

TEST(VideoGathering, EarlyPacketsAreBounded)
{
    RecordingVideoTarget video;
    TestEngineClient client;
    client.SetVideoTarget(&video);
    auto record = kxtest::AddIdleRecord(client);
    // Goes 40 packets past the limit with no setup to release them. The test fixes how many are
    // kept, but not which ones.
    for (size_t i = 0; i < CKXEngineClient::kMaxEarlyVideoPackets + 40; ++i)
        client.Deliver(record->Connection(), KX_PACKET_VIDEO,
                       VideoPacketPayload(static_cast<uint16_t>(i + 1), 0, 1, Fill(100, 0)));
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), CKXEngineClient::kMaxEarlyVideoPackets);
}

TEST(VideoGathering, WithoutAVideoTargetPacketsAreDroppedUncounted)
{
    Gathering g("[T]", false);
    g.Packet(1, 0, 1, Fill(4, 0));
    // Frame 2 is skipped, which would count five lost packets if a target were set. Without one,
    // the packets are neither counted, nor checked for gaps, nor kept as early.
    g.Packet(3, 0, 1, Fill(4, 0));
    EXPECT_EQ(g.client.GetPacketsReceivedTotal(), 0u);
    EXPECT_EQ(g.client.GetPacketsLostTotal(), 0u);
    EXPECT_EQ(g.client.GetEarlyVideoPacketCount(), 0u);
}

TEST(VideoGathering, TheObserverSeesEveryPacketOnce)
{
    Gathering g;
    std::vector<uint16_t> seen;
    g.client.SetVideoPacketObserver(
        [&](uint16_t frame, const tKXPacketAVdataHeader&, const uint8_t*, size_t, uint32_t) { seen.push_back(frame); });
    // With one packet in each frame, the list of frame numbers holds one entry for each observer
    // call.
    g.Packet(1, 0, 1, Fill(4, 0));
    g.Packet(2, 0, 1, Fill(4, 0));
    EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2}));
}

TEST(VideoSetup, ANewSetupReplacesTheStreamsCoderAndGoesOnFromItsFrame)
{
    Gathering g;
    g.Frame(50000);
    g.Frame(50001);
    ASSERT_EQ(g.client.GetCoderCount(), 1u);
    const CCoderInfo* first = g.record->videoDecoders.at(0);
    // Copied out now because the next setup releases this coder, after which first must not be
    // used.
    const uint16_t frameNo = first->coder->GetFrameNo();
    // A different method: a new coder, which takes over the frame counter.
    ASSERT_EQ(g.Setup("[T:nocombine]"), 1);
    ASSERT_EQ(g.client.GetCoderCount(), 1u) << "the old coder went with its last link";
    EXPECT_EQ(g.record->videoDecoders.at(0)->coder->GetFrameNo(), frameNo);
    // Frames above 45535 still decode on the new coder, and its first one counts no loss.
    g.Frame(50002);
    g.Frame(50003);
    EXPECT_EQ(g.DrawnFrames(), (std::vector<int>{50000, 50001, 50002, 50003}));
    EXPECT_EQ(g.client.GetPacketsLostTotal(), 0u);
}

TEST(VideoSetup, TargetGetsTheStreamDimensions)
{
    RecordingVideoTarget video;
    TestEngineClient client;
    client.SetVideoTarget(&video);
    auto record = kxtest::AddIdleRecord(client);
    // An aspect given in the setup is taken as it is: 1.5 is kept although 320 / 240 is about
    // 1.33.
    ASSERT_EQ(client.Deliver(record->Connection(), KX_PACKET_VIDEO_SETUP,
                             kxtest::VideoSetupPayload(320, 240, "[I:[320,240,1,3]]", 0, 1.5f)),
              1);
    EXPECT_EQ(video.GetWidth(), 320u);
    EXPECT_EQ(video.GetHeight(), 240u);
    EXPECT_FLOAT_EQ(video.GetAspect(), 1.5f);
    // An aspect of 0 means that it is worked out from the size: 320 / 160 = 2.
    ASSERT_EQ(client.Deliver(record->Connection(), KX_PACKET_VIDEO_SETUP,
                             kxtest::VideoSetupPayload(320, 160, "[I:[320,160,1,3]]", 0, 0.0f)),
              1);
    EXPECT_FLOAT_EQ(video.GetAspect(), 2.0f);
}

struct tRefusedSetup {
    const char* name;
    ByteVector payload;
    // When false, the setup is delivered with a connection that the client has no record of.
    bool withRecord;
    const char* logged;
};

TEST(VideoSetup, RefusedSetups)
{
    // The NoRecord payload is well formed, so the absent record is the one reason for its refusal.
    // UnknownStage has a record and a readable header, and fails only when a coder is sought for
    // its method.
    const tRefusedSetup cases[] = {
        {"ShorterThanItsHeader", ByteVector(17, 0), true, "KX_PACKET_VIDEO_SETUP"},
        {"Empty", ByteVector(), true, "KX_PACKET_VIDEO_SETUP"},
        {"NoRecord", kxtest::VideoSetupPayload(16, 16, "[T]"), false, "ProcessReceiveVideoSetupPacket : Missing connection"},
        {"UnknownStage", kxtest::VideoSetupPayload(16, 16, "[QQ:1]"), true,
         "ProcessReceiveVideoSetupPacket : No coder was available ([QQ:1])"},
    };
    // Each case gets a new log and a new client, so a line or coder left by one case cannot
    // satisfy or spoil another.
    for (const tRefusedSetup& c : cases) {
        LogCapture log;
        TestEngineClient client;
        std::shared_ptr<tEngineConnectInfo> record = c.withRecord ? kxtest::AddIdleRecord(client) : nullptr;
        CKXConnection unknown;
        EXPECT_EQ(client.Deliver(record ? record->Connection() : &unknown, KX_PACKET_VIDEO_SETUP, c.payload), 0)
            << c.name;
        // A refused setup must leave no half-made coder behind.
        EXPECT_EQ(client.GetCoderCount(), 0u) << c.name;
        EXPECT_TRUE(log.Contains(c.logged)) << c.name;
    }
}

TEST(VideoGathering, ShortVideoPayloadsAreRefused)
{
    // The stream is already set up, so a short payload cannot simply be waiting among the early
    // packets.
    Gathering g;
    for (size_t n = 0; n < 8; ++n) {
        ByteVector payload = VideoPacketPayload(1, 0, 1, ByteVector());
        // The payload has no data and consists of its 8 header bytes, so the lengths 0 to 7 cut it
        // at each point inside the header.
        payload.resize(n); // 8 bytes with the count field: everything shorter is cut
        g.client.Deliver(g.record->Connection(), KX_PACKET_VIDEO, payload);
    }
    EXPECT_EQ(g.client.GetPacketsReceivedTotal(), 0u);
    EXPECT_EQ(g.video.Count(), 0u);
}

TEST(VideoGathering, CorruptDecodesAreNotDrawn)
{
    LogCapture log;
    // The method makes the decodes come out corrupt although both frames arrive whole, so the
    // missing pictures are not due to packet loss.
    Gathering g("[T:corrupt]");
    g.Frame(1);
    g.Frame(2);
    EXPECT_EQ(g.video.Count(), 0u);
    EXPECT_TRUE(log.Contains("Video Decoder: Ended frame 1, but don't have anything to show for it."));
}

} // namespace
