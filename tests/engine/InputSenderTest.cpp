// The engine client's input sink on the wire: an engine edition built on CKXInputSender
// facing a game server side on 127.0.0.2 (a TCP listener and an RTP layer session), which
// reads what arrives. Payloads by server version, the TCP and RTP paths, the history and
// its cap, the resend schedule, acknowledgement by frame debug items and loss recovery.
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"
#include "coder/Decoder.h"
#include "engine/KXInputBase.h"
#include "engine/KXInputSender.h"
#include "engine/KXPacketGame.h"
#include "engine/KXReportingBase.h"
#include "engine/RTPClientSession.h"
#include "rtp/RtpLayerPeer.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using kxtest::CPolledLayerSession;
using kxtest::Ipv4;
using kxtest::kClientAddress;
using kxtest::kServerAddress;

namespace {

// The enum has no names for combined bits here, so the tables write masks as numbers: J(0x0011)
// presses two buttons with one call. C does the same for the contents word of the analogue inputs.
const auto J = [](unsigned bits) { return static_cast<eKXDigitalJoystick>(bits); };
const auto C = [](unsigned bits) { return static_cast<eKXInputContents>(bits); };

// An edition whose input sink is the one under test, with one client RTP session.
class InputClient : public CKXEngine, public CKXInputSender {
public:
    // CKXEngine is the first base, so it is already constructed when the sender receives the
    // reference to it. Swapping the two bases would hand the sender an engine that does not exist
    // yet.
    InputClient() : CKXInputSender(static_cast<CKXEngine&>(*this))
    {
        SetEntityType(KX_ENTITY_CLIENT);
        // The server side accepts and addresses RTP by this address, so the session has to be
        // bound to it before the thread starts and before Wire creates the session.
        session.SetBindAddress(Ipv4(kClientAddress));
    }
    // The threads are stopped here and not left to the base destructors: once this body ends,
    // session and reporting are destroyed and the overrides below are no longer reachable, while a
    // running thread could still call them.
    ~InputClient() override
    {
        session.StopThread();
        StopThread();
        DisconnectAllConnections();
    }
    // The session thread starts only if the engine's setup succeeded; a false from either step
    // fails the expectation in Wire.
    bool Start() { return Setup(nullptr) && session.StartThread(); }

    // Whatever record is asked for, the answer is the one session, which is enough because a Wire
    // connects to a single server.
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return &session; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
    int GetMaxPlayers() const override { return 4; }
    // This is the way back for acknowledgements: what SendFrameDebug sends arrives here and goes
    // to the sender, which can then stop its resends and call OnInputIndexesShown.
    int ProcessReceiveFrameDebugInfoPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload) override
    {
        ProcessFrameDebugInfo(payload, nullptr);
        return 1;
    }

    CRTPClientSession session;
    CKXReportingBase reporting{nullptr};

protected:
    // The two hooks forward to the reporting object, so a test can read there which indexes were
    // sent and which frames showed them.
    void OnInputIndexSent(uint16_t index) override { reporting.ReportSentInputIndex(index); }
    void OnInputIndexesShown(uint16_t frame, const std::set<uint16_t>& indexes) override
    {
        reporting.ReportReceivedInputIndexes(frame, indexes);
    }
};

// A received engine packet with its net header already removed; rtp tells which of the two paths
// it came by.
struct tArrived {
    uint16_t type = 0;
    bool rtp = false;
    std::vector<uint8_t> payload;
};

// The client connected to a server side: TCP accepted, RTP layer session paired with the
// client's. The server's version and the handshake are set on the record, as the ID
// packet and the hello exchange set them.
struct Wire {
    InputClient client;
    kxtest::TcpListener listener;
    kxtest::TcpPeer tcp;
    CPolledLayerSession rtp{kServerAddress};
    std::shared_ptr<tEngineConnectInfo> record;
    // Position in the list of packets the RTP side has taken. It only grows, so a packet once
    // looked at is not returned again.
    size_t rtpSeen = 0;

