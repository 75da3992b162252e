// The paths only a serving engine takes: accepting peers, player slots, the input setup,
// coder setups and the settings a server reads.
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kxtest::AddIdleRecord;
using kxtest::PeerLink;
using kxtest::TcpPeer;

// A game server by default, whose RTP side is played by two fields: assignAnswer decides whether
// an accepted peer gets a session, and destination shows the address the engine passed on.
class ServerEngine : public kxtest::TestEngine {
public:
    explicit ServerEngine(uint16_t type = KX_ENTITY_GAME_SERVER)
    {
        SetEntityType(type);
        // The two bytes differ, so a swapped byte order would show: the ID packet must carry 92
        // 10.
        rtpPort = 0x1092;
    }
    // The connections end here, while the engine is still whole: their threads call it.
    ~ServerEngine() override
    {
        StopThread();
        DisconnectAllConnections();
    }
    bool AssignRTPSession(tEngineConnectInfo*) override { return assignAnswer; }
    void addRTPDestination(uint32_t address, tEngineConnectInfo*) override { destination = address; }

    bool assignAnswer = true;
    // Atomic because the accept path writes it while the test polls it.
    std::atomic<uint32_t> destination{0};
};

// A plain client socket from the client address to the server address.
TcpPeer ConnectRaw(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return TcpPeer();
    sockaddr_in local = kxtest::LoopbackAddress(kxtest::kClientAddress, 0);
    sockaddr_in remote = kxtest::LoopbackAddress(kxtest::kServerAddress, port);
    // Binding first, with port 0, fixes the source address the engine will see and leaves the port
    // to the system.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return TcpPeer();
    }
    // The TcpPeer owns the descriptor from here on and closes it.
    return TcpPeer(fd);
}

// A listening connection that hands accepted peers to the sink. Declare it after the engine, so
// that it closes before the engine it reports to is destroyed.
struct Listening {
    CKXConnection listener;
    explicit Listening(CINewConnection& sink)
    {
        // Service "0" lets the system pick a free port; tests read it back with GetLocalPort().
        listener.SetupConnection(KX_CONN_LISTEN, KX_PROTOCOL_STREAM, kxtest::kServerAddress, "0");
        listener.SetNewConnectionSink(&sink);
        EXPECT_TRUE(listener.Open());
        // Listening starts on another thread, so the port is not asked for until the state says it
        // is open.
        EXPECT_TRUE(kxtest::WaitUntil([&] { return listener.GetState() == CKXConnection::STATE_LISTENING; }));
    }
    ~Listening() { listener.Close(); }
};

// Follows one accepted peer through the whole sequence: the engine speaks first with its ID and a
// ping, then reports the RTP destination, and afterwards handles the peer's packets like those of
// a connection it opened itself.
TEST(ServerPaths, AnAcceptedPeerGetsIdModeZeroThenAPing)
{
    ServerEngine engine;
    ASSERT_TRUE(engine.Setup(nullptr));
    Listening listening(engine);
    LogCapture log;

    TcpPeer client = ConnectRaw(listening.listener.GetLocalPort());
    ASSERT_TRUE(client.valid());
    // Entity 4, version 2.3.0, mode 0 with RTP port 0x1092, one player.
    EXPECT_EQ(ToHex(client.ReadPacket()), "01 00 09 00 00 00 04 00 02 03 00 00 92 10 01");
    const std::vector<uint8_t> ping = client.ReadPacket();
    ASSERT_EQ(ping.size(), 6u + KX_PACKET_PING_SIZE);
    // Type 8 with a length of 0x28, which is 40 payload bytes, so 46 in all.
    EXPECT_EQ(ToHex(std::span(ping).first(6)), "08 00 28 00 00 00");
    // Offset 18 skips the 6-byte header and the first 12 payload bytes, which are not compared;
    // the other 28 must be zero.
    EXPECT_EQ(ToHex(std::span(ping).subspan(18)), ToHex(std::vector<uint8_t>(28, 0)));

    ASSERT_EQ(engine.GetConnectionCount(), 1u);
    const auto record = engine.GetConnections()[0];
    EXPECT_EQ(record->Connection()->GetType(), KX_CONN_IN);
    EXPECT_STREQ(record->Connection()->GetAddress(), kxtest::kClientAddress);
    // Told last, once the ID and ping are queued.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return engine.destination.load() == 0x7F000001u; }))
        << "the peer's dotted address becomes the RTP destination";
    EXPECT_TRUE(kxtest::WaitUntil(
        [&] { return log.Contains(std::string("Address: 127.0.0.1:") + record->Connection()->GetService()); }));

    // The peer's own ID and a ping reach the engine's handlers and pinger as with any peer.
    ASSERT_TRUE(client.SendAll(Hex("01 00 09 00 00 00 05 00 02 03 00 01 01 00 01")));
    // The ID just sent names entity 5, and the 01 after version 2.3.0 is what arrives as the
    // stream quality. It is handled on another thread, hence the wait.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return record->peerEntityType.load() == KX_ENTITY_CLIENT; }));
    EXPECT_EQ(record->peerStreamQuality.load(), 1);
    ASSERT_TRUE(client.SendAll(Hex("08 00 28 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00" + std::string(56, '0'))));
    EXPECT_EQ(client.ReadPacket().size(), 6u + KX_PACKET_PING_SIZE) << "the ping is answered";
}

