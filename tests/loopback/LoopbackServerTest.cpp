// The loopback game server against a client built from the engine core and the RTP
// client session, and against a raw socket.
#include "LoopbackTestClient.h"

#include "../engine/HexBytes.h"
#include "../engine/TcpTestPeer.h"
#include "LoopbackOptions.h"
#include "LoopbackServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using namespace std::chrono_literals;
using kxtest::CLoopbackTestClient;
using kxtest::tReceivedFrame;

namespace {

// The base settings that the tests then adjust. With frames at 0 there is no frame count to stop
// at, and the time limit in seconds ends the stream instead. At 250 frames a second a frame is due
// every 4 ms, so 400 frames take about 1.6 seconds, well inside the 30-second waits.
tLoopbackServerOptions StreamOptions(unsigned frames)
{
    tLoopbackServerOptions options;
    options.address = kxtest::kServerAddress;
    options.videoMethod = KXLoopbackVideoPreset("lz4", 64, 48);
    options.audioMethod = KXLoopbackAudioPreset("pcm");
    options.fps = 250;
    options.frames = frames;
    options.seconds = 60;
    options.logLevel = 0;
    return options;
}

// A running server with one client connected to it. The server is declared first, so it is
// constructed before the client and destroyed after it.
struct Session {
    CLoopbackServer server;
    CLoopbackTestClient client;
    explicit Session(const tLoopbackServerOptions& options) : server(options)
    {
        // The server must have started before its port is asked for, as the options name none and
        // the client needs the real number. These are EXPECT checks because a constructor cannot
        // use the fatal ones, so a failed start shows up again in the waits of the test.
        EXPECT_TRUE(server.Start());
        EXPECT_NE(server.GetPort(), 0);
        EXPECT_TRUE(client.Connect(kxtest::kServerAddress, server.GetPort()));
    }
};

// Every frame 1..n once, each decoded to the server's picture, and the frames of each path
// in order. Across the change of path the first RTP frames may overtake the last TCP ones.
void ExpectWholeStream(const std::vector<tReceivedFrame>& frames, size_t n)
{
    // Exactly n frames, each numbered 1 to n and none seen twice, can only be the complete set, so
    // no separate search for gaps is needed. A fatal failure here leaves this helper, not the test
    // that called it.
    ASSERT_EQ(frames.size(), n);
    // Indexed by frame number, so there is one more entry than frames and entry 0 stays unused.
    // The range check in the loop has to come before the first use of the number as an index.
    std::vector<bool> seen(n + 1, false);
    uint16_t lastTcp = 0;
    uint16_t lastRtp = 0;
    for (const tReceivedFrame& frame : frames) {
        ASSERT_TRUE(frame.number >= 1 && frame.number <= n) << "frame " << frame.number;
        EXPECT_FALSE(seen[frame.number]) << "frame " << frame.number << " twice";
        seen[frame.number] = true;
        EXPECT_TRUE(frame.matches) << "frame " << frame.number;
        // Order is held for each path on its own. Arrivals of TCP 1, TCP 2, RTP 4, TCP 3, RTP 5
        // pass, as TCP gives 1, 2, 3 and RTP gives 4, 5; both counters start at 0, so frame 1
        // passes as well.
        uint16_t& last = frame.overRtp ? lastRtp : lastTcp;
        EXPECT_GT(frame.number, last) << "frame " << frame.number << (frame.overRtp ? " by RTP" : " by TCP")
                                      << " after " << last;
        last = frame.number;
    }
}

TEST(LoopbackServer, StreamsInOrderOverTcpUntilTheHandshakeAndOverRtpAfter)
{
    constexpr unsigned kFrames = 400;
    Session s(StreamOptions(kFrames));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() == kFrames; }, 30s))
        << s.client.FrameCount() << " frames";
    const std::vector<tReceivedFrame> frames = s.client.Frames();
    ExpectWholeStream(frames, kFrames);

    // The path changes once: TCP for the first frames, RTP from the handshake on.
    uint16_t firstRtp = 0xFFFF;
    uint16_t lastTcp = 0;
    size_t overRtp = 0;
    // The highest TCP number and the lowest RTP number are gathered over the whole list, because
    // arrival order may mix the two paths around the change.
    for (const tReceivedFrame& frame : frames) {
        if (frame.overRtp) {
            firstRtp = std::min(firstRtp, frame.number);
            ++overRtp;
        } else {
            lastTcp = std::max(lastTcp, frame.number);
        }
    }
    // If no frame came by RTP, firstRtp would still be 0xFFFF and this check would pass; the count
    // after it is what catches that case.
    EXPECT_LT(lastTcp, firstRtp) << "no frame went by TCP once RTP began";
    // At least 300 of the 400 frames must use RTP, so the change has to come within about the
    // first 100 frames, or 0.4 seconds at this frame rate.
    EXPECT_GE(overRtp, 300u);

    EXPECT_EQ(s.client.VideoMethod(), "[I:[64,48,1,3]][LZD:1]");
    EXPECT_EQ(s.client.AudioMethod(), "[I:[2,16,48000,1]]");
    EXPECT_EQ(s.client.InputSetupBytes().size(), KX_PACKET_INPUT_SETUP_SIZE);
    EXPECT_TRUE(s.client.Record()->handshakeSucceeded.load());
    EXPECT_GT(s.client.AudioPackets(), 0u);

    // The client's reports travel separately from the frames, so having all frames does not mean
    // that a report has reached the server yet.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().frameReports > 0; }));
    // One copy of the counters is used for all the checks, so that the two report counts compared
    // at the end belong to the same moment.
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_EQ(stats.connections, 1u);
    EXPECT_EQ(stats.clientsStarted, 1u);
    EXPECT_EQ(stats.handshakes, 1u);
    EXPECT_EQ(stats.framesSent, kFrames);
    EXPECT_GT(stats.mediaPacketsByTcp, 0u);
    EXPECT_GT(stats.mediaPacketsByRtp, 0u);
    EXPECT_EQ(stats.refusedPackets, 0u);
    EXPECT_EQ(stats.frameReportsOK, stats.frameReports) << "every reported frame decoded";
}

