// The engine client's input on the loopback game server's socket: a CKXEngineClient with an
// input target and a reporting target connects to the loopback server on 127.0.0.2, and
// every input packet is read as it arrives at the server, by TCP or by RTP. Payloads by
// server version, change detection, the mouse, bad players, the history cap, the resend
// schedule on a driven clock, acknowledgement by the server's frame debug info, and every
// input arriving while a third of the client's datagrams are lost.
#include "../engine/HexBytes.h"
#include "LoopbackOptions.h"
#include "LoopbackServer.h"
#include "engine/KXEngineClient.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

const auto J = [](unsigned bits) { return static_cast<eKXDigitalJoystick>(bits); };

uint32_t Ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

class PlainInputTarget : public CKXInputBase {
public:
    using CKXInputBase::CKXInputBase;
    using CKXInputBase::GetInputSetup;
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
};

struct tArrival {
    uint16_t type = 0;
    bool overRtp = false;
    std::vector<uint8_t> payload;
};

// The records of an input history payload: (sequence, input payload).
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Records(const std::vector<uint8_t>& payload)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> records;
    tKXPacketInputHistory history;
    if (!KXReadPacketInputHistory(payload, history))
        return records;
    CKXInputHistoryIterator it(history);
    tKXInputHistoryRecord record;
    while (it.Next(record))
        records.emplace_back(record.sequence, std::vector<uint8_t>(record.input.begin(), record.input.end()));
    return records;
}

tLoopbackServerOptions Options(tKXLibraryVersion version)
{
    tLoopbackServerOptions options;
    options.address = kxtest::kServerAddress;
    options.version = version;
    options.seconds = 120;
    options.logLevel = LOG_LEVEL_NONE;
    return options;
}

tLoopbackServerOptions WithVideo(tLoopbackServerOptions options)
{
    options.videoMethod = KXLoopbackVideoPreset("lz4", 64, 48);
    options.fps = 60;
    return options;
}

// A loopback server and an engine client connected to it, with the client's input and
// reporting targets; what the server receives is kept in arrival order.
class Session {
public:
    explicit Session(tLoopbackServerOptions options, const std::string& controls = "")
    {
        if (!controls.empty()) {
            options.iniFile = m_dir.file("server.ini");
            std::ofstream(options.iniFile) << "[Controls]\n" << controls;
        }
        m_server = std::make_unique<CLoopbackServer>(options);
        m_server->Engine().SetClientInputObserver([this](const tKXNetHeader& header, KXPayload payload, bool rtp) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_arrivals.push_back({header.type, rtp, {payload.begin(), payload.end()}});
        });
        EXPECT_TRUE(m_server->Start());
        client.GetRTPClientSession().SetBindAddress(Ipv4(kxtest::kClientAddress));
        client.SetInputTarget(&input);
        client.SetReportingTarget(&reporting);
        const std::string address = std::string(kxtest::kServerAddress) + ":" + std::to_string(m_server->GetPort());
        EXPECT_TRUE(client.Setup(address.c_str()));
        EXPECT_TRUE(kxtest::WaitUntil([&] { return client.IsConnected() && Record(); }));
        // The server's ID has come once the version is known.
        EXPECT_TRUE(kxtest::WaitUntil([&] { return Record() && Record()->GetPeerVersion().major != 0; }));
    }
    ~Session()
    {
        client.SetInputTarget(nullptr);
        client.SetReportingTarget(nullptr);
        client.StopThread();
        m_server->Stop();
    }

    std::shared_ptr<tEngineConnectInfo> Record()
    {
        auto records = client.GetConnections();
        return records.empty() ? nullptr : records.front();
    }
    bool WaitForRtp()
    {
        return kxtest::WaitUntil([&] { return Record() && Record()->handshakeSucceeded.load(); });
    }
    // The next arrival after those already taken.
    bool Next(tArrival& out, std::chrono::milliseconds deadline = 2000ms)
    {
        bool got = false;
        kxtest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(m_mutex);
                if (m_taken >= m_arrivals.size())
                    return false;
                out = m_arrivals[m_taken++];
                got = true;
                return true;
            },
            deadline);
        return got;
    }
    std::vector<tArrival> Arrivals()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_arrivals;
    }
    size_t ArrivalCount()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_arrivals.size();
    }
    tLoopbackServerStats Stats() { return m_server->GetStats(); }

    CKXEngineClient client;
    PlainInputTarget input{&client};
    CKXReportingBase reporting{nullptr};