TEST(ServerPaths, APeerWithoutAnRtpSessionIsTurnedAway)
{
    ServerEngine engine;
    // Refusing the session is enough to make the engine close the socket and keep no record of the
    // peer.
    engine.assignAnswer = false;
    ASSERT_TRUE(engine.Setup(nullptr));
    Listening listening(engine);
    LogCapture log;

    TcpPeer client = ConnectRaw(listening.listener.GetLocalPort());
    ASSERT_TRUE(client.valid());
    EXPECT_TRUE(client.SeesClose());
    EXPECT_EQ(engine.GetConnectionCount(), 0u);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return log.Contains("No available RTP session for new connection."); }));
}

TEST(ServerPaths, AcceptIdentityComesFromTheEdition)
{
    class Announcing : public ServerEngine {
    public:
        // It repeats the base destructor's steps because GetAcceptIdentity() is overridden here:
        // by the time the base destructor runs, this override is gone and a thread could no longer
        // reach it. Both calls therefore run twice and must tolerate that.
        ~Announcing() override
        {
            StopThread();
            DisconnectAllConnections();
        }

    protected:
        void GetAcceptIdentity(tKXLibraryVersion& version, uint8_t& players) override
        {
            version = {2, 0, 9};
            players = 4;
        }
    } engine;
    ASSERT_TRUE(engine.Setup(nullptr));
    Listening listening(engine);
    TcpPeer client = ConnectRaw(listening.listener.GetLocalPort());
    ASSERT_TRUE(client.valid());
    // Compared with the default identity, the version bytes become 02 00 09 and the last byte 04;
    // entity, mode and port stay as they were.
    EXPECT_EQ(ToHex(client.ReadPacket()), "01 00 09 00 00 00 04 00 02 00 09 00 92 10 04");
}