TEST(LoopbackServer, StreamsEverythingOverTcpWhenTheThresholdIsMinusOne)
{
    constexpr unsigned kFrames = 300;
    tLoopbackServerOptions options = StreamOptions(kFrames);
    // With -1, no number of packets moves the media off TCP, even though the client still does its
    // RTP handshake.
    options.tcpPacketThreshold = -1;
    Session s(options);
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() == kFrames; }, 30s))
        << s.client.FrameCount() << " frames";
    const std::vector<tReceivedFrame> frames = s.client.Frames();
    ExpectWholeStream(frames, kFrames);
    for (const tReceivedFrame& frame : frames)
        EXPECT_FALSE(frame.overRtp) << "frame " << frame.number;

    // The handshake still succeeds; media just never take the RTP path.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().handshakes == 1; }));
    EXPECT_EQ(s.server.GetStats().mediaPacketsByRtp, 0u);
}

// Every named coder, over TCP so that the coders that keep state between frames get
// their frames in order.
TEST(LoopbackServer, EveryNamedCoderDecodesToTheServersPictures)
{
    constexpr unsigned kFrames = 30;
    for (const std::string& name : KXLoopbackVideoPresetNames()) {
        // The lossy coder is held against its source by the engine client's tests.
        if (!KXLoopbackVideoPresetIsLossless(name))
            continue;
        SCOPED_TRACE(name);
        tLoopbackServerOptions options = StreamOptions(kFrames);
        // The picture is smaller than in the other streams, since this test runs a full session
        // for each lossless preset.
        options.videoMethod = KXLoopbackVideoPreset(name, 32, 24);
        options.audioMethod.clear();
        options.tcpPacketThreshold = -1;
        // Each pass has its own server and client, destroyed at the end of the pass, so no coder
        // state or counter reaches the next preset.
        Session s(options);
        ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() == kFrames; }, 30s))
            << s.client.FrameCount() << " frames";
        ExpectWholeStream(s.client.Frames(), kFrames);
        EXPECT_EQ(s.client.VideoMethod(), options.videoMethod);
    }
}