private:
    kxtest::TempDir m_dir;
    std::unique_ptr<CLoopbackServer> m_server;
    std::mutex m_mutex;
    std::vector<tArrival> m_arrivals; // guarded by m_mutex
    size_t m_taken = 0;               // guarded by m_mutex
};

const tKXLibraryVersion k200{2, 0, 0};
const tKXLibraryVersion k211{2, 1, 1};
const tKXLibraryVersion k212{2, 1, 2};
const tKXLibraryVersion k215{2, 1, 5};
const tKXLibraryVersion k230{2, 3, 0};

enum class ePath { TcpOnly, Rtp };

struct PayloadCase {
    const char* name;
    tKXLibraryVersion version;
    ePath path; // TcpOnly: the client never takes RTP (threshold -1)
    std::function<void(Session&)> act;
    uint16_t type;
    bool overRtp;
    const char* hex; // an input history as records: sequence, length, input
};

TEST(EngineClientInput, PayloadsByServerVersionOnTheServersSocket)
{
    const PayloadCase cases[] = {
        {"joystick to 2.0.0: TCP, no index", k200, ePath::Rtp,
         [](Session& s) { s.input.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT, false,
         "21 00 05 00"},
        {"joystick to 2.1.1 while RTP is not ready: TCP, no index", k211, ePath::TcpOnly,
         [](Session& s) { s.input.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT, false,
         "21 00 05 00"},
        {"joystick to 2.1.1 over RTP: a history without index", k211, ePath::Rtp,
         [](Session& s) { s.input.SubmitJoystickInput(0, 1, J(0x0005), true); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 04 00 21 00 05 00"},
        {"joystick to 2.1.2 while RTP is not ready: TCP with index 0", k212, ePath::TcpOnly,
         [](Session& s) { s.input.SubmitJoystickInput(3, 0, J(0x0102), true); }, KX_PACKET_INPUT, false,
         "18 40 02 01 01 01 02 00 00"},
        {"key 5 by player 1 to 2.0.0: six bytes", k200, ePath::Rtp,
         [](Session& s) { s.input.SubmitKey(1, static_cast<eKXKeyCode>(5), true); }, KX_PACKET_INPUT, false,
         "02 40 00 01 05 80"},
        {"key 5 by player 1 to 2.3.0 over RTP: history with the index", k230, ePath::Rtp,
         [](Session& s) { s.input.SubmitKey(1, static_cast<eKXKeyCode>(5), true); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 0b 00 02 40 02 00 01 05 80 01 02 00 00"},
        {"coin by player 2 to 2.1.5 over TCP", k215, ePath::TcpOnly, [](Session& s) { s.input.SubmitCoinInput(2, true); },
         KX_PACKET_INPUT, false, "14 40 00 40 01 01 02 00 00"},
        {"start by player 0 to 2.3.0 over RTP", k230, ePath::Rtp,
         [](Session& s) { s.input.SubmitStartInput(0, true); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 09 00 11 40 00 20 01 01 02 00 00"},
        {"analogue stick 1 to 2.3.0 over RTP", k230, ePath::Rtp,
         [](Session& s) { s.input.SubmitAnalogueJoystickInput(0, 1, 40000, -5); }, KX_PACKET_INPUT_HISTORY, true,
         "00 00 0b 00 01 4c ff 7f fb ff 01 01 02 00 00"},
        {"analogue buttons to 2.0.0", k200, ePath::Rtp,
         [](Session& s) { s.client.SubmitAnalogueButtonInput(1, J(0x0030), true); }, KX_PACKET_INPUT, false,
         "82 00 30 00"},
    };
    for (const PayloadCase& c : cases) {
        Session s(Options(c.version));
        if (c.path == ePath::TcpOnly) {
            s.client.SetTCPPacketThresholdAllConnections(-1);
        } else if (KXPeerTakesInputHistory(c.version)) {
            ASSERT_TRUE(s.WaitForRtp()) << c.name;
        }
        c.act(s);
        tArrival arrival;
        ASSERT_TRUE(s.Next(arrival)) << c.name;
        EXPECT_EQ(arrival.type, c.type) << c.name;
        EXPECT_EQ(arrival.overRtp, c.overRtp) << c.name;
        EXPECT_EQ(ToHex(arrival.payload), c.hex) << c.name;
    }
}

TEST(EngineClientInput, OnlyChangesReachTheServerAndBadPlayersNothing)
{
    Session s(Options(k230));
    s.client.SetTCPPacketThresholdAllConnections(-1);
    s.input.SubmitCoinInput(0, true);
    s.input.SubmitCoinInput(0, true);
    s.input.SubmitJoystickInput(0, 0, J(0x0001), true); // stick 0 already holds the coin bit
    s.input.SubmitJoystickInput(0, 0, J(0x0001), true);
    s.input.SubmitJoystickInput(0, 0, J(0x0100), false);
    for (int player : {-1, 4, 1000}) {
        s.input.SubmitCoinInput(player, true);
        s.input.SubmitStartInput(player, true);
        s.input.SubmitJoystickInput(player, 0, J(1), true);
        s.input.SubmitAnalogueJoystickInput(player, 0, 100, 100);
        s.input.SubmitKey(player, KX_KEY_ESC, true);
        s.client.SubmitPauseSignal(player, true);
        s.input.SubmitPlayerDisconnected(player);
    }
    s.input.SubmitKey(0, KX_KEY_ESC, true);
    std::vector<std::string> seen;
    tArrival arrival;
    while (seen.size() < 3 && s.Next(arrival))
        seen.push_back(ToHex(arrival.payload));
    const std::vector<std::string> expected = {
        "11 40 00 40 01 01 02 00 00", // coin
        "11 40 01 40 01 01 02 01 00", // up, with the coin still held
        "01 40 02 00 01 01 80 01 02 02 00",
    };
    EXPECT_EQ(seen, expected);
    // The server handles its packets in the order they came: once it has taken the key,
    // any pause or player slot sent before it would have been counted.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.Stats().keyItems == 1; }));
    EXPECT_EQ(s.Stats().pauseControls, 0u);
    EXPECT_EQ(s.Stats().localPlayerSlots, 0u);
}

TEST(EngineClientInput, PauseAndALeavingPlayerReachTheServer)
{
    // Servers before 2.2.0 are not told of a player leaving; the pause behind it shows
    // that nothing else is on its way.
    const struct {
        tKXLibraryVersion version;
        uint64_t slotPackets;
    } cases[] = {{k215, 0}, {k230, 1}};
    for (const auto& c : cases) {
        const std::string name = c.version.ToString();
        Session s(Options(c.version));
        s.client.SubmitCoinInput(2, false); // no change, but the engine now holds player 2's record
        s.input.SubmitPlayerDisconnected(2);
        s.input.SubmitPlayerDisconnected(3); // no record: nothing
        s.input.SubmitPauseSignal(-1, true);
        EXPECT_TRUE(kxtest::WaitUntil([&] { return s.Stats().pauseControls == 1; })) << name;
        EXPECT_EQ(s.Stats().localPlayerSlots, c.slotPackets) << name;
        EXPECT_TRUE(s.input.GetPauseState(3)) << name;
    }
}

struct MouseCase {
    const char* name;
    const char* controls;
    unsigned pressed;
    int values[3];
    bool relative[3];
    const char* hex; // nullptr: nothing reaches the server
};

TEST(EngineClientInput, MouseInputFollowsTheServersControls)
{
    const MouseCase cases[] = {
        {"style 4, axis 0 enabled: x only", "ControlStyle=\"4\"\nControlTypes=\"48\"\n", 0, {7, 9, 0}, {true, true, true},
         "01 41 07 00 01 01 02 00 00"},
        {"style 4, axes 0 and 1 with a button", "ControlStyle=\"4\"\nControlTypes=\"240\"\n", 1, {7, -9, 0},
         {true, true, true}, "81 43 01 00 07 00 f7 ff 01 01 02 00 00"},
        {"style 3 takes positions", "ControlStyle=\"3\"\nControlTypes=\"240\"\n", 0, {300, 200, 0}, {false, false, false},
         "01 43 2c 01 c8 00 01 01 02 00 00"},
        {"style 7 has no mouse", "ControlStyle=\"7\"\nControlTypes=\"65535\"\n", 1, {7, 9, 9}, {true, true, true}, nullptr},
        {"movement only with a button change", "ControlStyle=\"4\"\nControlTypes=\"240\"\nFlags=\"1\"\n", 0, {7, 9, 0},
         {true, true, true}, nullptr},
    };
    for (const MouseCase& c : cases) {
        Session s(Options(k230), c.controls);
        ASSERT_TRUE(kxtest::WaitUntil([&] { return s.input.GetInputSetup().controlStyle != 0; })) << c.name;
        s.client.SetTCPPacketThresholdAllConnections(-1);
        s.input.SubmitMouseInput(0, J(c.pressed), J(0), c.values, c.relative);
        s.input.SubmitKey(0, KX_KEY_ESC, true); // the marker behind it
        tArrival arrival;
        ASSERT_TRUE(s.Next(arrival)) << c.name;
        if (c.hex) {
            EXPECT_EQ(ToHex(arrival.payload), c.hex) << c.name;
            ASSERT_TRUE(s.Next(arrival)) << c.name;
        }
        tKXPacketInput marker;
        ASSERT_TRUE(KXReadPacketInput(arrival.payload, k230, marker)) << c.name;
        EXPECT_EQ(marker.keyCount, 1) << c.name;
    }
}

TEST(EngineClientInput, TheHistoryKeepsTheLatestInputsWithin1294Bytes)
{
    Session s(Options(k230));
    ASSERT_TRUE(s.WaitForRtp());
    constexpr int kInputs = 100;
    for (int i = 0; i < kInputs; ++i)
        s.input.SubmitKey(0, KX_KEY_ESC, i % 2 == 0);
    std::vector<std::vector<uint8_t>> histories;
    tArrival arrival;
    while (histories.size() < kInputs && s.Next(arrival)) {
        ASSERT_EQ(arrival.type, KX_PACKET_INPUT_HISTORY);
        histories.push_back(arrival.payload);
    }
    ASSERT_EQ(histories.size(), static_cast<size_t>(kInputs));
    for (size_t i = 0; i < histories.size(); ++i) {
        ASSERT_LE(histories[i].size(), KX_INPUT_HISTORY_MAX_PAYLOAD) << "packet " << i;
        const auto records = Records(histories[i]);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(static_cast<size_t>(records.back().first), i) << "the newest record is always there";
    }
    EXPECT_EQ(histories.back().size(), 86u * 15u);
    EXPECT_EQ(Records(histories.back()).front().first, kInputs - 86);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.Stats().inputRecordsNew == kInputs; }));
}

TEST(EngineClientInput, ResendsWithGrowingGapsOnADrivenClock)
{
    kxtest::FakeClock clock(20000);
    Session s(Options(k230)); // no video: the server never acknowledges
    s.client.SetInputTimeProvider(&clock);
    ASSERT_TRUE(s.WaitForRtp());
    s.input.SubmitKey(0, KX_KEY_ESC, true);
    std::vector<uint32_t> resendsAt;
    for (uint32_t now = 20000; now <= 20100; ++now) {
        uint32_t next = 0;
        ASSERT_TRUE(s.client.GetNextResendTime(next));
        s.input.CheckSinkRetransmit(now);
        if (now == next)
            resendsAt.push_back(now - 20000);
    }
    EXPECT_EQ(resendsAt, (std::vector<uint32_t>{1, 3, 9, 27, 81}));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.ArrivalCount() == 6; }));
    const auto arrivals = s.Arrivals();
    for (const tArrival& a : arrivals) {
        EXPECT_TRUE(a.overRtp);
        EXPECT_EQ(ToHex(a.payload), ToHex(arrivals[0].payload));
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.Stats().inputRecordsRepeated == 5; }));
}

