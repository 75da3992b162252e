// Sessions over a lossy path: the loopback server drops a share of its media datagrams and
// holds back others behind the next one, for two and a half seconds. The session goes on,
// frames with holes are reported corrupt (and the server answers with a key frame), later
// frames decode again, the connection health falls and then recovers,
// nothing wrong is ever drawn, and every input the client sends still arrives though the
// same share of its input datagrams is lost.
#include "SessionRun.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using kxtest::SessionRun;
using kxtest::WaitUntil;

namespace {

struct tLossCase {
    const char* name;
    double drop;
    double reorder;
};

class EngineClientSessionLoss : public ::testing::TestWithParam<tLossCase> {};

TEST_P(EngineClientSessionLoss, GoesOnReportsCorruptFramesAndRecovers)
{
    kxtest::tSessionSetup setup;
    setup.video = "lz4";
    setup.audio = "pcm";
    setup.frames = 240;
    // About five datagrams a frame: a share of frames comes whole even at the highest loss.
    setup.width = 48;
    setup.height = 32;
    setup.drop = GetParam().drop;
    setup.reorder = GetParam().reorder;
    setup.inputDrop = GetParam().drop;
    // The loss stops after two and a half seconds; reports each second let the health show it.
    setup.lossFrames = 150;
    setup.diagnosticsMs = 1000;
    SessionRun run(setup);
    ASSERT_TRUE(run.Start());
    CHeadlessSession& client = run.Client();
    ASSERT_TRUE(run.WaitForFrames(30s)) << "last frame drawn " << run.LastFrame();
    ASSERT_TRUE(WaitUntil([&] {
        const tHeadlessFigures f = client.Figures();
        return f.inputsAcknowledged == f.inputsSent && f.pauseConfirms == 2 && f.saveResponses == 1;
    }, 5s));

    const tHeadlessFigures f = client.Figures();
    const tLoopbackServerStats server = run.Server().GetStats();
    EXPECT_GT(server.dropped, 0u);
    EXPECT_GT(server.reordered, 0u);
    EXPECT_EQ(run.BadPictures(), 0u) << "first wrong picture: " << run.FirstBad();
    EXPECT_GT(f.packetsLost, 0u);
    EXPECT_GT(server.frameReports, server.frameReportsOK) << "some reports name corrupt frames";
    EXPECT_GT(server.keyFramesAsked, 0u);
    // Whole frames keep decoding after the losses, to the end (within the last second).
    EXPECT_GE(run.LastGoodFrame(), static_cast<int>(setup.frames) - 60);
    EXPECT_GT(run.GoodPictures(), 10u);
    // Input datagrams are lost too (a session sends a few dozen, so only the highest share
    // surely loses some); the history's resends still bring each input, once.
    if (setup.inputDrop >= 0.3) {
        EXPECT_GT(server.inputDatagramsDropped, 0u);
    }
    EXPECT_EQ(server.inputPackets + server.inputRecordsNew, f.inputsSent);
    // The health falls under heavy loss and recovers once the path is clean.
    if (setup.drop >= 0.3) {
        EXPECT_LT(f.lowestHealth, 3);
    }
    EXPECT_TRUE(WaitUntil([&] {
        client.Step();
        return client.Figures().health >= 3;
    }, 10s)) << "health " << client.Figures().health;
    EXPECT_EQ(server.pauseControls, 2u);
    EXPECT_EQ(server.saves, 1u);
    EXPECT_EQ(server.localPlayerSlots, 1u);
}

INSTANTIATE_TEST_SUITE_P(Shares, EngineClientSessionLoss,
                         ::testing::Values(tLossCase{"Drop5", 0.05, 0.05}, tLossCase{"Drop10", 0.10, 0.05},
                                           tLossCase{"Drop30", 0.30, 0.05}),
                         [](const ::testing::TestParamInfo<tLossCase>& info) { return info.param.name; });

} // namespace