TEST(LoopbackServer, ReadsAndAnswersEveryClientPacket)
{
    tLoopbackServerOptions options = StreamOptions(0);
    options.seconds = 30;
    Session s(options);
    // Both ends must have finished the handshake: the client before it sends by RTP, and the
    // server before its counters are relied on.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.Record()->handshakeSucceeded.load(); }));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().handshakes == 1; }));

    ASSERT_TRUE(s.client.SendInput(0x0001, false)); // index 1, by TCP
    ASSERT_TRUE(s.client.SendInput(0x0002, true));  // 2, 3, 4 in a growing history, by RTP
    ASSERT_TRUE(s.client.SendInput(0x0004, true));
    ASSERT_TRUE(s.client.SendInput(0x2000, true));
    // Only records that come in history packets are counted here, so input 1, sent by TCP, is not
    // among the three. The wait also makes sure that the resend brings nothing the server has not
    // already had.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().inputRecordsNew == 3; }));
    ASSERT_TRUE(s.client.ResendHistory());
    // The three RTP packets carry 2, then 2 and 3, then 2, 3 and 4: six records, of which three
    // are new and three repeated. The resend repeats all three, which makes six.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().inputRecordsRepeated == 3 + 3; }))
        << "the two records sent twice before, then all three again";
    // Acknowledgements are compared as a set of indexes, so the order in which they come back does
    // not matter. Input 1 must be among them although it went by TCP.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.client.AcknowledgedInputs() == std::set<uint16_t>{1, 2, 3, 4}; }));

    // The pause and the resume are each confirmed in order, 1 for paused and then 0.
    ASSERT_TRUE(s.client.SendPauseControl(0, true));
    ASSERT_TRUE(s.client.SendPauseControl(0, false));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.client.PauseConfirms() == std::vector<uint8_t>{1, 0}; }));
    ASSERT_TRUE(s.client.SendSave("{\"slot\":1}"));
    // Result 0 means that the save was accepted; the test of a failing save expects 1.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.client.SaveResults() == std::vector<uint8_t>{0}; }));
    ASSERT_TRUE(s.client.SendLocalPlayerSlot(0, 0));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().localPlayerSlots == 1; }));
    // The counter is waited for first, so the server has handled the packet before its slot table
    // is read. The index 0 is valid because this session's only client is still connected.
    EXPECT_EQ(s.server.Engine().FindPlayerSlot(s.server.Engine().GetConnections()[0].get(), 0), -1)
        << "the player who left gave up the slot";

    // By now each kind of packet has been waited for, so the totals are settled. Four history
    // packets are the three inputs sent by RTP plus the resend, and four acknowledgements mean
    // that repeated records were not acknowledged again.
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_EQ(stats.inputPackets, 1u);
    EXPECT_EQ(stats.inputHistoryPackets, 4u);
    EXPECT_EQ(stats.inputsAcknowledged, 4u);
    EXPECT_EQ(stats.pauseControls, 2u);
    EXPECT_EQ(stats.saves, 1u);
    EXPECT_EQ(stats.refusedPackets, 0u);
}

TEST(LoopbackServer, AnswersASaveAsFailedWhenToldTo)
{
    tLoopbackServerOptions options = StreamOptions(0);
    options.saveFailure = "disk full";
    Session s(options);
    // The input setup is the server's answer to the client's ID, so its arrival shows that the
    // client has been taken on before the save is sent. Its 28 bytes are the 0x1c in the packet
    // header that the raw socket test reads.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.InputSetupBytes().size() == 28; }));
    ASSERT_TRUE(s.client.SendSave("{}"));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.client.SaveResults() == std::vector<uint8_t>{1}; }));
}

// A plain socket from the client address to the server.
kxtest::TcpPeer ConnectRaw(uint16_t port)
{
    // The socket is bound to the client address with port 0, so the source address is fixed and
    // the system picks a free port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = kxtest::LoopbackAddress(kxtest::kClientAddress, 0);
    sockaddr_in remote = kxtest::LoopbackAddress(kxtest::kServerAddress, port);
    // The conditions are tried in order, so neither bind nor connect is called on a failed socket.
    // Any failure closes the descriptor if there is one and returns an empty peer, which the
    // caller must test with valid().
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            close(fd);
        return kxtest::TcpPeer();
    }
    return kxtest::TcpPeer(fd);
}

