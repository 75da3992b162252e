// The engine client's connection health and lags: the rating reported on each idle pass
// and after the connection ends, the presentation steps of a frame and the video and
// input lags they give, the loop-pause review, and the input lag measured end to end
// against the loopback game server.
#include "EngineClientHarness.h"
#include "LogCapture.h"
#include "LoopbackServer.h"
#include "engine/KXReportingBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kxtest::RawGameServer;
using kxtest::RecordingVideoTarget;
using kxtest::TestEngineClient;
using kxtest::WaitUntil;

namespace {

int CountOf(LogCapture& log, const std::string& part)
{
    int count = 0;
    for (const std::string& message : log.Messages())
        count += message.find(part) != std::string::npos;
    return count;
}

TEST(EngineClientHealth, AConnectionByTcpWithNothingWrongRatesGood)
{
    TestEngineClient client;
    CKXReportingBase reporting(nullptr);
    client.SetReportingTarget(&reporting);
    LogCapture log;
    client.CheckConnectionHealth();
    // No ping, no loss, no burstiness, but no RTP either: 4 - 1.
    EXPECT_EQ(reporting.GetConnectionHealth(), 3);
    EXPECT_EQ(CountOf(log, "Connection Quality: avgping 0.000000 (0) packetloss 0.0% (0) Connection TCP (-1) "
                           "Burstiness 0.00 (0) Result 3"),
              1);
    client.CheckConnectionHealth();
    EXPECT_EQ(CountOf(log, "Connection Quality:"), 1) << "unchanged scores are not logged again";
    client.SetReportingTarget(nullptr);
    client.CheckConnectionHealth(); // rates with no one to tell
}

TEST(EngineClientHealth, AfterTheConnectionEndsEveryIdlePassReportsNone)
{
    RawGameServer server;
    CKXReportingBase reporting(nullptr);
    TestEngineClient client;
    client.SetReportingTarget(&reporting);
    ASSERT_TRUE(client.Setup(server.Address().c_str()));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    ASSERT_TRUE(WaitUntil([&] { return reporting.GetConnectionHealth() == 3; }));
    LogCapture log;
    server.Peer() = kxtest::TcpPeer(); // the server goes away
    ASSERT_TRUE(WaitUntil([&] { return client.IsDisconnected(); }));
    // The engine thread idles at least every 100 ms: several passes, each one a report of 0.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(log, "Connection: Done - disconnect") >= 3; }, 5s));
    EXPECT_EQ(reporting.GetConnectionHealth(), 0);
    // After a report's reset the window holds nothing but 0.
    client.DiagResetFPSStats();
    const int done = CountOf(log, "Connection: Done - disconnect");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(log, "Connection: Done - disconnect") > done; }, 5s));
    EXPECT_EQ(reporting.GetConnectionHealthStat(STATS_WINDOW_MAX), 0.0);
    client.StopThread();
}

// Opens frame f's timing with its first packet at `arrival`.
void OpenFrame(TestEngineClient& client, uint16_t frame, uint32_t arrival)
{
    ASSERT_TRUE(client.GetFrameTimingTracker().RecordFramePacketArrival(frame, arrival, arrival));
}

