// The engine client's connection life against a game server on 127.0.0.2: the address
// text, the ID and ping it sends on connecting, the server's player count by version, the
// end of the connection and teardown.
#include "EngineClientHarness.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"
#include "engine/KXPacketGame.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::RawGameServer;
using kxtest::RecordingAudioTarget;
using kxtest::RecordingInputTarget;
using kxtest::RecordingVideoTarget;
using kxtest::TestEngineClient;
using kxtest::WaitUntil;

namespace {

// The parts and port are compared when ok is true, so rows for refused texts leave them empty.
struct tAddressCase {
    const char* text;
    bool ok;
    int parts[4];
    int port;
};

// Accepted rows sit on the limits: parts 0 and 255, ports 1 and 65535, and a port of "080" that
// must read as decimal 80, not octal. Refused rows go just past them, as with part 256 or port
// 65536, or break the form with a sign, a blank, a missing part or a fifth one. The twenty-digit
// port does not fit in 64 bits, so a parser that wraps on overflow could take it for a valid
// number.
const tAddressCase kAddressCases[] = {
    {"10.0.0.5:8000", true, {10, 0, 0, 5}, 8000},
    {"0.0.0.0:1", true, {0, 0, 0, 0}, 1},
    {"255.255.255.255:65535", true, {255, 255, 255, 255}, 65535},
    {"127.0.0.2:080", true, {127, 0, 0, 2}, 80},
    {"10.0.0.256:8000", false, {}, 0},
    {"10.0.0.5:0", false, {}, 0},
    {"10.0.0:8000", false, {}, 0},
    {"-1.0.0.0:80", false, {}, 0},
    {"10.0.0.5:65536", false, {}, 0},
    {"10.0.0.5:-80", false, {}, 0},
    {"10.0.0.5:8000x", false, {}, 0},
    {"10.0.0.5:8000 ", false, {}, 0},
    {"10.0.0.5:99999999999999999999", false, {}, 0},
    {"1000.0.0.5:80", false, {}, 0},
    {" 10.0.0.5:80", false, {}, 0},
    {"10.0.0.5.6:80", false, {}, 0},
    {"10.0.0.5", false, {}, 0},
    {"10..0.5:80", false, {}, 0},
    {"", false, {}, 0},
};

TEST(EngineClientSetup, AddressTexts)
{
    for (const tAddressCase& c : kAddressCases) {
        tKXServerAddress address;
        // A wrong verdict ends the test here, because comparing parts after it would mean nothing.
        ASSERT_EQ(KXParseServerAddress(c.text, address), c.ok) << "'" << c.text << "'";
        // What a failed parse leaves in address is not checked, so callers get no promise about it
        // from this test.
        if (!c.ok)
            continue;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(address.parts[i], c.parts[i]) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    tKXServerAddress address;
    // A null text must be refused before its first character is read.
    EXPECT_FALSE(KXParseServerAddress(nullptr, address));
}

TEST(EngineClientSetup, BadTextsLeaveNoConnectionRecord)
{
    for (const char* text : {"127.0.0.256:8000", "127.0.0.2:0", "127.0.0:8000", "-1.0.0.0:80", "127.0.0.2:65536",
                             "127.0.0.2:80 trailing"}) {
        // A new client for each text keeps a record left by one from being counted against the
        // next.
        TestEngineClient client;
        EXPECT_FALSE(client.Setup(text)) << text;
        // The count shows that a refused text leaves nothing behind, even if Setup were to return
        // false after adding a record.
        EXPECT_EQ(client.GetConnectionCount(), 0u) << text;
    }
}

// A client with all four targets, connected to a raw server that accepted it and read its
// first two packets.
struct Connected {
    RawGameServer server;
    RecordingVideoTarget video;
    RecordingInputTarget input;
    RecordingAudioTarget audio;
    CKXReportingBase reporting{nullptr};
    // Declared after the server and the targets, so it is destroyed before them; members go in
    // reverse order and the client holds pointers to those targets.
    TestEngineClient client;
    ByteVector id;
    ByteVector ping;

    // Targets and quality are set before Setup, since connecting already draws the disconnection
    // picture and sends the quality inside the ID. The checks are EXPECT because a fatal gtest
    // assertion returns from its function and cannot be used in a constructor; after a failure the
    // object is still built and the test's own checks follow.
    explicit Connected(int quality = 3)
    {
        client.SetVideoTarget(&video);
        client.SetInputTarget(&input);
        client.SetAudioTarget(&audio);
        client.SetReportingTarget(&reporting);
        client.SetPreConnectionStreamQuality(quality);
        EXPECT_TRUE(client.Setup(server.Address().c_str()));
        EXPECT_EQ(client.GetConnectionCount(), 1u);
        EXPECT_TRUE(server.Accept());
        // The reads take the ID and the ping off the stream in the order sent, so a test that
        // reads again starts with whatever the client sent after them.
        id = server.Peer().ReadPacket();
        ping = server.Peer().ReadPacket();
    }
    // The thread is stopped while the targets still exist, because it may be calling them up to
    // that moment.
    ~Connected() { client.StopThread(); }
};

TEST(EngineClientLife, ConnectSendsIdThenPing)
{
    // Read before the client exists, so that this value and the one taken after parsing enclose
    // the moment the ping was stamped.
    const uint32_t before = OSA_ReadAccurateMillisecondTimer();
    Connected c(3);
    // ID: entity 5, version 2.3.0, mode 1 with quality 3, one player.
    EXPECT_EQ(c.id, Hex("01 00 09 00 00 00  05 00 02 03 00 01 03 00 01"));
    // Six bytes of head and forty of payload. The head holds type 8 in two bytes and the size in
    // four, low byte first: 28 00 00 00 is 0x28, which is 40.
    ASSERT_EQ(c.ping.size(), 6u + 40u);
    EXPECT_EQ(ByteVector(c.ping.begin(), c.ping.begin() + 6), Hex("08 00 28 00 00 00"));
    tKXPacketPing ping;
    ASSERT_TRUE(KXReadPacketPing(KXPayload(c.ping.data() + 6, 40), ping, KX_PACKET_PING_REQ));
    const uint32_t after = OSA_ReadAccurateMillisecondTimer();
    EXPECT_GE(ping.clock, before);
    EXPECT_LE(ping.clock, after);
    // Polled, because reading the packets at the server's end does not prove that the client has
    // set its flag yet.
    EXPECT_TRUE(WaitUntil([&] { return c.client.IsConnected(); }));
    EXPECT_FALSE(c.client.IsDisconnected());
    // The disconnection picture showed while connecting.
    ASSERT_GE(c.video.Count(), 1u);
    EXPECT_EQ(c.video.Drawn().front().type, FRAME_TYPE_DISCONNECTED);
}

// The expected value is what the client reports, which differs from the announced count for older
// servers.
struct tPlayersCase {
    tKXLibraryVersion version;
    uint8_t players;
    int expected;
};

TEST(EngineClientLife, MaxPlayersByServerVersion)
{
    // The announced count is believed from 2.2.1 on, and an older server gives 1 whatever it says.
    // 2.1.9 with 3 players gives 1, so the minor number must be compared before the last one,
    // where 9 would beat 1. A count of 0 from a new enough server is passed on as 0, not raised to
    // 1.
    const tPlayersCase cases[] = {
        {{2, 2, 0}, 2, 1}, {{2, 2, 1}, 2, 2}, {{3, 0, 0}, 4, 4}, {{2, 1, 9}, 3, 1}, {{2, 2, 1}, 0, 0},
    };
    for (const tPlayersCase& t : cases) {
        Connected c;
        // Mode 1 announces no RTP port, so this stays on TCP.
        ASSERT_TRUE(c.server.SendTcp(KX_PACKET_ID, kxtest::IdPayload(t.version, t.players, KX_ID_MODE_STREAM_QUALITY)));
        // The version is awaited together with the count, since an expected count could already be
        // there before the ID is handled and would then prove nothing.
        EXPECT_TRUE(WaitUntil([&] {
            const auto records = c.client.GetConnections();
            return !records.empty() && records.front()->GetPeerVersion().ToString() == t.version.ToString() &&
                   c.client.GetMaxPlayers() == t.expected;
        })) << t.version.ToString() << " players " << int(t.players) << " gave " << c.client.GetMaxPlayers();
    }
}

TEST(EngineClientLife, ServerIdWithPortOpensRtpTowardsIt)
{
    // The capture starts before the client does, so no line logged while connecting can be missed.
    LogCapture log;
    Connected c;
    // The socket is opened before its port is announced; datagrams sent to a port nobody has bound
    // would be lost.
    const uint16_t port = c.server.OpenRtp();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(c.server.SendTcp(KX_PACKET_ID, kxtest::IdPayload({2, 3, 0}, 1, KX_ID_MODE_RTP_PORT, port)));
    // The opening packets, nine letters and their zero, reach the server's session.
    ASSERT_TRUE(WaitUntil([&] { return c.server.RtpCount() >= size_t{CRTPClientSession::kOpeningPackets}; }));
    EXPECT_TRUE(log.Contains("UDP to 127.0.0.2:" + std::to_string(port) + "."));
    EXPECT_TRUE(WaitUntil([&] { return c.client.GetMaxPlayers() == 1; }));
}

TEST(EngineClientLife, TheRtpHandshakeCompletesWithAServerThatAnswers)
{
    Connected c;
    const uint16_t port = c.server.OpenRtp();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(c.server.SendTcp(KX_PACKET_ID, kxtest::IdPayload({2, 3, 0}, 1, KX_ID_MODE_RTP_PORT, port)));
    ASSERT_TRUE(WaitUntil([&] { return !c.server.RtpPackets(KX_PACKET_HELLO_RTP).empty(); }));
    tKXPacketHelloRTP first;
    ASSERT_TRUE(KXReadPacketHelloRTP(c.server.RtpPackets(KX_PACKET_HELLO_RTP).front(), first));
    EXPECT_EQ(first.entityType, KX_ENTITY_CLIENT);
    // The client has not heard from the server yet, so it has no peer ID to name and sends 0.
    EXPECT_EQ(first.peerId, 0u);

    ByteVector answer;
    ByteWriter writer(answer);
    // The answer carries 4321 as the server's own ID and returns the client's ID as the peer's.
    // Both sides then know each other's number, which the last check of this test looks for in the
    // client's later hellos.
    KXWritePacketHelloRTP(writer, tKXPacketHelloRTP{KX_ENTITY_GAME_SERVER, 1, 4321, first.ownId});
    ASSERT_TRUE(c.server.SendRtp(KX_PACKET_HELLO_RTP, answer));
    ASSERT_TRUE(WaitUntil([&] {
        auto records = c.client.GetConnections();
        return !records.empty() && records.front()->handshakeSucceeded.load();
    }));
    // The client tells the server it hears it.
    EXPECT_TRUE(WaitUntil([&] {
        // The whole list is searched because hellos sent before the answer are still in it with
        // peer ID 0.
        for (const ByteVector& payload : c.server.RtpPackets(KX_PACKET_HELLO_RTP)) {
            tKXPacketHelloRTP hello;
            if (KXReadPacketHelloRTP(payload, hello) && hello.peerId == 4321)
                return true;
        }
        return false;
    }));
}

TEST(EngineClientLife, InputEventsAndAcknowledgementsReachServerAndReportingTarget)
{
    Connected c;
    ASSERT_TRUE(c.server.SendTcp(KX_PACKET_ID, kxtest::IdPayload({2, 3, 0}, 2, KX_ID_MODE_STREAM_QUALITY)));
    // The ID must have been handled before input is submitted, as the client's treatment of input
    // depends on the server's version.
    ASSERT_TRUE(WaitUntil([&] { return c.client.GetMaxPlayers() == 2; }));

    // Input goes by TCP while RTP is not open, with an input index for this server version.
    c.client.SubmitJoystickInput(0, 0, KX_JOY_UP, true);
    ByteVector input;
    // Other packets, such as pings, may come first and are skipped. The limit of ten makes a
    // missing input packet fail the test instead of looping without end.
    for (int i = 0; i < 10 && input.empty(); ++i) {
        const ByteVector packet = c.server.Peer().ReadPacket();
        if (packet.size() >= 6 && packet[0] == KX_PACKET_INPUT)
            input = packet;
    }
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(c.reporting.GetSentInputIndexCount(), 1u);

    // A game event in two chunks arrives whole.
    for (const ByteVector& chunk : KXComposeGameEventChunks(1, std::string(2000, 'e')))
        ASSERT_TRUE(c.server.SendTcp(KX_PACKET_GAME_EVENT, chunk));
    int player = -1;
    std::string event;
    // RetrieveEvent gives false until an event is complete, so polling it also covers the time
    // between the two chunks.
    ASSERT_TRUE(WaitUntil([&] { return c.reporting.RetrieveEvent(player, event); }));
    EXPECT_EQ(player, 1);
    EXPECT_EQ(event, std::string(2000, 'e'));

    // The server names the inputs frame 7 shows.
    const uint16_t shown[] = {7, 0};
    const tKXFrameDebugItemOut item{KX_FRAME_DEBUG_SHOWN_INPUTS, shown};
    ByteVector debug;
    ByteWriter writer(debug);
    ASSERT_TRUE(KXWritePacketFrameDebugInfo(writer, std::span<const tKXFrameDebugItemOut>(&item, 1)));
    ASSERT_TRUE(c.server.SendTcp(KX_PACKET_FRAME_DEBUG_INFO, debug));
    EXPECT_TRUE(WaitUntil([&] { return c.reporting.GetAcknowledgedFrameCount() == 1; }));
}

TEST(EngineClientLife, ServerCloseEndsTheSessionWithoutReconnecting)
{
    Connected c;
    tKXPacketInputSetup setup;
    setup.controlTypes = 3;
    setup.maxPlayers = 2;
    ByteVector setupBytes;
    ByteWriter writer(setupBytes);
    KXWritePacketInputSetup(writer, setup);
    ASSERT_TRUE(c.server.SendTcp(KX_PACKET_INPUT_SETUP, setupBytes));
    // The close must find a setup already delivered, or the count of two setups further down would
    // not hold.
    ASSERT_TRUE(WaitUntil([&] { return c.input.Setups().size() == 1; }));
    EXPECT_EQ(c.input.Setups()[0], setupBytes);
    ASSERT_TRUE(WaitUntil([&] { return c.client.IsConnected(); }));
    // Counted once connected, so the picture shown while connecting cannot pass for the one drawn
    // at the end.
    const size_t drawnBefore = c.video.Count();

    c.server.Peer() = kxtest::TcpPeer(); // closes the server's end

    ASSERT_TRUE(WaitUntil([&] { return c.client.IsDisconnected(); }));
    const std::vector<ByteVector> setups = c.input.Setups();
    ASSERT_EQ(setups.size(), 2u);
    // The end of the session reaches the input target as one more setup, 28 zero bytes long, which
    // replaces the server's control types and player count.
    EXPECT_EQ(setups[1], ByteVector(28, 0));
    EXPECT_EQ(c.audio.stops.load(), 1);
    ASSERT_GT(c.video.Count(), drawnBefore);
    const kxtest::tDrawn last = c.video.Last();
    EXPECT_EQ(last.type, FRAME_TYPE_DISCONNECTED);
    EXPECT_EQ(last.width, 1280u);
    EXPECT_EQ(last.height, 720u);
    ASSERT_EQ(last.bytes.size(), 1280u * 720u * 4u);
    // Steps one pixel of four bytes at a time. The assertion is fatal so that a wrong colour is
    // reported once and not for each of the 921,600 pixels; memcmp avoids comparing signed
    // characters with unsigned bytes.
    for (size_t i = 0; i < last.bytes.size(); i += 4)
        ASSERT_TRUE(std::memcmp(&last.bytes[i], "\x45\x26\x11\xFF", 4) == 0) << "pixel " << i / 4;
    EXPECT_TRUE(c.client.IsConnected()) << "the flag says the connection had come up";
    EXPECT_EQ(c.client.GetConnectionCount(), 0u);
    // No second attempt: the listener stays without a connection.
    EXPECT_FALSE(c.server.Accept(1500ms));
}

TEST(EngineClientLife, RefusedPortLeavesTheConnectedFlagFalse)
{
    kxtest::RefusingPort refusing;
    RecordingVideoTarget video;
    TestEngineClient client;
    client.SetVideoTarget(&video);
    // Sixteen different values for 2 x 2 pixels of four bytes, so swapped channels, rows or pixels
    // would show in the comparison.
    const uint8_t pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Set before Setup, so the pictures drawn from the first attempt on can use it instead of the
    // built-in 1280 x 720 one.
    ASSERT_TRUE(client.setDisconnectImage(pixels, 2, 2));
    ASSERT_TRUE(client.Setup((std::string(kxtest::kServerAddress) + ":" + std::to_string(refusing.port())).c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.IsDisconnected(); }));
    EXPECT_FALSE(client.IsConnected());
    const kxtest::tDrawn last = video.Last();
    EXPECT_EQ(last.type, FRAME_TYPE_DISCONNECTED);
    EXPECT_EQ(last.width, 2u);
    EXPECT_EQ(last.height, 2u);
    // The aspect follows from the image's size: 2 / 2 is 1.0.
    EXPECT_FLOAT_EQ(last.aspect, 1.0f);
    EXPECT_EQ(last.bytes, ByteVector(pixels, pixels + sizeof pixels));
    client.StopThread();
}

TEST(EngineClientLife, DisconnectImageOfABadSizeIsRefused)
{
    TestEngineClient client;
    const uint8_t pixel[4] = {};
    EXPECT_FALSE(client.setDisconnectImage(nullptr, 2, 2));
    EXPECT_FALSE(client.setDisconnectImage(pixel, 0, 1));
    EXPECT_FALSE(client.setDisconnectImage(pixel, 1, -1));
    // 2^20 times 2^20 is 2^40 pixels, a product that becomes 0 in 32 bits. The size must be judged
    // without that overflow and before the four bytes given here are read.
    EXPECT_FALSE(client.setDisconnectImage(pixel, 1 << 20, 1 << 20));
}

TEST(EngineClientLife, WithoutAVideoTargetNothingIsDrawnAndTeardownIsClean)
{
    kxtest::RefusingPort refusing;
    RecordingInputTarget input;
    RecordingAudioTarget audio;
    CKXReportingBase reporting{nullptr};
    {
        // The client itself, not a test edition of it: its own destructor does the stopping.
        CKXEngineClient client;
        // The targets live outside the inner block, so they are still valid while the client's
        // destructor stops its work.
        client.SetInputTarget(&input);
        client.SetAudioTarget(&audio);
        client.SetReportingTarget(&reporting);
        ASSERT_TRUE(
            client.Setup((std::string(kxtest::kServerAddress) + ":" + std::to_string(refusing.port())).c_str()));
        // The record exists as soon as Setup returns, before the refusal has to be known.
        EXPECT_EQ(client.GetConnectionCount(), 1u);
        // Destroyed at once, whatever its connection is doing; the owner skips StopThread.
    }
    SUCCEED();
}

TEST(EngineClientLife, DestroyingANeverStartedClientDropsItsRecords)
{
    RecordingVideoTarget video;
    // Held by pointer so that the test can destroy the client and still look at the video target
    // afterwards.
    auto client = std::make_unique<TestEngineClient>();
    client->SetVideoTarget(&video);
    kxtest::AddIdleRecord(*client);
    EXPECT_EQ(client->GetConnectionCount(), 1u);
    client.reset();
    // Dropping a record that was not started must not draw the disconnection picture.
    EXPECT_EQ(video.Count(), 0u);
}

} // namespace