TEST(LoopbackServer, AnnouncesItsVersionPlayersAndControls)
{
    kxtest::TempDir dir;
    const std::string ini = dir.file("server.ini");
    // The stream is a temporary and closes at the end of this statement, so the settings are on
    // disk before the server starts. They come back in the input setup as types 03 00 and flags 10
    // 00.
    std::ofstream(ini) << "[Controls]\nControlTypes=\"3\"\nFlags=\"0x10\"\n";
    tLoopbackServerOptions options = StreamOptions(0);
    options.version = {2, 0, 9};
    options.players = 2;
    options.iniFile = ini;
    // With neither video nor audio, no media packets come between the control packets that are
    // read one by one from the socket.
    options.videoMethod.clear();
    options.audioMethod.clear();
    CLoopbackServer server(options);
    ASSERT_TRUE(server.Start());

    kxtest::TcpPeer peer = ConnectRaw(server.GetPort());
    ASSERT_TRUE(peer.valid());
    const std::vector<uint8_t> id = peer.ReadPacket();
    // Each packet starts with six bytes: a two-byte type and a four-byte length, low byte first.
    // Here 01 00 is the ID packet and 09 00 00 00 its nine bytes of content.
    ASSERT_EQ(id.size(), 6u + KX_PACKET_ID_SIZE);
    // Entity 4, version 2.0.9, mode 0 with the client's own RTP port, two players.
    EXPECT_EQ(ToHex(std::span(id).first(12)), "01 00 09 00 00 00 04 00 02 00 09 00");
    // Bytes 12 and 13 hold the port, low byte first. It differs from run to run, so it is only
    // required not to be 0. The shift binds before the |, so no parentheses are needed.
    EXPECT_NE(id[12] | id[13] << 8, 0);
    EXPECT_EQ(id[14], 2);
    // The ping follows the ID without the client having sent anything.
    EXPECT_EQ(peer.ReadPacket().size(), 6u + KX_PACKET_PING_SIZE);

    // The client's ID (mode 1, one player) brings the input setup from the settings.
    ASSERT_TRUE(peer.SendAll(Hex("01 00 09 00 00 00 05 00 02 03 00 01 00 00 01")));
    // Types 3 (sticks 0 and 1), style 1, no analogue, flags 0x10, two players, cursor 0.
    EXPECT_EQ(ToHex(peer.ReadPacket()),
              "06 00 1c 00 00 00 03 00 01 00 ff ff ff ff " + ToHex(std::vector<uint8_t>(16, 0)) + " 10 00 02 00");
    // The server is stopped while the peer is still connected, and the peer must then find its
    // connection closed.
    server.Stop();
    EXPECT_TRUE(peer.SeesClose());
}

TEST(LoopbackServer, DropsDelaysAndReordersItsRtpDatagrams)
{
    constexpr unsigned kFrames = 300;
    tLoopbackServerOptions options = StreamOptions(kFrames);
    // Frames this small (1 KiB before LZ4) take one packet each, so a late packet is a late frame.
    options.videoMethod = KXLoopbackVideoPreset("lz4", 16, 16);
    // Without audio, the RTP media packets are all frames, so the dropped count can be taken
    // straight from the number of frames.
    options.audioMethod.clear();
    options.dropShare = 0.1;
    options.delayShare = 0.05;
    // At 250 frames a second, 20 ms are five frame intervals, so a delayed frame arrives after
    // several that were sent later.
    options.delayMs = 20;
    options.reorderShare = 0.05;
    // The shares would give about 30 dropped and 15 each delayed and reordered out of 300, but the
    // checks ask only for more than 0 and do not depend on exact draws.
    options.seed = 7;
    Session s(options);
    ASSERT_TRUE(s.server.Engine().WaitUntilFramesSent(30000));
    // Read only after the last frame has been sent, so that the dropped count is final. With 30
    // dropped, the client would have to reach 270 frames.
    const tLoopbackServerStats stats = s.server.GetStats();
    EXPECT_GT(stats.dropped, 0u);
    EXPECT_GT(stats.delayed, 0u);
    EXPECT_GT(stats.reordered, 0u);
    // What the client saw: fewer frames than were sent, some out of order, the rest whole.
    // Every frame but the dropped ones arrives, late or early, and decodes.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() == kFrames - stats.dropped; }))
        << s.client.FrameCount() << " frames";
    const std::vector<tReceivedFrame> frames = s.client.Frames();
    bool outOfOrder = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].matches) << "frame " << frames[i].number;
        // One number lower than the one just before it is enough: arrivals of 1, 2, 4, 3 set the
        // flag at 3.
        outOfOrder = outOfOrder || (i > 0 && frames[i].number < frames[i - 1].number);
    }
    EXPECT_TRUE(outOfOrder);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().frameReports > 0; }));
}

// The frames that arrived as key frames, after the first.
std::vector<uint16_t> LaterKeyFrames(const std::vector<tReceivedFrame>& frames)
{
    // Frame 1 is left out by its number, as the stream starts with a key frame anyway. The rest
    // keep their order of arrival, so front() is the first key frame that came after the start.
    std::vector<uint16_t> keys;
    for (const tReceivedFrame& frame : frames) {
        if (frame.key && frame.number != 1)
            keys.push_back(frame.number);
    }
    return keys;
}

