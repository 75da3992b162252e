// The engine client's diagnostics: its tokens filled on a client driven on the test's
// thread, the JSON after a loopback stream parsed in its exact key order, the reset of the
// per-report figures that follows each JSON, and the JSON read on another thread while
// the server replaces the coders.
#include "EngineClientHarness.h"
#include "LogCapture.h"
#include "LoopbackServer.h"
#include "TestEngine.h"
#include "engine/KXClientDiagnostics.h"
#include "engine/KXReportingBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::RawGameServer;
using kxtest::TestEngineClient;
using kxtest::WaitUntil;

namespace {

// Every member's value of a diagnostics JSON, in order; fails the test unless the text
// is the one object of text values written exactly as the template writes it.
std::vector<std::pair<std::string, std::string>> Members(const std::string& json)
{
    std::vector<std::pair<std::string, std::string>> members;
    // With exceptions turned off, a parse error yields a discarded value, which is not an object
    // and so ends in the failure below instead of a throw. The ordered type keeps the members in
    // the order of the text, which the key check at the end relies on.
    const auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
    if (!parsed.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << json;
        return members;
    }
    // The text is built again from the parsed members and compared with the input, so a stray
    // space, a repeated key or a value that needed escaping shows up as a difference, none of
    // which parsing alone would report.
    std::string rewritten = "{";
    for (const auto& [key, value] : parsed.items()) {
        // A member that is not a text is left out of both results, so the comparison of the whole
        // text fails as well.
        if (!value.is_string()) {
            ADD_FAILURE() << key << " is not a text";
            continue;
        }
        if (members.size())
            rewritten += ",";
        rewritten += "\"" + key + "\": \"" + value.get<std::string>() + "\"";
        members.emplace_back(key, value.get<std::string>());
    }
    EXPECT_EQ(json, rewritten + "}") << "one space after each colon, none elsewhere";
    const auto expected = KXClientDiagnosticsJSONMembers();
    EXPECT_EQ(members.size(), expected.size());
    // The smaller of the two sizes bounds the loop: a wrong member count has already been
    // reported, and the keys both lists have are still compared without reading past either end.
    for (size_t i = 0; i < std::min(members.size(), expected.size()); ++i)
        EXPECT_EQ(members[i].first, expected[i].key) << "member " << i;
    return members;
}

// Looks a value up by key. A missing key fails the test but returns an empty text, so the caller's
// own comparison still runs and the remaining members are still checked.
std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& members, const std::string& key)
{
    for (const auto& [k, v] : members)
        if (k == key)
            return v;
    ADD_FAILURE() << "no member " << key;
    return {};
}

// A client on no thread with an idle record and the capture coder: packets go in through
// the dispatch on the test's thread.
struct Driven {
    kxtest::RecordingVideoTarget video; // without a target video packets are not taken
    TestEngineClient client;
    // Members are destroyed in reverse order, so this goes before the client. A test that makes it
    // the client's reporting target must take it off again before the struct ends.
    CKXReportingBase reporting{nullptr};
    std::shared_ptr<tEngineConnectInfo> record;

    Driven()
    {
        // Set before the setup packet is delivered, because handling that packet is what creates
        // the coder.
        client.useCapture = true;
        client.SetVideoTarget(&video);
        record = kxtest::AddIdleRecord(client);
        // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in
        // a constructor. A refused setup is recorded as a failure and the test goes on.
        EXPECT_EQ(client.Deliver(record->Connection(), KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(16, 16, "[T]")),
                  1);
    }
    // Sends one frame as a single packet of the given size, so in these tests the frame count is
    // also the packet count and the byte totals are sums of the sizes passed in.
    void Frame(uint16_t frame, size_t bytes)
    {
        for (const ByteVector& payload : kxtest::VideoFramePayloads(frame, ByteVector(bytes, 7), 1, true))
            client.Deliver(record->Connection(), KX_PACKET_VIDEO, payload);
    }
    std::string Fill(const std::string& text, bool withUnits = false) { return client.DiagCreateString(text, withUnits); }
};