TEST(EngineClientInput, TheServersFrameDebugInfoStopsTheResends)
{
    Session s(WithVideo(Options(k230)));
    ASSERT_TRUE(s.WaitForRtp());
    s.input.SubmitKey(0, KX_KEY_ESC, true);
    // The input thread's loop, until the server's acknowledgement ends the resends.
    const bool stopped = kxtest::WaitUntil([&] {
        s.input.CheckSinkRetransmit(OSA_ReadAccurateMillisecondTimer());
        return !s.client.HasStoredHistoryPacket();
    });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(s.client.GetInputTimingTracker().EntryExists(0, EMULATOR_PICKUP));
    // The frame that showed it reached the reporting target.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return s.reporting.GetAcknowledgedFrameCount() > 0; }));
    EXPECT_EQ(s.reporting.GetSentInputIndexCount(), 1u);

    const size_t sent = s.ArrivalCount();
    for (int i = 0; i < 200; ++i)
        s.input.CheckSinkRetransmit(OSA_ReadAccurateMillisecondTimer() + static_cast<uint32_t>(i) * 10);
    // A newer input behind the checks: anything they sent would have reached the server first.
    s.input.SubmitKey(0, KX_KEY_ESC, false);
    ASSERT_TRUE(kxtest::WaitUntil([&] {
        const auto arrivals = s.Arrivals();
        if (arrivals.size() <= sent)
            return false;
        const auto records = Records(arrivals.back().payload);
        tKXPacketInput newest;
        return !records.empty() && KXReadPacketInput(records.back().second, k230, newest) &&
               newest.hasInputIndex && newest.inputIndex == 1;
    }));
    EXPECT_EQ(s.ArrivalCount(), sent + 1);
}