TEST(LoopbackServer, AReportOfACorruptFrameAsksForAKeyFrame)
{
    tLoopbackServerOptions options = StreamOptions(0);
    options.audioMethod.clear();
    // Keeping everything on TCP delivers the frames in order, so key frames are found in the order
    // in which the server made them.
    options.tcpPacketThreshold = -1;
    Session s(options);
    // Ten frames in order include frame 8, so the report that follows is about a frame the client
    // has really received.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() >= 10; }));
    EXPECT_TRUE(LaterKeyFrames(s.client.Frames()).empty());

    // A corrupt frame 8 (bit 0 clear) after the first key frame: the next frame is a key frame.
    ASSERT_TRUE(s.client.SendFrameReport(8, 0xFFFFFFFEu));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return !LaterKeyFrames(s.client.Frames()).empty(); }));
    // Taken as the only key frame that this test should cause; the list is compared with it again
    // at the end.
    const uint16_t key = LaterKeyFrames(s.client.Frames()).front();
    EXPECT_GT(key, 8);
    // Corruption from before that key frame, and good frames after it, ask for nothing more.
    ASSERT_TRUE(s.client.SendFrameReport(static_cast<uint16_t>(key - 1), 0xFFFFFFFEu));
    ASSERT_TRUE(s.client.SendFrameReport(key, 0xFFFFFFFFu));
    // All three reports must have been counted before the next step, or a late one could still ask
    // for a key frame after the final check.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.server.GetStats().frameReports == 3; }));
    const size_t seen = s.client.FrameCount();
    // Ten more frames give a key frame wrongly asked for by the last two reports time to arrive
    // and be seen.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.FrameCount() >= seen + 10; }));
    EXPECT_EQ(LaterKeyFrames(s.client.Frames()), std::vector<uint16_t>{key});
    EXPECT_EQ(s.server.GetStats().keyFramesAsked, 1u);
    for (const tReceivedFrame& frame : s.client.Frames())
        EXPECT_TRUE(frame.matches) << "frame " << frame.number;
}

TEST(LoopbackServer, RefusesAMethodItCannotCodeFor)
{
    tLoopbackServerOptions options = StreamOptions(0);
    options.videoMethod = "[I:[64,48,1,3]][TXD:1]"; // a step no coder here makes
    Session s(options);
    // A video method that cannot be coded does not stop the server or turn the client away: the
    // session still connects and gets its input setup, and only the video is left out.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.client.InputSetupBytes().size() == 28; }));
    EXPECT_EQ(s.client.VideoMethod(), "");
    EXPECT_EQ(s.server.GetStats().framesSent, 0u);
}

// One command line with its expected outcome. Rows that must be refused carry no check, which
// leaves the function empty, so it has to be tested before it is called.
struct OptionCase {
    const char* why;
    std::vector<std::string> arguments;
    bool ok;
    std::function<bool(const tLoopbackServerOptions&)> check;
};