TEST(ServerPaths, PlayerSlots)
{
    ServerEngine engine;
    auto a = AddIdleRecord(engine, KX_ENTITY_CLIENT);
    auto b = AddIdleRecord(engine, KX_ENTITY_CLIENT);
    engine.SetupPlayerSlots(3);
    ASSERT_EQ(engine.GetPlayerSlotCount(), 3);

    // The steps share one engine and build on each other. After the third, a holds slot 0 and b
    // holds slot 2; the fourth therefore finds 2 taken and gets 1, and the fifth finds nothing
    // left. Reordering them changes the expected answers.
    struct Step {
        const char* what;
        tEngineConnectInfo* record;
        int localPlayer;
        int preferred;
        int want;
    } const steps[] = {
        {"slot 0 preferred falls to the first free slot", a.get(), 0, 0, 0},
        {"the slot a local player holds already", a.get(), 0, 2, 0},
        {"a free preferred slot in 1..count-1", b.get(), 0, 2, 2},
        {"a taken preferred slot falls to the first free one", a.get(), 1, 2, 1},
        {"with every slot taken there is none", b.get(), 1, 3, -1},
        {"local player out of range", b.get(), 4, 0, -1},
        {"negative local player", b.get(), -1, 0, -1},
    };
    for (const Step& s : steps)
        EXPECT_EQ(engine.AllocatePlayer(s.record, s.localPlayer, s.preferred), s.want) << s.what;
    // Each record maps its own local player numbers to engine slots: local player 0 of b sits in
    // slot 2.
    EXPECT_EQ(a->playerSlots[0], 0);
    EXPECT_EQ(a->playerSlots[1], 1);
    EXPECT_EQ(b->playerSlots[0], 2);
    EXPECT_EQ(b->playerSlots[1], -1);

    tInputData input;
    // Slot 2 gets input, a pause and a queued entry first, so that the checks after the release
    // can tell a cleared slot from one that was never used.
    input.joystick[0] = 0x2001;
    input.paused = 1;
    ASSERT_TRUE(engine.SetPlayerInput(2, input));
    engine.GetPlayerQueue(2)->Push(7);

    // Takes the engine's slot number, not a local player number, and must also clear the entry in
    // the record that held it.
    engine.ReleasePlayer(2);
    EXPECT_EQ(b->playerSlots[0], -1);
    EXPECT_FALSE(engine.IsPlayerSlotInUse(2));
    tInputData cleared;
    ASSERT_TRUE(engine.GetPlayerInput(2, cleared));
    EXPECT_EQ(cleared.joystick[0], 0);
    EXPECT_EQ(cleared.paused, 0) << "a freed slot starts its next player unpaused";
    EXPECT_EQ(engine.GetPlayerQueue(2)->Size(), 0u);
    // Slot 2 is the only free one, and a preference of 0 means the first free slot. Local player 3
    // is the highest number accepted, as 4 was refused above.
    EXPECT_EQ(engine.AllocatePlayer(b.get(), 3, 0), 2) << "a released slot is free again";

    // Unlinking a peer frees every slot its local players held.
    engine.UnlinkConnection(*a);
    EXPECT_FALSE(engine.IsPlayerSlotInUse(0));
    EXPECT_FALSE(engine.IsPlayerSlotInUse(1));
    EXPECT_TRUE(engine.IsPlayerSlotInUse(2));
    EXPECT_EQ(engine.FindPlayerSlot(a.get(), 0), -1);

    // With three slots the valid numbers are 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(engine.GetPlayerInput(3, cleared));
    EXPECT_EQ(engine.GetPlayerQueue(-1), nullptr);
    engine.ReleasePlayer(99); // out of range: nothing happens
}

TEST(ServerPaths, WriteInputWithTransitionCountsOddParity)
{
    // The result is true when an odd number of these hold: a, b, and the counter being odd. With a
    // and b true and a counter of 1 that makes three, so the answer is true. The row with -1
    // matters because -1 % 2 is -1 in C++, so a parity test against 1 would miss it.
    struct Case {
        bool a;
        int counter;
        bool b;
        bool want;
    } const cases[] = {
        {false, 0, false, false}, {true, 0, false, true}, {false, 0, true, true}, {true, 0, true, false},
        {false, 1, false, true},  {true, 1, false, false}, {false, 1, true, false}, {true, 1, true, true},
        {false, -1, false, true},
    };
    for (const Case& c : cases) {
        // The function changes the counter through a reference, so each row works on a copy.
        int counter = c.counter;
        EXPECT_EQ(CKXEngine::WriteInputWithTransition(c.a, counter, c.b), c.want)
            << c.a << " " << c.counter << " " << c.b;
        // The counter goes up by one exactly when the result is true: 1 becomes 2, and -1 becomes
        // 0.
        EXPECT_EQ(counter, c.counter + (c.want ? 1 : 0));
    }
}

// Settings text and slot count going in, the serialized input setup coming out.
struct ControlCase {
    const char* why;
    const char* ini;
    int slots;
    const char* bytes; // the 28-byte payload
};

