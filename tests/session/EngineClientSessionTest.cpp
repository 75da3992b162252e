// Whole sessions from the loopback game server to the headless client's engine client:
// each codec pair streams to its end, every picture drawn is the one the server coded, the
// client's scripted input, pause, save and local player slot reach the server and are
// answered, and when the server ends the session the client is left disconnected, with
// its input setup reset, its audio stopped and the disconnection picture shown.
#include "SessionRun.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using kxtest::SessionRun;
using kxtest::WaitUntil;

namespace {

struct tCodecCase {
    const char* name;
    const char* video;
    const char* audio;
};

class EngineClientSession : public ::testing::TestWithParam<tCodecCase> {};

std::string Answers(const tHeadlessFigures& f)
{
    return "inputs " + std::to_string(f.inputsAcknowledged) + "/" + std::to_string(f.inputsSent) +
           " acknowledged, pauses " + std::to_string(f.pauseConfirms) + "/" + std::to_string(f.pausesSent) +
           " confirmed, saves " + std::to_string(f.saveResponses) + "/" + std::to_string(f.savesSent) + " answered";
}

TEST_P(EngineClientSession, PlaysToTheServersEnd)
{
    kxtest::tSessionSetup setup;
    setup.video = GetParam().video;
    setup.audio = GetParam().audio;
    SessionRun run(setup);
    ASSERT_TRUE(run.Start());
    CHeadlessSession& client = run.Client();
    ASSERT_TRUE(run.WaitForFrames(30s));
    // Every input the client sent is acknowledged; the answers arrive. Each pause control
    // is confirmed, and the two ends agree the game runs: a confirmation that comes later
    // than the next wish has the client send that wish once more, so there may be more
    // than the script's two.
    ASSERT_TRUE(WaitUntil([&] {
        const tHeadlessFigures f = client.Figures();
        bool serverPaused = true;
        return f.inputsAcknowledged == f.inputsSent && f.saveResponses == 1 && f.pauseConfirms >= 2 &&
               f.pauseConfirms == run.Server().GetStats().pauseControls &&
               client.Reporting().GetServerPauseState(serverPaused) && !serverPaused &&
               !client.Reporting().IsPauseStateOutOfSync();
    }, 5s)) << Answers(client.Figures());

    const tHeadlessFigures f = client.Figures();
    const tLoopbackServerStats server = run.Server().GetStats();
    EXPECT_EQ(run.BadPictures(), 0u) << "first wrong picture: " << run.FirstBad();
    // The first RTP frames may overtake the last TCP ones as the path changes.
    EXPECT_GE(run.GoodPictures() + 5, static_cast<uint64_t>(run.LastFrame()));
    EXPECT_EQ(f.path, 1) << "media by RTP once the handshake succeeded";
    EXPECT_EQ(f.audioMethod, KXLoopbackAudioPreset(setup.audio));
    EXPECT_GT(f.audioBlocks, server.audioBlocksSent / 2) << "sound is decoded and played";
    EXPECT_GT(f.audioQueued.Count(), 0u);
    EXPECT_EQ(server.handshakes, 1u);
    EXPECT_GT(server.mediaPacketsByRtp, 0u);
    EXPECT_GT(server.frameReportsOK, 0u);
    EXPECT_NE(f.videoMethod.find(KXLoopbackVideoPreset(setup.video, SessionRun::kWidth, SessionRun::kHeight)),
              std::string::npos)
        << f.videoMethod;

    // Input: each button change and the second player's press and release, once each.
    EXPECT_GE(f.buttonChanges, 20u);
    EXPECT_EQ(f.inputsSent, f.buttonChanges + 2);
    EXPECT_EQ(server.inputPackets + server.inputRecordsNew, f.inputsSent);
    EXPECT_EQ(server.inputsAcknowledged, f.inputsSent);
    EXPECT_GT(f.roundTrip.Count(), 0u);
    EXPECT_EQ(f.pausesSent, 2u);
    EXPECT_EQ(server.pauseControls, f.pauseConfirms);
    EXPECT_EQ(server.saves, 1u);
    EXPECT_EQ(server.localPlayerSlots, 1u);
    EXPECT_EQ(server.refusedPackets, 0u);
    EXPECT_GE(f.inputSetups, 1u);

    // The game's HUD items follow the stream, and its event arrives whole.
    ASSERT_TRUE(WaitUntil([&] { return client.Figures().gameEvents == 1; }, 5s));
    int player = -1;
    std::string event;
    ASSERT_TRUE(client.Reporting().RetrieveEvent(player, event));
    EXPECT_EQ(player, 0);
    EXPECT_EQ(event, setup.gameEvent);
    EXPECT_GT(server.hudUpdates, 0u);
    const std::vector<std::string> hud = client.HudItems();
    ASSERT_EQ(hud.size(), 2u);
    EXPECT_EQ(hud[0].rfind("SCORE ", 0), 0u) << hud[0];
    EXPECT_NE(hud[0], "SCORE 0") << "updated";
    EXPECT_EQ(hud[1].rfind("TIME ", 0), 0u) << hud[1];

    run.EndByServer();
    ASSERT_TRUE(WaitUntil([&] { return client.Figures().ended; }, 5s));
    EXPECT_FALSE(client.Step()) << "the session is over";
    EXPECT_EQ(client.ExitStatus(), 0);
    const tHeadlessFigures end = client.Figures();
    EXPECT_GE(end.disconnectPictures, 2u) << "shown at the start and again at the end";
    EXPECT_GE(end.audioStops, 1);
    EXPECT_EQ(end.inputSetups, f.inputSetups + 1) << "the input setup is reset";
    EXPECT_EQ(run.Server().GetStats().connections, 1u) << "no reconnection";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineClientSession,
                         ::testing::Values(tCodecCase{"H264Celt", "h264", "celt"},
                                           tCodecCase{"PixelRunsPcm", "runs", "pcm"},
                                           tCodecCase{"Lz4Celt", "lz4", "celt"}),
                         [](const ::testing::TestParamInfo<tCodecCase>& info) { return info.param.name; });

TEST(EngineClientSessionEnd, ARefusedConnectionFailsTheSession)
{
    uint16_t port = 0;
    const int listener = kxtest::ListenTcp(kxtest::kServerAddress, &port);
    ASSERT_GE(listener, 0);
    ::close(listener); // the port is now one nothing listens on
    tHeadlessOptions options;
    options.server = std::string(kxtest::kServerAddress) + ":" + std::to_string(port);
    options.quiet = true;
    CHeadlessSession session(options);
    std::string error;
    ASSERT_TRUE(session.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return !session.Step(); }, 10s));
    EXPECT_EQ(session.ExitStatus(), 1);
    EXPECT_FALSE(session.Figures().connected);
}

TEST(EngineClientSessionEnd, AnAddressTheClientDoesNotTakeIsRefusedAtOnce)
{
    for (const char* text : {"127.0.0.2", "127.0.0.2:0", "127.0.0.256:80", "127.0.0.2:80x"}) {
        tHeadlessOptions options;
        options.server = text;
        CHeadlessSession session(options);
        std::string error;
        EXPECT_FALSE(session.Start(error)) << text;
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
}

} // namespace