// With nothing received, every token still has to give a defined text: a zero value drops its
// unit, the loss percentage of 0 out of 0 packets is 0.000, and text that is not a known token is
// passed through unchanged.
TEST(EngineClientDiagnostics, TokensOfAClientWithoutAStream)
{
    TestEngineClient client;
    struct {
        const char* text;
        bool withUnits;
        const char* filled;
    } cases[] = {
        {"%AVGVIDBYTESIN%|%TOTBYTESINAUD%|%MAXVIDDECTIME%|%AVGVIDFPS%|%ROLLAVGVIDSTAMPDELTA%|%FRAMEGENFPS%", true,
         "0|0|0|0|0|0"},
        {"%CONNECTIONTYPE% %CONNECTIONINT%", false, "TCP 0"},
        {"%CONNECTIONHEALTH% %CONNECTIONHEALTHAVG%", true, "Reporting disabled Reporting disabled"},
        {"%PACKETSLOST%/%PACKETSRECEIVED% %PACKETSLOSTPERDUMP%/%PACKETSRECEIVEDPERDUMP% %PACKETSLOSTPERCENT%", false,
         "0/0 0/0 0.000"},
        {"%VIDEOLAGAVG% %INPUTLAGMAX% %BURSTINESS% %VIDDECODEEFFICIENCY%", false, "0 0 0 0.00"},
        {"%AVGDISPLAYFPS% %VIDEFFICIENCY%", false, "0.0 0.00"},
        {"no tokens at all", false, "no tokens at all"},
        {"%UNKNOWN%", false, "%UNKNOWN%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.DiagCreateString(c.text, c.withUnits), c.filled) << c.text;
    EXPECT_EQ(CKXEngineClient::GetConnectionTypeString(CONNECTION_PROTOCOL_RTP), "RTP");
    LogCapture log;
    // The cast makes a protocol value without a name of its own, to reach the fallback that
    // returns a word and logs the number.
    EXPECT_EQ(CKXEngineClient::GetConnectionTypeString(static_cast<CONNECTION_PROTOCOL>(7)), "Unknown");
    EXPECT_TRUE(log.Contains("Unknown connection protocol: 7"));
}

TEST(EngineClientDiagnostics, HealthWordsAndNumbersAndRepeatedTokens)
{
    TestEngineClient client;
    CKXReportingBase reporting(nullptr);
    client.SetReportingTarget(&reporting);
    // Four reports of 4, 3, 2 and 3: the last is 3, the lowest 2, the highest 4 and the average 12
    // / 4 = 3, which is printed without decimals.
    reporting.UpdateConnectionHealth(4);
    reporting.UpdateConnectionHealth(3);
    reporting.UpdateConnectionHealth(2);
    reporting.UpdateConnectionHealth(3);
    EXPECT_EQ(client.DiagCreateString("%CONNECTIONHEALTH%", true), "Good");
    EXPECT_EQ(client.DiagCreateString("%CONNECTIONHEALTH%", false), "3");
    EXPECT_EQ(client.DiagCreateString("%CONNECTIONHEALTHAVG% %CONNECTIONHEALTHMIN% %CONNECTIONHEALTHMAX%", false),
              "3 2 4");
    // A fifth report makes the average 14 / 5 = 2.80, now with two decimals, and the last value 2,
    // whose word is Acceptable.
    reporting.UpdateConnectionHealth(2);
    EXPECT_EQ(client.DiagCreateString("%CONNECTIONHEALTHAVG%", false), "2.80");
    // Every occurrence of a token gets the value computed for its first.
    EXPECT_EQ(client.DiagCreateString("[%CONNECTIONHEALTH%][%CONNECTIONHEALTH%]", true), "[Acceptable][Acceptable]");
    // The reporting object was declared after the client and is destroyed first, so the client
    // must let go of it here.
    client.SetReportingTarget(nullptr);
}

TEST(EngineClientDiagnostics, CoderTokensFollowTheFramesDecoded)
{
    Driven d;
    d.Frame(1, 1000);
    d.Frame(2, 2072);
    // The sizes give 1000 + 2072 = 3072 in total, 3072 / 2 = 1536 on average and 2072 at most.
    // With units they are divided by 1024: 3.00, 1.50 and 2.02 KB.
    EXPECT_EQ(d.Fill("%TOTBYTESINVID% %AVGVIDBYTESIN% %MAXVIDBYTESIN%"), "3072 1536 2072");
    EXPECT_EQ(d.Fill("%TOTBYTESINVID%|%AVGVIDBYTESIN%|%MAXVIDBYTESIN%|%TOTBYTESIN%", true),
              "  3.00 KB|  1.50 KB/f|  2.02 KB|  3.00 KB");
    EXPECT_EQ(d.Fill("%ROLLAVGVIDBYTESIN%"), "1536");
    EXPECT_EQ(d.Fill("%TOTBYTESINAUD%|%AVGAUDFPS%"), "0|0") << "no audio coder";
    EXPECT_EQ(d.Fill("%FRAMEGENFPS% %FRAMEDELFPS%"), "0.000 0.000");
    EXPECT_EQ(d.client.DiagGetAvTotalBytesIn(false), "3072");
    // Decoding time differs from run to run, so only the form is checked: three decimals and the
    // unit.
    const std::regex time(R"(\d+\.\d{3} ms)");
    EXPECT_TRUE(std::regex_match(d.Fill("%AVGVIDDECTIME%", true), time)) << d.Fill("%AVGVIDDECTIME%", true);
    // Two frames of one packet each. The video setup delivered by the constructor is not part of
    // this count.
    EXPECT_EQ(d.Fill("%PACKETSRECEIVED% %PACKETSRECEIVEDPERDUMP%"), "2 2");
}

TEST(EngineClientDiagnostics, EachJSONResetsThePerReportFigures)
{
    Driven d;
    d.client.SetReportingTarget(&d.reporting);
    d.Frame(1, 100);
    d.Frame(2, 100);
    d.Frame(3, 100);
    d.reporting.UpdateConnectionHealth(2);
    // Frame 40 is none of the frames delivered above, so its times are only those given here. It
    // arrives at 5000 and is swapped at 5033, which makes the video lag of 33 expected in the
    // first report.
    d.client.GetFrameTimingTracker().RecordFramePacketArrival(40, 5000, 5000);
    ASSERT_TRUE(d.client.RecordFrameEventTime(40, GL_BUFFER_SWAP, 5033));
    CCoderInfo* video = d.client.FindFirstCoder(CODER_CLASS_VIDEO);
    ASSERT_NE(video, nullptr);
    // Read before the report, because the report sets the coder's counter back to 0 while the
    // coder's record keeps this value as the start of its next period.
    const uint64_t framesBefore = video->coder->GetFramesCounted();
    ASSERT_GT(framesBefore, 0u);

    // Making the JSON also has an effect: the figures are put into the text first and reset
    // afterwards, so the checks below depend on this being the first report.
    const auto first = Members(d.client.DiagGetJSON());
    EXPECT_EQ(ValueOf(first, "PacketsReceived"), "3");
    EXPECT_EQ(ValueOf(first, "VidBytesIn"), "300");
    EXPECT_EQ(ValueOf(first, "VideoLagAvg"), "33");
    EXPECT_EQ(ValueOf(first, "ConnectionLast"), "2");
    EXPECT_EQ(ValueOf(first, "ConnectionType"), "0");

    // The coder's statistics and its record's frame-rate period start again.
    EXPECT_EQ(video->coder->GetFramesCounted(), 0u);
    EXPECT_EQ(video->fpsPeriodFramesAtStart, framesBefore);
    EXPECT_EQ(video->fpsPeriodCount, 0u);
    EXPECT_EQ(d.client.GetPacketsReceivedRecent(), 0u);
    EXPECT_EQ(d.client.GetPacketsReceivedTotal(), 3u) << "the totals stay";
    EXPECT_EQ(d.client.GetDisplayedFrames(), 0u);
    EXPECT_EQ(d.client.GetLagWindows().GetVideoLagCount(), 0u);
    EXPECT_EQ(d.reporting.GetConnectionHealthStat(STATS_WINDOW_MAX), 0.0) << "the health window is empty";

    const auto second = Members(d.client.DiagGetJSON());
    EXPECT_EQ(ValueOf(second, "PacketsReceived"), "0");
    EXPECT_EQ(ValueOf(second, "VidBytesIn"), "0");
    EXPECT_EQ(ValueOf(second, "VideoLagAvg"), "0");
    EXPECT_EQ(ValueOf(second, "VideoLagMax"), "0");
    EXPECT_EQ(ValueOf(second, "ConnectionAvg"), "0");
    // The token gives the running total, 3, while the JSON member PacketsReceived counts only
    // since the previous report and is already 0.
    EXPECT_EQ(d.Fill("%PACKETSRECEIVED%"), "3");
    d.client.SetReportingTarget(nullptr);
}

TEST(EngineClientDiagnostics, TheTestCardCoderStandsInWithoutAConnection)
{
    TestEngineClient client;
    CCoderInfo card(std::make_unique<CDecoder>());
    // A value other than 0, so that the reset below can be seen to clear it.
    card.fpsPeriodCount = 9;
    client.SetFakeVideoCoder(&card);
    EXPECT_EQ(client.DiagCreateString("%AVGVIDFPS% %FRAMEARRFPS%", false), "0.0 0.000");
    client.DiagResetFPSStats();
    EXPECT_EQ(card.fpsPeriodCount, 0u);
    EXPECT_NE(card.fpsPeriodStart, 0u);
    // The card is a local declared after the client and is destroyed before it, so the client must
    // not keep the pointer.
    client.SetFakeVideoCoder(nullptr);
}

TEST(EngineClientDiagnostics, JSONAfterALoopbackStream)
{
    tLoopbackServerOptions options;
    options.videoMethod = KXLoopbackVideoPreset("lz4", 64, 48);
    // 120 frames at 120 a second take about one second, well inside the waits below.
    options.fps = 120;
    options.frames = 120;
    options.seconds = 30;
    options.logLevel = LOG_LEVEL_NONE;
    CLoopbackServer server(options);
    ASSERT_TRUE(server.Start());
    kxtest::RecordingVideoTarget video;
    video.SetKeepPictures(false);
    CKXReportingBase reporting(nullptr);
    TestEngineClient client;
    client.SetVideoTarget(&video);
    client.SetReportingTarget(&reporting);
    const std::string address = options.address + ":" + std::to_string(server.GetPort());
    ASSERT_TRUE(client.Setup(address.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return server.GetStats().framesSent >= options.frames; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return video.DecodedCount() >= options.frames - 5; }, 5s));
    // Until the client has taken the last packets: its count holds still for a while.
    uint32_t received = client.GetPacketsReceivedTotal();
    // The count must stay the same for 300 ms, and each change starts that time again. At 120
    // frames a second packets come about 8 ms apart, so such a gap means the stream is over. A
    // packet taken after the first report would show up in the second, which expects zeros.
    auto heldSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint32_t now = client.GetPacketsReceivedTotal();
            if (now != received) {
                received = now;
                heldSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - heldSince > 300ms;
        },
        10s));

    const std::string json = client.DiagGetJSON();
    const auto first = Members(json);
    EXPECT_EQ(ValueOf(first, "ConnectionType"), "1");
    EXPECT_NE(ValueOf(first, "PacketsReceived"), "0");
    EXPECT_NE(ValueOf(first, "VidBytesIn"), "0");
    EXPECT_EQ(ValueOf(first, "AudBytesIn"), "0") << "no audio stream";
    // These figures depend on the timing of the run, so their form is checked and not their value.
    EXPECT_TRUE(std::regex_match(ValueOf(first, "VidDecodeFPSAvg"), std::regex(R"(\d+\.\d)")));
    EXPECT_TRUE(std::regex_match(ValueOf(first, "PingAverage"), std::regex(R"([0-9.]+)")));
    EXPECT_TRUE(std::regex_match(ValueOf(first, "ConnectionLast"), std::regex("[0-4]")));
    EXPECT_TRUE(std::regex_match(ValueOf(first, "VidEfficiency"), std::regex(R"(\d\.\d\d)")));

    // The server has sent its last frame: the next report has nothing new.
    const auto second = Members(client.DiagGetJSON());
    EXPECT_EQ(ValueOf(second, "PacketsReceived"), "0");
    EXPECT_EQ(ValueOf(second, "PacketsLost"), "0");
    EXPECT_EQ(ValueOf(second, "VidBytesIn"), "0");
    client.StopThread();
    server.Stop();
}