// Multi-byte values are little-endian: control types, style, then a 16-bit mask for each of three
// sticks. Bit 0 of the control types goes out set even when the settings lack it, so 2 is sent as
// 3, with stick 0 cut to mask 0x6000. In the analogue row, axis 0 takes the given speed 100 (64
// 00), axis 1 is off so its 7 is ignored, and axis 2 falls back to 512 (00 02). The last two bytes
// are the player slots and the cursor.
const ControlCase kControlCases[] = {
    {"no settings at all", "", 1,
     "01 00 01 00 ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"},
    {"sticks 1 and 2, flags, cursor, two players",
     "[Controls]\nControlTypes=\"7\"\nControlStyle=\"3\"\nFlags=\"0x0102\"\nCursor=\"2\"\n", 2,
     "07 00 03 00 ff ff ff ff ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 01 02 02"},
    {"without bit 0 stick 0 keeps only coin and start", "[Controls]\nControlTypes=\"2\"\n", 1,
     "03 00 01 00 00 60 ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"},
    {"analogue axes 0 and 2 with one speed given, buttons on",
     "[Controls]\nControlTypes=\"0x221\"\nAna0RelSpeed=\"100\"\nAna1RelSpeed=\"7\"\n", 1,
     "21 02 01 00 ff ff 00 00 00 00 64 00 00 00 00 02 00 00 00 00 00 00 ff ff 00 00 01 00"},
    {"numbers that are no numbers keep their defaults", "[Controls]\nControlStyle=\"(4)\"\nCursor=\"x\"\n", 0,
     "01 00 01 00 ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
};

TEST(ServerPaths, ReadControlInfoFillsTheInputSetup)
{
    for (const ControlCase& c : kControlCases) {
        // A new engine for each row, because the slot count it was given ends up in the packet.
        ServerEngine engine;
        engine.SetupPlayerSlots(c.slots);
        CINIdata ini;
        ini.LoadFromText(c.ini);
        tKXPacketInputSetup setup;
        engine.ReadControlInfo(ini, setup);
        // Larger than the 28 bytes expected, so a setup that grew would fail the size check below
        // instead of running out of room.
        uint8_t bytes[64];
        ByteWriter writer(bytes, sizeof bytes);
        ASSERT_TRUE(KXWritePacketInputSetup(writer, setup)) << c.why;
        EXPECT_EQ(writer.size(), KX_PACKET_INPUT_SETUP_SIZE) << c.why;
        EXPECT_EQ(ToHex(std::span(bytes, writer.size())), c.bytes) << c.why;
    }
}

TEST(ServerPaths, SetupPacketsDescribeTheCoderOutput)
{
    ServerEngine engine;
    PeerLink link(engine, KX_ENTITY_CLIENT);
    ASSERT_TRUE(link.Open());

    CCoderInfo* video = engine.AllocateCoder(CODER_CLASS_VIDEO, 1, "[I:[320,240,1,3]]");
    ASSERT_NE(video, nullptr);
    // The instruction the peer needs to undo the coding; it goes out at the end of the setup
    // packet.
    video->reverseInstruction = "[LZD]";
    CINIdata display;
    // The denominator is left out on purpose and must be sent as 0.
    ASSERT_TRUE(display.LoadFromText("[Display]\nAspect=\"1.5\"\nFrameRateNumerator=\"60\"\n"));
    engine.SetApplicationSettings(7, display);
    // Settings and coder have to meet under application 7 before the link, because linking sends
    // the setup packet at once and the display values are looked up for it.
    engine.AddApplicationCoder(7, video);
    ASSERT_TRUE(engine.LinkCoderToConnection(video, link.record.get()));
    // A link is kept on both sides, in the record and in the coder, and both must agree.
    EXPECT_EQ(link.record->outputCoders, std::vector<CCoderInfo*>{video});
    EXPECT_EQ(video->sendsToConnections, std::vector<tEngineConnectInfo*>{link.record.get()});
    // Stream 1, 320 x 240, aspect 1.5, 60 / 0 frames a second, "[LZD]" and its zero.
    EXPECT_EQ(ToHex(link.peer.ReadPacket()),
              "02 00 18 00 00 00 01 00 40 01 f0 00 00 00 c0 3f 3c 00 00 00 00 00 00 00 5b 4c 5a 44 5d 00");

    // Channels, bits and rate in the packet come from this instruction: 2, 16 and 48000 become 02,
    // 10 and 80 bb. The length 0x19 is 6 fixed bytes, 18 of text and the closing zero.
    CCoderInfo* audio = engine.AllocateCoder(CODER_CLASS_AUDIO, 0, "[I:[2,16,48000,3,1]]");
    ASSERT_NE(audio, nullptr);
    audio->reverseInstruction = "[I:[2,16,48000,1]]";
    ASSERT_TRUE(engine.SendCoderSetupPacket(audio, link.record.get()));
    EXPECT_EQ(ToHex(link.peer.ReadPacket()), "04 00 19 00 00 00 00 00 02 10 80 bb " +
                                                  ToHex(Bytes("[I:[2,16,48000,1]]")) + " 00");

    // A video coder that serves no application sends no display values.
    CCoderInfo* plain = engine.AllocateCoder(CODER_CLASS_VIDEO, 2, "[I:[16,8,1,3]]");
    ASSERT_NE(plain, nullptr);
    // Eighteen fixed bytes and the zero of an empty instruction make the length 0x13, or 19.
    ASSERT_TRUE(engine.SendCoderSetupPacket(plain, link.record.get()));
    EXPECT_EQ(ToHex(link.peer.ReadPacket()),
              "02 00 13 00 00 00 02 00 10 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    // Unlinking the peer releases the output coder, which also leaves the application.
    engine.UnlinkConnection(*link.record);
    // Being listed under application 7 does not keep the coder: it goes with the only peer it was
    // linked to.
    EXPECT_FALSE(engine.CheckCoderAvailable(video));
    EXPECT_TRUE(link.record->outputCoders.empty());
}

TEST(ServerPaths, TargetCodingMethodsOnlyForACodingServerAndAnAVSink)
{
    CINIdata ini;
    ASSERT_TRUE(ini.LoadFromText("[Coder]\nEncodeVideoServerToClientHQ=\"[HE]\"\nDecodeVideoServerToClientHQ=\"[HD]\"\n"
                                 "EncodeVideoServerToClientLQ=\"[LZE]\"\nDecodeVideoServerToClientLQ=\"[LZD]\"\n"
                                 "EncodeAudioServerToClient=\"[ACE]\"\n"));
    // Quality 1 selects the HQ pair of settings and 0 the LQ pair. Both the engine's own type and
    // the peer's type must fit, or the call answers false.
    struct Case {
        const char* why;
        uint16_t own;
        int peer;
        uint8_t quality;
        bool want;
        const char* videoEncode;
        const char* videoDecode;
    } const cases[] = {
        {"client, high quality", KX_ENTITY_CODING_SERVER, KX_ENTITY_CLIENT, 1, true, "[HE]", "[HD]"},
        {"game server, low quality", KX_ENTITY_CODING_SERVER, KX_ENTITY_GAME_SERVER, 0, true, "[LZE]", "[LZD]"},
        {"a peer that takes no media", KX_ENTITY_CODING_SERVER, KX_ENTITY_TYPE_1, 1, false, "", ""},
        {"an engine that does not code", KX_ENTITY_GAME_SERVER, KX_ENTITY_CLIENT, 1, false, "", ""},
    };
    for (const Case& c : cases) {
        ServerEngine engine(c.own);
        auto record = AddIdleRecord(engine, c.peer);
        record->peerStreamQuality = c.quality;
        // The video strings start empty and must stay so on refusal. The audio strings start as
        // "x", so a success has to overwrite both: the missing decode setting must turn "x" into
        // an empty string.
        std::string ve, vd, ae = "x", ad = "x";
        EXPECT_EQ(engine.GetTargetCodingMethod(ini, *record, ve, vd, ae, ad), c.want) << c.why;
        EXPECT_EQ(ve, c.videoEncode) << c.why;
        EXPECT_EQ(vd, c.videoDecode) << c.why;
        if (c.want) {
            EXPECT_EQ(ae, "[ACE]") << c.why;
            EXPECT_EQ(ad, "") << c.why;
        }
    }
}

TEST(ServerPaths, AppSettings)
{
    kxtest::TempDir dir;
    const std::string path = dir.file("engine.ini");
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[App.Game]\nName=\"engine side\"\nLives=\"0x10\"\n", f);
        // Closed before Setup() reads the path, so the text is really in the file.
        std::fclose(f);
    }
    ServerEngine engine;
    ASSERT_TRUE(engine.Setup(path.c_str()));
    CINIdata app;
    // Section and keys match those of the engine's file but the values differ, so the answer shows
    // which source was read.
    ASSERT_TRUE(app.LoadFromText("[App.Game]\nName=\"application side\"\nLives=\"3\"\nBad=\"three\"\n"));
    engine.SetApplicationSettings(5, app);

    // Scope 0 reads the engine's file and ignores the application number, as 99 shows; scope 1
    // reads the settings stored for that application. The length returned is that of the full
    // value, so a result of size or more means the text was cut: size 5 holds "appl" and still
    // returns 16. On -1 the buffer is left alone.
    struct Case {
        const char* why;
        int scope;
        int application;
        const char* key;
        size_t size;
        long length;
        const char* text;
    } const cases[] = {
        {"the engine's own settings", 0, 99, "Name", 64, 11, "engine side"},
        {"the application's settings", 1, 5, "Name", 64, 16, "application side"},
        {"cut to size - 1, full length returned", 1, 5, "Name", 5, 16, "appl"},
        {"a buffer of one byte holds only the end", 1, 5, "Name", 1, 16, ""},
        {"the default for a missing key", 1, 5, "Missing", 64, 3, "def"},
        {"an application without settings", 1, 6, "Name", 64, -1, "unchanged"},
        {"an unknown scope", 2, 5, "Name", 64, -1, "unchanged"},
    };
    for (const Case& c : cases) {
        char buffer[64] = "unchanged";
        EXPECT_EQ(engine.ReadAppSettingString(c.scope, c.application, "Game", c.key, "def", buffer, c.size), c.length)
            << c.why;
        EXPECT_STREQ(buffer, c.text) << c.why;
    }
    char untouched[4] = "abc";
    EXPECT_EQ(engine.ReadAppSettingString(1, 5, "Game", "Name", "", untouched, 0), 16) << "no room, nothing written";
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(engine.ReadAppSettingString(1, 5, nullptr, "Name", "", untouched, 4), -1);

    long value = 0;
    // The value "0x10" is read as hexadecimal, giving 16.
    EXPECT_TRUE(engine.ReadAppSettingLong(0, 0, "Game", "Lives", 1, value));
    EXPECT_EQ(value, 16);
    EXPECT_TRUE(engine.ReadAppSettingLong(1, 5, "Game", "Lives", 1, value));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(engine.ReadAppSettingLong(1, 5, "Game", "Missing", 9, value));
    EXPECT_EQ(value, 9);
    // Text that is no number counts as found with the default, just like a missing key; the false
    // below comes from the unknown scope.
    EXPECT_TRUE(engine.ReadAppSettingLong(1, 5, "Game", "Bad", 9, value));
    EXPECT_EQ(value, 9);
    EXPECT_FALSE(engine.ReadAppSettingLong(3, 5, "Game", "Lives", 9, value));
}

TEST(ServerPaths, SimpleLockedQueueCopiesAndEmpties)
{
    CSimpleLockedQueue<uint16_t> a;
    a.Push(1);
    a.Push(2);
    // The copy has its own entries: the 3 pushed next goes into b alone. The assignment then
    // replaces what a held, giving 1, 2, 3 and not 1, 2, 1, 2, 3.
    CSimpleLockedQueue<uint16_t> b(a);
    b.Push(3);
    a = b;
    EXPECT_EQ(a.TakeAll(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(a.Size(), 0u);
    uint16_t first = 0;
    // Emptying a left b untouched, so its oldest entry is still there to pop.
    ASSERT_TRUE(b.Pop(first));
    EXPECT_EQ(first, 1);
    b.Clear();
    EXPECT_FALSE(b.Pop(first));
}

} // namespace