// Inputs sent alone by TCP take input indexes but no history sequence numbers, so after
// them the two counters differ: the server's acknowledgement of an earlier input must not
// be taken for the newest one, or a lost datagram carrying it would never be sent again.
TEST(EngineClientInput, AnAcknowledgementOfAnEarlierInputDoesNotStopTheResends)
{
    Session s(WithVideo(Options(k230)));
    ASSERT_TRUE(s.WaitForRtp());
    constexpr uint16_t kByTcp = 20;
    s.client.SetTCPPacketThresholdAllConnections(-1);
    for (uint16_t i = 0; i < kByTcp; ++i)
        s.input.SubmitJoystickInput(0, 0, J(0x0001), i % 2 == 0);
    InputTimingTracker& timings = s.client.GetInputTimingTracker();
    ASSERT_TRUE(kxtest::WaitUntil([&] { return timings.EntryExists(kByTcp - 1, EMULATOR_PICKUP); }));
    for (uint16_t i = 0; i < kByTcp; ++i)
        ASSERT_TRUE(timings.EntryExists(i, EMULATOR_PICKUP)) << "input " << i;

    s.client.SetTCPPacketThresholdAllConnections(0);
    const size_t before = s.ArrivalCount();
    s.input.SubmitJoystickInput(0, 0, J(0x0001), true); // history record 0, input index 20
    ASSERT_TRUE(s.client.HasStoredHistoryPacket());
    uint32_t next = 0;
    ASSERT_TRUE(s.client.GetNextResendTime(next));
    s.input.CheckSinkRetransmit(next);
    // Only the server's word on index 20 may end the resends; history record 0 shares its
    // number with input 0, which the server acknowledged long ago.
    EXPECT_TRUE(s.client.HasStoredHistoryPacket() || timings.EntryExists(kByTcp, EMULATOR_PICKUP));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.ArrivalCount() >= before + 2; }))
        << "the first send and one resend of the history";
    for (const tArrival& a : s.Arrivals()) {
        if (a.type == KX_PACKET_INPUT_HISTORY) {
            EXPECT_EQ(ToHex(a.payload), "00 00 09 00 11 40 01 00 01 01 02 14 00");
        }
    }
    // Once the server has taken index 20, the next resend time drops the packet instead.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return timings.EntryExists(kByTcp, EMULATOR_PICKUP); }));
    ASSERT_TRUE(s.client.GetNextResendTime(next));
    s.input.CheckSinkRetransmit(next);
    EXPECT_FALSE(s.client.HasStoredHistoryPacket());
}