// The metrics thread's report while the server sets up a new video coder again and again:
// each setup deletes the coder the JSON would read, so the JSON is made on the engine
// thread. Run under TSan and ASan.
TEST(EngineClientDiagnostics, JSONOnAnotherThreadWhileCodersAreReplaced)
{
    RawGameServer server;
    kxtest::RecordingVideoTarget video;
    video.SetKeepPictures(false);
    TestEngineClient client;
    client.useCapture = true;
    CKXReportingBase reporting(nullptr);
    client.SetVideoTarget(&video);
    client.SetReportingTarget(&reporting);
    ASSERT_TRUE(client.Setup(server.Address().c_str()));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));

    std::atomic<bool> done{false};
    std::atomic<int> reports{0};
    std::thread metrics([&] {
        const std::string everyToken =
            "%AVGVIDBYTESIN%%TOTBYTESIN%%ROLLSTDDEVVIDBYTESIN%%MAXVIDBYTESIN%%AVGVIDFPS%%AVGVIDDECTIME%"
            "%ROLLAVGVIDSTAMPDELTA%%ROLLSTDDEVVIDPKTARRIVALDELTA%%ROLLAVGVIDPKTQUEUEDELTA%%FRAMEGENFPS%";
        while (!done.load()) {
            const std::string json = client.DiagGetJSON();
            EXPECT_EQ(json.front(), '{');
            // The results are dropped: these calls are here to read the coders while they are
            // being replaced.
            client.DiagCreateString(everyToken, true);
            client.DiagGetAvTotalBytesIn(true);
            client.DiagGetCodecFPS();
            ++reports;
        }
    });
    // Frame numbers run on across the setups instead of starting again with each new coder; 200
    // setups of 3 frames end at 600.
    uint16_t frame = 1;
    for (int setup = 0; setup < 200; ++setup) {
        ASSERT_TRUE(server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(16, 16, "[T]")));
        for (int i = 0; i < 3; ++i, ++frame)
            for (const ByteVector& payload : kxtest::VideoFramePayloads(frame, ByteVector(64, 1), 2, i == 0))
                ASSERT_TRUE(server.SendTcp(KX_PACKET_VIDEO, payload));
    }
    // 200 setups with 3 frames of 2 packets each make 1200 video packets. The total is used
    // because the reports made meanwhile keep resetting the recent count.
    ASSERT_TRUE(WaitUntil([&] { return client.GetPacketsReceivedTotal() >= 1200u; }, 20s));
    // Waiting for the number to rise past this one shows that the metrics thread still gets its
    // reports after the last coder was replaced.
    const int seen = reports.load();
    EXPECT_TRUE(WaitUntil([&] { return reports.load() > seen; }));
    // The loop ends only on this flag, so it is set before the join. The metrics thread is joined
    // before the engine thread stops, as it calls into the client until then.
    done = true;
    metrics.join();
    EXPECT_GT(reports.load(), 0);
    client.StopThread();
    // Done after the engine thread has ended and before the reporting object, declared after the
    // client, is destroyed.
    client.SetReportingTarget(nullptr);
}

} // namespace