TEST(EngineClientHealth, TheBufferSwapGivesTheVideoAndInputLags)
{
    TestEngineClient client;
    CKXReportingBase reporting(nullptr);
    client.SetReportingTarget(&reporting);
    InputTimingTracker& inputs = client.GetInputTimingTracker();
    LogCapture log;

    OpenFrame(client, 7, 1000);
    ASSERT_TRUE(inputs.recordEventTime(40, MESSAGE_GENERATED, 950));
    reporting.ReportSentInputIndex(40);
    reporting.ReportSentInputIndex(41); // never timed: its lag comes out as 0
    reporting.ReportReceivedInputIndexes(7, {40, 41});

    EXPECT_TRUE(client.RecordFrameEventTime(7, FRAME_SET_TO_VIDEO_TARGET, 1030));
    EXPECT_TRUE(client.RecordFrameEventTime(7, FRAME_SET_TO_TEXTURE, 1046));
    EXPECT_EQ(CountOf(log, "Frame 7 : Too large a pause between FRAME_SET_TO_TEXTURE and FRAME_SET_TO_VIDEO_TARGET (16ms)"),
              1);
    EXPECT_TRUE(client.RecordFrameEventTime(7, GL_BUFFER_SWAP, 1050));

    EXPECT_EQ(client.GetDisplayedFrames(), 1u);
    EXPECT_FLOAT_EQ(client.DiagGetVideoLagStatAsFloat(STATS_LAST), 50.0f);
    // Input 40: sent at 950, shown at 1050. Input 41 stands in as 30000, and last.
    EXPECT_FLOAT_EQ(client.DiagGetInputLagStatAsFloat(STATS_WINDOW_MIN), 100.0f);
    EXPECT_FLOAT_EQ(client.DiagGetInputLagStatAsFloat(STATS_WINDOW_MAX), 30000.0f);
    EXPECT_EQ(client.DiagGetInputLagStat(STATS_MEAN), "15050");
    EXPECT_TRUE(inputs.EntryExists(40, FRAME_DISPLAYED));
    // The frame's acknowledgements and the inputs it showed are forgotten.
    std::set<uint16_t> left;
    reporting.ReadInputIndexes(7, left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(reporting.GetSentInputIndexCount(), 0u);
    EXPECT_EQ(client.DiagGetBurstinessAsFloat(STATS_LAST), 0.0f);

    // 15 ms between the two steps is within bounds.
    OpenFrame(client, 8, 1100);
    EXPECT_TRUE(client.RecordFrameEventTime(8, FRAME_SET_TO_VIDEO_TARGET, 1110));
    EXPECT_TRUE(client.RecordFrameEventTime(8, FRAME_SET_TO_TEXTURE, 1125));
    EXPECT_EQ(CountOf(log, "Frame 8 : Too large a pause"), 0);
    EXPECT_TRUE(client.RecordFrameEventTime(8, GL_BUFFER_SWAP, 1130));
    EXPECT_EQ(client.GetDisplayedFrames(), 2u);
    EXPECT_EQ(client.DiagGetVideoLagStat(STATS_MEAN), "40");
    EXPECT_EQ(client.DiagGetBurstinessStat(STATS_MEAN), "0") << "one gap between first packets has no spread";
}

TEST(EngineClientHealth, StepsTheTrackerRefusesAreRefused)
{
    TestEngineClient client;
    EXPECT_FALSE(client.RecordFrameEventTime(9, static_cast<VIDEO_DECODE_EVENT_STEP>(11), 100));
    EXPECT_EQ(client.GetDisplayedFrames(), 0u);
}

TEST(EngineClientHealth, TheLoopPauseIsReviewedOnEveryFifthCall)
{
    TestEngineClient client;
    // Five frames that took 10 ms from drawing to the swap: the review raises the pause.
    for (uint16_t frame = 1; frame <= 5; ++frame) {
        const uint32_t t = 1000u * frame;
        OpenFrame(client, frame, t);
        ASSERT_TRUE(client.RecordFrameEventTime(frame, GL_DRAW_BEGIN, t + 5));
        ASSERT_TRUE(client.RecordFrameEventTime(frame, GL_BUFFER_SWAP, t + 15));
    }
    // The counter is the process's: whichever call is the fifth, one call in five reviews.
    std::vector<int> reviewedAt;
    for (int call = 0; call < 10; ++call) {
        const uint32_t value = client.ReviewSyncTimings(3);
        if (value != 3) {
            EXPECT_EQ(value, 4u) << "call " << call;
            reviewedAt.push_back(call);
        }
    }
    ASSERT_EQ(reviewedAt.size(), 2u);
    EXPECT_EQ(reviewedAt[1] - reviewedAt[0], 5);
}

TEST(EngineClientHealth, GraphFiguresWithoutAStream)
{
    TestEngineClient client;
    EXPECT_FLOAT_EQ(client.DiagGetCodecFPS(), 60.0f);
    EXPECT_FLOAT_EQ(client.GetPacketsLostPercentRecent(), 0.0f);
    EXPECT_FLOAT_EQ(client.GetPacketsLostPercentEver(), 0.0f);
    EXPECT_FLOAT_EQ(client.DiagGetDisplayFPS(STATS_MEAN), 0.0f);
    EXPECT_FLOAT_EQ(client.DiagGetVideoLagStatAsFloat(STATS_RUNNING_MIN), 0.0f);
    client.SubmitKeyboardInput(0, KX_KEY_A, true); // goes nowhere, but counts as input
    const int since = client.DiagGetMsSinceLastInputAsInt();
    EXPECT_GE(since, 0);
    EXPECT_LT(since, 5000);
}

// The session's part in the loop: a presenter standing in for the main thread shows the
// newest decoded picture at each display refresh and records its presentation steps.
class Presenter {
public:
    // latest: the newest decoded frame, -1 before the first; written on the engine thread.
    Presenter(TestEngineClient& client, const std::atomic<int>& latest)
        : m_client(client), m_latest(latest), m_thread([this] { Run(); })
    {
    }
    ~Presenter()
    {
        m_stop = true;
        m_thread.join();
    }
private:
    void Run()
    {
        int shown = -1;
        while (!m_stop.load()) {
            std::this_thread::sleep_for(16ms); // the display's refresh, not a wait for a result
            const int frame = m_latest.load();
            if (frame < 0 || frame == shown)
                continue;
            shown = frame;
            const uint32_t now = OSA_ReadAccurateMillisecondTimer();
            for (int step = FRAME_SET_TO_VIDEO_TARGET; step <= GL_BUFFER_SWAP; ++step)
                m_client.RecordFrameEventTime(static_cast<uint16_t>(frame), static_cast<VIDEO_DECODE_EVENT_STEP>(step),
                                              now);
        }
    }

    TestEngineClient& m_client;
    const std::atomic<int>& m_latest;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(EngineClientHealth, InputLagMeasuredEndToEndAgainstTheLoopbackServer)
{
    tLoopbackServerOptions options;
    options.videoMethod = KXLoopbackVideoPreset("lz4", 64, 48);
    options.fps = 60;
    options.seconds = 30;
    options.logLevel = LOG_LEVEL_NONE;
    CLoopbackServer server(options);
    ASSERT_TRUE(server.Start());

    std::atomic<int> latest{-1};
    RecordingVideoTarget video;
    video.SetKeepPictures(false);
    video.SetOnDraw([&](CVideoBuffer* picture, FRAME_TYPE type) {
        if (type != FRAME_TYPE_DISCONNECTED && picture)
            latest = static_cast<uint16_t>(picture->GetInfo().frameNumber);
    });
    CKXReportingBase reporting(nullptr);
    TestEngineClient client;
    Presenter presenter(client, latest);
    client.SetVideoTarget(&video);
    client.SetReportingTarget(&reporting);
    const std::string address = options.address + ":" + std::to_string(server.GetPort());
    ASSERT_TRUE(client.Setup(address.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.GetConnectionType() == 1 && client.GetDisplayedFrames() > 5; }, 10s));

    const uint32_t firstSent = OSA_ReadAccurateMillisecondTimer();
    const CKXLagWindows& windows = client.GetLagWindows();
    bool pressed = false;
    // One key change at a time until a few inputs have been shown.
    for (int sent = 0; sent < 50 && windows.GetInputLagCount() < 3; ++sent) {
        pressed = !pressed;
        const size_t before = windows.GetInputLagCount();
        client.SubmitKeyboardInput(0, KX_KEY_A, pressed);
        WaitUntil([&] { return windows.GetInputLagCount() > before; }, 500ms);
    }
    ASSERT_GE(windows.GetInputLagCount(), 3u);
    const uint32_t elapsed = OSA_ReadAccurateMillisecondTimer() - firstSent;
    // A lag that comes out as 0 stands in as 30000, so the smallest is a measured one.
    const float lagMin = client.DiagGetInputLagStatAsFloat(STATS_WINDOW_MIN);
    EXPECT_GT(lagMin, 0.0f);
    EXPECT_LE(lagMin, static_cast<float>(elapsed)) << "no input was shown later than the test ran";
    EXPECT_GT(server.GetStats().inputsAcknowledged, 0u);
    EXPECT_GT(windows.GetVideoLagCount(), 5u);
    EXPECT_LE(client.DiagGetVideoLagStatAsFloat(STATS_WINDOW_MIN), client.DiagGetVideoLagStatAsFloat(STATS_WINDOW_MAX));
    client.StopThread();
    server.Stop();
}

} // namespace