    // Builds the whole path in order: client threads, TCP connection, RTP pair, then version and
    // handshake. Tests submit input only after this returns, so the first submission already sees
    // the final version and handshake state.
    explicit Wire(tKXLibraryVersion version, bool handshake = true)
    {
        EXPECT_TRUE(client.Start());
        auto connection = std::make_unique<CKXConnection>();
        connection->SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, kServerAddress,
                                    std::to_string(listener.port()).c_str());
        // Both sinks are set before Open, so that nothing the connection reports after opening is
        // missed.
        connection->SetReceiver(&client);
        connection->SetStatusSink(&client);
        // The engine and this struct share the record. Tests keep the pointer because they change
        // the handshake flag later, while the connection is in use.
        record = client.AddConnection(std::make_shared<tEngineConnectInfo>(std::move(connection),
                                                                          KX_ENTITY_GAME_SERVER));
        EXPECT_TRUE(record->connection->Open());
        tcp = listener.Accept();
        EXPECT_TRUE(tcp.valid());
        // Both ends use the same port number on different loopback addresses. If the client's end
        // cannot be created, the server's end is destroyed again before reporting failure, so the
        // failed attempt leaves no session open on that port.
        const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
            if (rtp.Open(p) != 0)
                return false;
            if (!client.session.Create(&client, record.get(), kServerAddress, p)) {
                rtp.session().Destroy();
                return false;
            }
            return true;
        });
        EXPECT_NE(port, 0);
        // In this mode the server side takes packets from listed sources, hence the accept entry
        // for the client. The destination entry serves the other direction, which SendFrameDebug
        // uses.
        EXPECT_EQ(rtp.session().SetReceiveMode(kxrtp::RTP_RECEIVE_ACCEPT_SOME), 0);
        EXPECT_EQ(rtp.session().AddToAcceptList(Ipv4(kClientAddress), port), 0);
        EXPECT_EQ(rtp.session().AddDestination(Ipv4(kClientAddress), port), 0);
        rtp.Start();
        // The sender chooses between plain TCP input and the RTP history by these two values, and
        // the payload layout follows the version.
        record->SetPeerVersion(version);
        record->handshakeSucceeded = handshake;
    }

    // The next engine packet of the server's: TCP packets in order first, then RTP ones.
    // Pings riding in front are skipped; the RTP opening packets are not engine packets.
    bool Next(tArrived& out, std::chrono::milliseconds deadline = 2000ms)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            // Each round looks at the RTP packets first and then waits up to 5 ms for a TCP one,
            // so neither path can block the other for long. When both paths hold a packet, the RTP
            // one is returned first.
            if (nextRtp(out))
                return true;
            std::vector<uint8_t> packet = tcp.ReadPacket(5ms);
            // A result shorter than a header means that nothing complete came within the 5 ms; the
            // loop goes on until the deadline.
            if (packet.size() >= KX_NET_HEADER_SIZE) {
                ByteReader reader(packet.data(), packet.size());
                tKXNetHeader header;
                KXReadNetHeader(reader, header);
                if (header.type == KX_PACKET_PING_REQ)
                    continue;
                // The six header bytes are cut off, so the tests compare payloads only.
                out = {header.type, false, {packet.begin() + KX_NET_HEADER_SIZE, packet.end()}};
                return true;
            }
        }
        return false;
    }
    bool nextRtp(tArrived& out)
    {
        // The range is evaluated once, before the loop, so raising rtpSeen inside does not disturb
        // the iteration. The count goes up before the checks, which also steps over packets that
        // are skipped.
        for (const kxtest::tTakenPacket& taken : rtp.TakenFrom(rtpSeen)) {
            ++rtpSeen;
            ByteReader reader(taken.payload.data(), taken.payload.size());
            tKXNetHeader header;
            // An engine packet fills its datagram exactly: the header's length plus the header
            // size must equal the payload size, and the type must be in the known range. This
            // sorts out the RTP opening packets.
            if (!KXReadNetHeader(reader, header) || header.length + KX_NET_HEADER_SIZE != taken.payload.size() ||
                header.type >= KX_PACKET_TYPE_COUNT)
                continue;
            out = {header.type, true, {taken.payload.begin() + KX_NET_HEADER_SIZE, taken.payload.end()}};
            // Returning at the first match leaves later packets uncounted, so the next call finds
            // them.
            return true;
        }
        return false;
    }
    // Sends a frame debug payload to the client over RTP.
    void SendFrameDebug(std::initializer_list<tKXFrameDebugItemOut> items)
    {
        // The items are written to a buffer of their own first, because framing them needs the
        // finished payload and its length.
        std::vector<uint8_t> payload;
        ByteWriter writer(payload);
        KXWritePacketFrameDebugInfo(writer, std::span<const tKXFrameDebugItemOut>(items.begin(), items.size()));
        std::vector<uint8_t> packet;
        ByteWriter framed(packet);
        KXWritePacket(framed, KX_PACKET_FRAME_DEBUG_INFO, payload);
        EXPECT_EQ(rtp.session().SendPacket(packet.data(), packet.size(), KX_RTP_PAYLOAD_TYPE, false, 0), 0);
    }
    // Tests read this counter before and after a call to see whether that call sent something,
    // without waiting for the datagram to arrive.
    uint64_t RtpSent() { return client.session.GetLayerSession().GetCounters().rtpSent; }
};