TEST(EngineClientInput, EveryInputArrivesWhileAThirdOfTheDatagramsAreLost)
{
    tLoopbackServerOptions options = WithVideo(Options(k230));
    options.inputDropShare = 0.3;
    Session s(options);
    ASSERT_TRUE(s.WaitForRtp());
    constexpr int kInputs = 300;
    std::atomic<bool> stop{false};
    std::thread inputThread([&] {
        CKXInputBase::MarkAsInputThread();
        int submitted = 0;
        for (int tick = 0; !stop.load() && tick < 30000; ++tick) {
            if (submitted < kInputs && tick % 2 == 0) {
                s.input.SubmitJoystickInput(0, 0, J(0x0001), submitted % 2 == 0);
                ++submitted;
            }
            s.input.CheckSinkRetransmit(OSA_ReadAccurateMillisecondTimer());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::set<uint16_t> arrived;
    auto allArrived = [&] {
        for (const tArrival& a : s.Arrivals()) {
            for (const auto& [sequence, payload] : Records(a.payload)) {
                tKXPacketInput in;
                if (KXReadPacketInput(payload, k230, in) && in.hasInputIndex)
                    arrived.insert(in.inputIndex);
            }
        }
        return arrived.size() == static_cast<size_t>(kInputs);
    };
    EXPECT_TRUE(kxtest::WaitUntil(allArrived, 20000ms)) << arrived.size() << " of " << kInputs;
    stop = true;
    inputThread.join();
    EXPECT_GT(s.Stats().inputDatagramsDropped, 0u);
    EXPECT_EQ(s.Stats().inputRecordsNew, static_cast<uint64_t>(kInputs));
}

} // namespace