TEST(LoopbackServer, CommandLine)
{
    const OptionCase cases[] = {
        {"defaults", {}, true,
         [](const tLoopbackServerOptions& o) {
             // These are the values after parsing an empty command line, so changing a default
             // means changing this row too.
             return o.address == "127.0.0.2" && o.videoMethod == "[I:[160,120,1,3]][LZD:1]" &&
                    o.audioMethod == "[I:[2,16,48000,1]]" && o.seconds == 60 && o.frames == 0;
         }},
        {"named coder and size", {"--video", "zstd", "--width", "32", "--height", "16"}, true,
         [](const tLoopbackServerOptions& o) { return o.videoMethod == "[I:[32,16,1,3]][ZSD:1]"; }},
        {"method strings win over names", {"--video-method", "[I:[8,8,1]]", "--audio", "none"}, true,
         [](const tLoopbackServerOptions& o) { return o.videoMethod == "[I:[8,8,1]]" && o.audioMethod.empty(); }},
        {"identity", {"--version", "2.1.2", "--players", "4"}, true,
         [](const tLoopbackServerOptions& o) {
             return o.version.major == 2 && o.version.minor == 1 && o.version.patch == 2 && o.players == 4;
         }},
        {"TCP only and loss", {"--tcp-threshold", "-1", "--drop", "0.25", "--reorder", "1"}, true,
         [](const tLoopbackServerOptions& o) {
             // A share may be anything up to and including 1, while 1.5 is refused in a later row.
             // Both 0.25 and 1 are exact in binary, so comparing with == is sound.
             return o.tcpPacketThreshold == -1 && o.dropShare == 0.25 && o.reorderShare == 1.0;
         }},
        {"log level by name", {"--log", "INFO"}, true,
         [](const tLoopbackServerOptions& o) { return o.logLevel == LOG_LEVEL_INFO; }},
        {"an unknown option", {"--colour", "red"}, false, nullptr},
        {"a missing value", {"--port"}, false, nullptr},
        {"a port out of range", {"--port", "65536"}, false, nullptr},
        {"a share above 1", {"--drop", "1.5"}, false, nullptr},
        {"a version with two parts", {"--version", "2.3"}, false, nullptr},
        {"no players", {"--players", "0"}, false, nullptr},
        {"an unknown coder", {"--video", "mpeg"}, false, nullptr},
        {"a frame rate of 0", {"--fps", "0"}, false, nullptr},
        {"a negative count", {"--frames", "-3"}, false, nullptr},
        {"no limit at all", {"--seconds", "0"}, false, nullptr},
        {"a frame limit alone", {"--seconds", "0", "--frames", "10"}, true,
         [](const tLoopbackServerOptions& o) { return o.seconds == 0 && o.frames == 10; }},
        {"H.264 streams the moving scene", {"--video", "h264", "--width", "1280", "--height", "720"}, true,
         [](const tLoopbackServerOptions& o) {
             // Neither a picture nor a bit rate is given here; both follow from choosing h264. The
             // rows after it show that a given picture wins, and that --bitrate counts in
             // thousands, 2500 becoming 2,500,000.
             return o.videoMethod == "[I:[1280,720,1,3]][HD]" && o.picture == "moving" && o.videoBitRate == 8'000'000;
         }},
        {"a picture given wins", {"--video", "h264", "--picture", "runs", "--bitrate", "2500"}, true,
         [](const tLoopbackServerOptions& o) { return o.picture == "runs" && o.videoBitRate == 2'500'000; }},
        {"the moving scene for a lossless coder", {"--picture", "moving"}, true,
         [](const tLoopbackServerOptions& o) { return o.picture == "moving"; }},
        {"a bit rate too low", {"--bitrate", "99"}, false, nullptr},
        {"CELT audio", {"--audio", "celt"}, true,
         [](const tLoopbackServerOptions& o) { return o.audioMethod == "[I:[2,16,48000,1,3]][ACD:256,180]"; }},
    };
    for (const OptionCase& c : cases) {
        // Fresh options for each row, so nothing set by one command line can make the next one
        // pass.
        tLoopbackServerOptions options;
        // Starts as true, so the parser has to clear it itself, for refused command lines as well
        // as for accepted ones.
        bool help = true;
        std::string error;
        EXPECT_EQ(KXParseLoopbackOptions(c.arguments, options, help, error), c.ok) << c.why << ": " << error;
        EXPECT_FALSE(help) << c.why;
        if (c.ok && c.check) {
            EXPECT_TRUE(c.check(options)) << c.why;
        }
        if (!c.ok) {
            // A refusal must come with a message, not just a false result.
            EXPECT_FALSE(error.empty()) << c.why;
        }
    }
    tLoopbackServerOptions options;
    bool help = false;
    std::string error;
    // The port comes before --help, so a parser that wrote each value straight into the caller's
    // options would leave 5 there instead of 0.
    EXPECT_TRUE(KXParseLoopbackOptions({"--port", "5", "--help"}, options, help, error));
    EXPECT_TRUE(help);
    EXPECT_EQ(options.port, 0) << "--help leaves the options as they were";
    const std::string text = KXLoopbackHelpText("loopback-server");
    // The names come from the preset lists, so a new preset without its own line in the help text
    // fails here. The colon asks for the entry itself and not just a mention of the name.
    for (const std::string& name : KXLoopbackVideoPresetNames())
        EXPECT_NE(text.find(name + ":"), std::string::npos) << name;
    for (const std::string& name : KXLoopbackAudioPresetNames())
        EXPECT_NE(text.find(name + ":"), std::string::npos) << name;
    // Unlike the presets, the options are listed by hand, so a new one has to be added here to be
    // covered.
    for (const char* option : {"--address", "--port", "--rtp-port", "--version", "--players", "--ini", "--video",
                               "--video-method", "--fps", "--picture", "--bitrate", "--audio", "--tcp-threshold", "--drop", "--delay",
                               "--delay-ms", "--reorder", "--seed", "--save-failure", "--seconds", "--frames", "--log"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

} // namespace