// The versions stand on both sides of the format changes the tables check: 2.0.0 gets plain TCP
// input even after the handshake, 2.1.1 gets the history, 2.1.2 adds the input index, and 2.2.0 is
// told of a leaving player where 2.1.5 is not.
const tKXLibraryVersion k200{2, 0, 0};
const tKXLibraryVersion k211{2, 1, 1};
const tKXLibraryVersion k212{2, 1, 2};
const tKXLibraryVersion k215{2, 1, 5};
const tKXLibraryVersion k220{2, 2, 0};
const tKXLibraryVersion k230{2, 3, 0};

// One row: what to submit to a server of this version, and the packet that must come out. A null
// hex, used in the second table, means that no packet is expected at all.
struct WireCase {
    const char* name;
    tKXLibraryVersion version;
    bool handshake;
    std::function<void(CKXInputSender&)> act;
    uint16_t type;
    bool rtp;
    const char* hex; // KX_PACKET_INPUT_HISTORY payloads as records: sequence, length, input
};

// The same joystick press appears in several rows on purpose. To 2.0.0 it is the four bytes 21 00
// 05 00 over TCP; to 2.1.1 after the handshake the same four bytes follow a record head with
// sequence 0 and length 4.
TEST(InputSender, PayloadsByServerVersionAndPath)
{
    const WireCase cases[] = {
        {"joystick to 2.0.0: TCP without an index", k200, true,
         [](CKXInputSender& s) { s.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT, false,
         "21 00 05 00"},
        {"joystick to 2.1.1 before the handshake: TCP", k211, false,
         [](CKXInputSender& s) { s.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT, false,
         "21 00 05 00"},
        {"joystick to 2.1.1 after the handshake: history without an index", k211, true,
         [](CKXInputSender& s) { s.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 04 00 21 00 05 00"},
        {"joystick to 2.1.2 before the handshake: TCP with index 0", k212, false,
         [](CKXInputSender& s) { s.SubmitJoystickInput(3, 0, J(0x0102), true); }, KX_PACKET_INPUT, false,
         "18 40 02 01 01 01 02 00 00"},
        {"joystick to 2.3.0 after the handshake: history with index 0", k230, true,
         [](CKXInputSender& s) { s.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 09 00 21 40 05 00 01 01 02 00 00"},
        {"key 5 by player 1 to 2.0.0: six bytes, no count", k200, true,
         [](CKXInputSender& s) { s.SubmitKeyboardInput(1, static_cast<eKXKeyCode>(5), true); }, KX_PACKET_INPUT,
         false, "02 40 00 01 05 80"},
        {"key 5 by player 1 to 2.3.0: history with the index item", k230, true,
         [](CKXInputSender& s) { s.SubmitKeyboardInput(1, static_cast<eKXKeyCode>(5), true); },
         KX_PACKET_INPUT_HISTORY, true, "00 00 0b 00 02 40 02 00 01 05 80 01 02 00 00"},
        {"key release to 2.1.2 over TCP", k212, false,
         [](CKXInputSender& s) { s.SubmitKeyboardInput(0, KX_KEY_PRTSCR, false); }, KX_PACKET_INPUT, false,
         "01 40 02 00 01 6b 00 01 02 00 00"},
        {"coin by player 2 to 2.3.0 over TCP", k230, false, [](CKXInputSender& s) { s.SubmitCoinInput(2, true); },
         KX_PACKET_INPUT, false, "14 40 00 40 01 01 02 00 00"},
        {"start by player 3 to 2.0.0", k200, true, [](CKXInputSender& s) { s.SubmitStartInput(3, true); },
         KX_PACKET_INPUT, false, "18 00 00 20"},
        {"analogue buttons to 2.3.0 over TCP", k230, false,
         [](CKXInputSender& s) { s.SubmitAnalogueButtonInput(0, J(0x0003), true); }, KX_PACKET_INPUT, false,
         "81 40 03 00 01 01 02 00 00"},
        {"analogue buttons and axes 1 and 3 to 2.0.0", k200, true,
         [](CKXInputSender& s) {
             // There is one value for each axis bit set in the contents, not one for each existing
             // axis. They leave as signed 16-bit little-endian numbers: -2 becomes fe ff and 300
             // becomes 2c 01.
             const int values[] = {-2, 300};
             s.SubmitAnalogueInputs(2, C(0x0A80), J(0x0001), J(0), values);
         },
         KX_PACKET_INPUT, false, "84 0a 01 00 fe ff 2c 01"},
        {"analogue: an axis equal to its record is left out", k230, true,
         [](CKXInputSender& s) {
             // The records start at zero, so the first value changes nothing and its axis bit
             // 0x0200 is missing from the contents sent. 300 goes out as 2c 01, and 40000 is
             // limited to 32767, which is ff 7f.
             const int values[] = {0, 300, 40000};
             s.SubmitAnalogueInputs(2, C(0x2A00), J(0), J(0), values);
         },
         KX_PACKET_INPUT_HISTORY, true, "00 00 0b 00 04 68 2c 01 ff 7f 01 01 02 00 00"},
        {"pause by player 1 on the control queue", k230, true, [](CKXInputSender& s) { s.SubmitPauseSignal(1, true); },
         KX_PACKET_PAUSE_CONTROL, false, "01 01"},
        {"a player leaving a 2.2.0 server", k220, true,
         [](CKXInputSender& s) {
             s.SubmitCoinInput(3, false); // makes the player's record, sends nothing
             // The departure has its own packet type, whose second payload byte is the player
             // number.
             s.SubmitPlayerDisconnected(3);
         },
         KX_PACKET_LOCAL_PLAYER_SLOT, false, "00 03"},
    };
    for (const WireCase& c : cases) {
        // A new connection for each row gives empty input records and an index count that starts
        // at 0, which the expected bytes rely on.
        Wire wire(c.version, c.handshake);
        c.act(wire.client);
        tArrived arrived;
        // Without a packet the remaining comparisons would look at default values, so the test
        // ends here and names the row.
        ASSERT_TRUE(wire.Next(arrived)) << c.name;
        EXPECT_EQ(arrived.type, c.type) << c.name;
        EXPECT_EQ(arrived.rtp, c.rtp) << c.name;
        EXPECT_EQ(ToHex(arrived.payload), c.hex) << c.name;
    }
}

// Proving that nothing was sent by waiting would be slow and uncertain. Instead a known key press
// follows each case, and the next packet to arrive must be that press, after the one expected
// packet if the row has one.
TEST(InputSender, NothingIsSentForUnchangedStateBadPlayersOrUnknownKeys)
{
    const WireCase cases[] = {
        {"a bit already pressed", k230, false,
         [](CKXInputSender& s) {
             // The first call sets bits 0x0011. The second presses a bit that is already down and
             // the third releases one that was not down, so neither changes the record and a
             // single packet with 11 00 remains.
             s.SubmitJoystickInput(0, 0, J(0x0011), true);
             s.SubmitJoystickInput(0, 0, J(0x0001), true);
             s.SubmitJoystickInput(0, 0, J(0x0100), false);
         },
         KX_PACKET_INPUT, false, "11 40 11 00 01 01 02 00 00"},
        {"coin pressed twice", k200, false,
         [](CKXInputSender& s) {
             s.SubmitCoinInput(0, true);
             s.SubmitCoinInput(0, true);
         },
         KX_PACKET_INPUT, false, "11 00 00 40"},
        {"analogue values equal to the recorded ones", k230, false,
         [](CKXInputSender& s) {
             // Fresh records hold zeros and no pressed buttons, so six zero axes and the release
             // of button bit 4 both count as no change.
             const int zeros[] = {0, 0, 0, 0, 0, 0};
             s.SubmitAnalogueInputs(0, C(0x3F80), J(0), J(0), zeros);
             s.SubmitAnalogueButtonInput(0, J(4), false);
         },
         0, false, nullptr},
        {"players outside 0..3 and a stick above 1", k230, false,
         [](CKXInputSender& s) {
             const int values[] = {1, 2, 3, 4, 5, 6};
             // The values lie just below, just above and far beyond the valid players 0 to 3. All
             // eight submit calls are tried with each, since each has to reject the player itself.
             for (int player : {-1, 4, 77}) {
                 s.SubmitJoystickInput(player, 0, J(1), true);
                 s.SubmitCoinInput(player, true);
                 s.SubmitStartInput(player, true);
                 s.SubmitAnalogueButtonInput(player, J(1), true);
                 s.SubmitAnalogueInputs(player, C(0x3F80), J(1), J(0), values);
                 s.SubmitKeyboardInput(player, KX_KEY_ESC, true);
                 s.SubmitPauseSignal(player, true);
                 s.SubmitPlayerDisconnected(player);
             }
             // Player 0 is valid, so here only the stick number can be the reason for the refusal;
             // sticks 0 and 1 exist.
             s.SubmitJoystickInput(0, 2, J(1), true);
             s.SubmitJoystickInput(0, -1, J(1), true);
         },
         0, false, nullptr},
        {"keys outside 0..107", k230, false,
         [](CKXInputSender& s) {
             // 108 is the first value above the key range and -1 the first below it.
             s.SubmitKeyboardInput(0, static_cast<eKXKeyCode>(108), true);
             s.SubmitKeyboardInput(0, static_cast<eKXKeyCode>(-1), true);
         },
         0, false, nullptr},
        {"a player leaving a 2.1.5 server", k215, false,
         [](CKXInputSender& s) {
             // The coin release makes the player's record without sending. Without it the silence
             // could come from the missing record, which is the next row, and not from the
             // server's version.
             s.SubmitCoinInput(1, false);
             s.SubmitPlayerDisconnected(1);
         },
         0, false, nullptr},
        {"a player without a record leaving", k230, false, [](CKXInputSender& s) { s.SubmitPlayerDisconnected(2); },
         0, false, nullptr},
    };
    for (const WireCase& c : cases) {
        // These rows all run without a handshake, so the case's packets and the marker both use
        // TCP and no difference between the two paths can change their order.
        Wire wire(c.version, c.handshake);
        c.act(wire.client);
        // A marker behind it: whatever came before it was sent by the case.
        wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, true);
        tArrived arrived;
        ASSERT_TRUE(wire.Next(arrived)) << c.name;
        // A row with expected bytes consumes that packet first and then reads again; in the other
        // rows the first packet must already be the marker.
        if (c.hex) {
            EXPECT_EQ(arrived.type, c.type) << c.name;
            EXPECT_EQ(ToHex(arrived.payload), c.hex) << c.name;
            ASSERT_TRUE(wire.Next(arrived)) << c.name;
        }
        EXPECT_EQ(arrived.type, KX_PACKET_INPUT) << c.name;
        tKXPacketInput marker;
        // The marker is parsed and not compared as bytes, because its layout depends on the
        // version and its index on how many inputs the case sent before it.
        ASSERT_TRUE(KXReadPacketInput(arrived.payload, c.version, marker)) << c.name;
        ASSERT_EQ(marker.keyCount, 1) << c.name;
        EXPECT_EQ(marker.keys[0].keyCode, KX_KEY_ESC) << c.name;
    }
}

// The sender leaves out presses that equal the player's record. If leaving did not clear the
// record, the second coin press would look unchanged and the last wait for a packet would time
// out.
TEST(InputSender, APlayerLeavingClearsTheRecordSoTheNextPressIsSentAgain)
{
    Wire wire(k230, false);
    tArrived arrived;
    // One at a time: the control queue goes ahead of input still waiting on the data queue.
    wire.client.SubmitCoinInput(1, true);
    ASSERT_TRUE(wire.Next(arrived));
    EXPECT_EQ(ToHex(arrived.payload), "12 40 00 40 01 01 02 00 00");
    wire.client.SubmitPlayerDisconnected(1);
    ASSERT_TRUE(wire.Next(arrived));
    EXPECT_EQ(arrived.type, KX_PACKET_LOCAL_PLAYER_SLOT);
    EXPECT_EQ(ToHex(arrived.payload), "00 01");
    wire.client.SubmitCoinInput(1, true);
    ASSERT_TRUE(wire.Next(arrived));
    // The index is now 1, not 2: the slot packet between the two presses took no input index.
    EXPECT_EQ(ToHex(arrived.payload), "12 40 00 40 01 01 02 01 00");
}

TEST(InputSender, InputIndexesCountPerConnectionAndReachTheReportingTarget)
{
    Wire wire(k230, false);
    // Press, release, press: each call changes the state, so each is sent and takes an index.
    for (int i = 0; i < 3; ++i)
        wire.client.SubmitStartInput(0, i % 2 == 0);
    // A keyboard input follows the start buttons to show that both kinds draw from the same count.
    wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, true);
    std::vector<uint16_t> indexes;
    tArrived arrived;
    // The loop ends after four inputs or when the wait runs out, in which case the comparison
    // below shows the shorter list.
    while (indexes.size() < 4 && wire.Next(arrived)) {
        tKXPacketInput input;
        ASSERT_TRUE(KXReadPacketInput(arrived.payload, k230, input));
        ASSERT_TRUE(input.hasInputIndex);
        indexes.push_back(input.inputIndex);
    }
    EXPECT_EQ(indexes, (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(wire.client.reporting.GetSentInputIndexCount(), 4u);
    // The timing entry for the last index shows that the sender also notes when it generated each
    // input, which the acknowledgement tests build on.
    EXPECT_TRUE(wire.client.GetInputTimingTracker().EntryExists(3, MESSAGE_GENERATED));
}

// Parses a history payload into (sequence, payload) records.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Records(const std::vector<uint8_t>& payload)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> records;
    tKXPacketInputHistory history;
    // A payload that cannot be read gives an empty list, which the callers detect by their checks
    // on the record count.
    if (!KXReadPacketInputHistory(payload, history))
        return records;
    CKXInputHistoryIterator it(history);
    tKXInputHistoryRecord record;
    while (it.Next(record))
        records.emplace_back(record.sequence, std::vector<uint8_t>(record.input.begin(), record.input.end()));
    return records;
}

// The sender drops its oldest records when the next one would exceed the limit. Nothing here calls
// for resends, so 100 submissions give 100 packets and packet i can be checked against input i.
TEST(InputSender, TheHistoryKeepsTheLatestInputsWithin1294Bytes)
{
    Wire wire(k230);
    constexpr int kInputs = 100;
    for (int i = 0; i < kInputs; ++i)
        wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, i % 2 == 0); // 11-byte inputs, 15-byte records
    std::vector<std::vector<uint8_t>> histories;
    tArrived arrived;
    while (histories.size() < kInputs && wire.Next(arrived)) {
        ASSERT_EQ(arrived.type, KX_PACKET_INPUT_HISTORY);
        histories.push_back(arrived.payload);
    }
    ASSERT_EQ(histories.size(), static_cast<size_t>(kInputs));
    size_t longest = 0;
    for (size_t i = 0; i < histories.size(); ++i) {
        longest = std::max(longest, histories[i].size());
        // This has to hold for each packet, not just for the last, because the history grows until
        // the limit and then stays there.
        ASSERT_LE(histories[i].size(), KX_INPUT_HISTORY_MAX_PAYLOAD) << "packet " << i;
        const auto records = Records(histories[i]);
        ASSERT_FALSE(records.empty()) << "packet " << i;
        // The newest input is always there, last; sequences run without a gap.
        EXPECT_EQ(static_cast<size_t>(records.back().first), i) << "packet " << i;
        for (size_t r = 1; r < records.size(); ++r)
            EXPECT_EQ(records[r].first, static_cast<uint16_t>(records[r - 1].first + 1)) << "packet " << i;
        tKXPacketInput newest;
        ASSERT_TRUE(KXReadPacketInput(records.back().second, k230, newest));
        // Input index and record sequence both start at 0 and both rise by one for each input, so
        // here they equal the packet number. Another test shows them apart.
        EXPECT_EQ(static_cast<size_t>(newest.inputIndex), i) << "packet " << i;
    }
    // 86 records of 15 bytes fit; the 87th would make 1305.
    EXPECT_EQ(longest, 86u * 15u);
    EXPECT_EQ(Records(histories.back()).size(), 86u);
    // Of the inputs 0 to 99 the last 86 remain, so the oldest sequence is 14.
    EXPECT_EQ(Records(histories.back()).front().first, kInputs - 86);
    // The sender's stored size equals the payload's, as the payload consists of the records alone.
    EXPECT_EQ(wire.client.GetInputHistorySize(), 86u * 15u);
}

TEST(InputSender, ResendsWithGrowingGapsUntilANewerInputReplacesThePacket)
{
    // The clock supplies the time of a submission, while the resend check takes its time as an
    // argument. The clock therefore stays at 5000 while the loop below moves on.
    kxtest::FakeClock clock(5000);
    Wire wire(k230);
    wire.client.SetInputTimeProvider(&clock);
    wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, true);
    const uint64_t first = wire.RtpSent();
    std::vector<uint32_t> resends;
    // One check for each millisecond finds the exact moment of each resend. The offsets from the
    // first send triple, 1, 3, 9, 27, 81; the next would be 243, beyond the 100 ms tried here.
    for (uint32_t now = 5000; now <= 5100; ++now) {
        const uint64_t before = wire.RtpSent();
        wire.client.CheckResubmitInputs(now);
        if (wire.RtpSent() != before)
            resends.push_back(now - 5000);
    }
    EXPECT_EQ(resends, (std::vector<uint32_t>{1, 3, 9, 27, 81}));
    EXPECT_EQ(wire.RtpSent(), first + resends.size());

    // A newer input restarts the timing from its own send.
    clock.Set(5100);
    wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, false);
    uint32_t next = 0;
    ASSERT_TRUE(wire.client.GetNextResendTime(next));
    EXPECT_EQ(next, 5101u);
    // Every resend is the same packet, carrying both inputs.
    std::vector<std::vector<uint8_t>> histories;
    tArrived arrived;
    // Seven packets are due: the first send, its five resends and the packet with the newer input.
    while (histories.size() < 7 && wire.Next(arrived))
        histories.push_back(arrived.payload);
    ASSERT_EQ(histories.size(), 7u);
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ(ToHex(histories[i]), ToHex(histories[0])) << "resend " << i;
    EXPECT_EQ(Records(histories[6]).size(), 2u);

    // The new packet's first resend comes a millisecond after it, the next two later.
    wire.client.CheckResubmitInputs(5101);
    ASSERT_TRUE(wire.client.GetNextResendTime(next));
    EXPECT_EQ(next, 5103u);
}

// The acknowledgement names an input index and two durations. When the index belongs to the newest
// input in the stored packet, the packet is dropped and the resend checks have nothing left to
// send.
TEST(InputSender, TheServersTimingOfTheNewestInputStopsTheResends)
{
    kxtest::FakeClock clock(1000);
    Wire wire(k230);
    wire.client.SetInputTimeProvider(&clock);
    wire.client.SubmitKeyboardInput(0, KX_KEY_ESC, true); // index 0
    // One resend falls due before the answer, so the acknowledgement arrives while the schedule is
    // running.
    wire.client.CheckResubmitInputs(1001);
    // The server took the input 2 ms after receiving it, 3 ms after it was processed.
    const uint16_t timing[] = {0, 2, 3};
    wire.SendFrameDebug({{KX_FRAME_DEBUG_INPUT_TIMING, timing}});
    // The answer is processed on another thread, so the test waits until its effect shows in the
    // tracker.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return wire.client.GetInputTimingTracker().EntryExists(0, EMULATOR_PICKUP); }));
    // The durations add up from the submission at 1000: 1000 + 2 is 1002, and 1002 + 3 is 1005.
    EXPECT_EQ(wire.client.GetInputTimingTracker().getEventTime(0, MESSAGE_PROCESSED), 1002u);
    EXPECT_EQ(wire.client.GetInputTimingTracker().getEventTime(0, EMULATOR_PICKUP), 1005u);
    const uint64_t sent = wire.RtpSent();
    // Without the acknowledgement this span would contain resends at 1003, 1009, 1027 and 1081.
    for (uint32_t now = 1001; now < 1200; ++now)
        wire.client.CheckResubmitInputs(now);
    EXPECT_EQ(wire.RtpSent(), sent);
    EXPECT_FALSE(wire.client.HasStoredHistoryPacket());

    // A frame showing the input goes to the reporting target.
    const uint16_t shown[] = {40, 0};
    wire.SendFrameDebug({{KX_FRAME_DEBUG_SHOWN_INPUTS, shown}});
    ASSERT_TRUE(kxtest::WaitUntil([&] { return wire.client.reporting.GetAcknowledgedFrameCount() == 1; }));
    std::set<uint16_t> indexes;
    wire.client.reporting.ReadInputIndexes(40, indexes);
    EXPECT_EQ(indexes, (std::set<uint16_t>{0}));
}

TEST(InputSender, AnAcknowledgementOfAnotherInputDoesNotStopTheResends)
{
    // The first input goes by TCP before the handshake and takes input index 0; the first
    // history record (sequence 0) then carries index 1. The server's timing of index 0 must
    // not be taken for this packet's: it carries a button release that must arrive.
    kxtest::FakeClock clock(1000);
    Wire wire(k230, false);
    wire.client.SetInputTimeProvider(&clock);
    wire.client.SubmitJoystickInput(0, 0, J(0x0010), true);
    tArrived arrived;
    ASSERT_TRUE(wire.Next(arrived));
    EXPECT_FALSE(arrived.rtp);
    // Setting the flag between two inputs moves the sender from plain TCP packets to the RTP
    // history, with the input index carrying on from the first one.
    wire.record->handshakeSucceeded = true;
    wire.client.SubmitJoystickInput(0, 0, J(0x0010), false);
    ASSERT_TRUE(wire.Next(arrived));
    ASSERT_TRUE(arrived.rtp);
    // The record begins with sequence 00 00 and ends with input index 01 00, so the two counts
    // differ from here on.
    EXPECT_EQ(ToHex(arrived.payload), "00 00 09 00 11 40 00 00 01 01 02 01 00");

    const uint16_t timingOfTheTcpInput[] = {0, 1, 1};
    wire.SendFrameDebug({{KX_FRAME_DEBUG_INPUT_TIMING, timingOfTheTcpInput}});
    ASSERT_TRUE(kxtest::WaitUntil([&] { return wire.client.GetInputTimingTracker().EntryExists(0, EMULATOR_PICKUP); }));
    uint64_t sent = wire.RtpSent();
    // The first resend is due 1 ms after the send at 1000. It must still go out, because the
    // timing for index 0 does not concern the stored packet.
    wire.client.CheckResubmitInputs(1001);
    EXPECT_EQ(wire.RtpSent(), sent + 1);
    EXPECT_TRUE(wire.client.HasStoredHistoryPacket());

    const uint16_t timingOfTheRelease[] = {1, 1, 1};
    wire.SendFrameDebug({{KX_FRAME_DEBUG_INPUT_TIMING, timingOfTheRelease}});
    ASSERT_TRUE(kxtest::WaitUntil([&] { return wire.client.GetInputTimingTracker().EntryExists(1, EMULATOR_PICKUP); }));
    sent = wire.RtpSent();
    // 1003 is when the next resend would have been due, so an unchanged counter shows that the
    // matching index stopped it.
    wire.client.CheckResubmitInputs(1003);
    EXPECT_EQ(wire.RtpSent(), sent);
    EXPECT_FALSE(wire.client.HasStoredHistoryPacket());
}

TEST(InputSender, EveryInputArrivesWhenAThirdOfTheDatagramsAreLost)
{
    // No fake clock is set: submissions and resend checks both run on the real timer here.
    Wire wire(k230);
    constexpr int kInputs = 300;
    // The input thread: a change every 2 ms, resend checks every millisecond, as the
    // input target's polling loop makes them.
    std::atomic<bool> stop{false};
    std::thread input([&] {
        CKXInputBase::MarkAsInputThread();
        int submitted = 0;
        for (int tick = 0; !stop.load() && tick < 20000; ++tick) {
            // The 300 inputs are spread over the first 600 ticks. After that only resends can
            // carry an input that was lost, so the thread keeps checking until it is told to stop.
            if (submitted < kInputs && tick % 2 == 0) {
                wire.client.SubmitJoystickInput(0, 0, J(0x0001), submitted % 2 == 0);
                ++submitted;
            }
            wire.client.CheckResubmitInputs(OSA_ReadAccurateMillisecondTimer());
            std::this_thread::sleep_for(1ms);
        }
    });

    // The server: drops 30 % of what the client sends, takes each record once by its
    // sequence number, and reports its timing of the newest input it holds, as the game
    // picks it up; a third of those reports are lost too.
    uint32_t dice = 12345;
    // A fixed seed gives the same row of results in each run, with the arithmetic wrapping at 32
    // bits. The upper half is used because the low bits of such a generator repeat quickly.
    auto lost = [&] {
        dice = dice * 1103515245u + 12345u;
        return (dice >> 16) % 100 < 30;
    };
    std::set<uint16_t> sequences;
    std::set<uint16_t> indexes;
    size_t datagrams = 0, dropped = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    tArrived arrived;
    while (indexes.size() < static_cast<size_t>(kInputs) && std::chrono::steady_clock::now() < end) {
        // Only the RTP path is read, since after the handshake this server version gets its input
        // there.
        if (!wire.nextRtp(arrived)) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (arrived.type != KX_PACKET_INPUT_HISTORY)
            continue;
        ++datagrams;
        if (lost()) {
            ++dropped;
            continue;
        }
        // Records run from oldest to newest, so after the loop this holds the index of the newest
        // input, the one that stops the resends.
        uint16_t newest = 0;
        for (const auto& [sequence, payload] : Records(arrived.payload)) {
            tKXPacketInput in;
            ASSERT_TRUE(KXReadPacketInput(payload, k230, in));
            ASSERT_TRUE(in.hasInputIndex);
            newest = in.inputIndex;
            // The histories overlap, so most records come several times. An input counts when its
            // sequence is first seen, which is how a server avoids applying it twice.
            if (sequences.insert(sequence).second)
                indexes.insert(in.inputIndex);
        }
        if (!lost()) {
            const uint16_t timing[] = {newest, 1, 1};
            wire.SendFrameDebug({{KX_FRAME_DEBUG_INPUT_TIMING, timing}});
        }
    }
    // The input thread uses the client, so it has to end before the Wire is destroyed.
    stop = true;
    input.join();
    EXPECT_EQ(indexes.size(), static_cast<size_t>(kInputs)) << datagrams << " datagrams, " << dropped << " dropped";
    // 300 different indexes with 299 as the highest means that 0 to 299 are there without a gap.
    EXPECT_EQ(*indexes.rbegin(), kInputs - 1);
    // Makes sure the loss really took place: the rate is 30 %, and more than a fifth must have
    // been dropped.
    EXPECT_GT(dropped, datagrams / 5);
}

} // namespace
