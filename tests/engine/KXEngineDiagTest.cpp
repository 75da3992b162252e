// The engine's diagnostics: each token of a template filled from the connection records.
#include "TestEngine.h"
#include "engine/KXDiagTemplate.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtest::AddIdleRecord;
using kxtest::TestEngine;

// Ping replies and byte counts are put into connection records, and the text DiagCreateString
// builds from them is compared. Pings go through the engine's own reply handling by way of
// ReplyAfter, while bytes go straight into the records' meters, with a fake clock deciding when a
// second is over. This template repeats one token and ends with an unknown one, to show that both
// places are filled and unknown text is left as it is.
constexpr const char* kEveryToken = "%LASTPING%|%AVGPING%|%MAXPING%|%MINPING%|%STDDEVPING%|%BANDWIDTHIN%|"
                                    "%BANDWIDTHOUT%|%BANDWIDTHPEAKIN%|%BANDWIDTHPEAKOUT%|%BANDWIDTHCOST%|"
                                    "%LASTPING% %UNKNOWN%";

// Makes the engine measure exactly roundTrip milliseconds by echoing a request time that far
// before the receive time: for 10, the echo is 99990 and the reception 100000. No packet is sent.
void ReplyAfter(TestEngine& engine, tEngineConnectInfo& record, int roundTrip)
{
    constexpr uint32_t kReceived = 100000;
    std::vector<uint8_t> reply;
    ByteWriter writer(reply);
    KXWritePacketPing(writer, KXMakePingReply(KXMakePingRequest(0, 0, kReceived - roundTrip), 0, 0, 0));
    engine.ProcessReceivePingReply(record.Connection(), {KX_PACKET_PING_REPLY, 40}, reply, kReceived);
}

TEST(KXEngineDiag, EveryTokenFromTheRecords)
{
    kxtest::FakeClock clock(10000);
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    auto a = AddIdleRecord(engine);
    auto b = AddIdleRecord(engine);
    a->SetPeerVersion({2, 2, 1});
    ReplyAfter(engine, *a, 10);
    ReplyAfter(engine, *a, 30);
    ReplyAfter(engine, *b, 50);
    // One megabit a second in on the first, two out on the second: the meters report a
    // whole second once the next bytes come after it.
    a->inMeter.AddBytes(131072);
    b->outMeter.AddBytes(262144);
    clock.Advance(1000);
    // Adding zero bytes makes the meter close the past second without changing its total.
    a->inMeter.AddBytes(0);
    b->outMeter.AddBytes(0);

    // Last pings 30 and 50; window means 20 and 50; deviations 10 and 0.
    EXPECT_EQ(engine.DiagCreateString(kEveryToken, true),
              "40.00|35.00|50|10|5.00|1.000 Mbps (0.125 MBps)|2.000 Mbps (0.250 MBps)|1.000 Mbps (0.125 MBps)|"
              "2.000 Mbps (0.250 MBps)|0.066 / hr|40.00 %UNKNOWN%");
    // Ping figures are averaged per record first and then over the records: (20 + 50) / 2 is 35,
    // not the mean of the three samples, which is 30.
    EXPECT_FLOAT_EQ(engine.GetAvgPingAvg(), 35.0f);
    // The rate is not divided by the number of records: 131072 bytes from the first and none from
    // the second stay 131072, or 1.000 Mbps.
    EXPECT_EQ(engine.GetAvgBandwidthInBytesPerSecond(), 131072u);
    EXPECT_EQ(engine.DiagGetPeerVersion(), "2.2.1") << "the first record's";
    EXPECT_EQ(engine.DiagGetMyVersion(), "2.3.0");

    // The peaks stay when the rates fall.
    clock.Advance(1000);
    a->inMeter.AddBytes(0);
    b->outMeter.AddBytes(0);
    EXPECT_EQ(engine.DiagCreateString("%BANDWIDTHIN% %BANDWIDTHPEAKIN% %BANDWIDTHPEAKOUT%", false),
              "0.000 Mbps (0.000 MBps) 1.000 Mbps (0.125 MBps) 2.000 Mbps (0.250 MBps)");

    // The records remain after the reset, so the averages read 0.00; with no connection at all
    // they read a plain 0.
    engine.ResetStats();
    EXPECT_EQ(engine.DiagCreateString("%LASTPING% %AVGPING% %MAXPING% %MINPING% %STDDEVPING%", false),
              "0.00 0.00 0 0 0.00");
}

TEST(KXEngineDiag, ARecordWithoutPingsCountsAsZero)
{
    TestEngine engine;
    auto a = AddIdleRecord(engine);
    auto b = AddIdleRecord(engine);
    // The second record has no sample but still counts in the divisor, so (40 + 0) / 2 gives
    // 20.00, and its zero also becomes the minimum.
    ReplyAfter(engine, *a, 40);
    EXPECT_EQ(engine.DiagCreateString("%LASTPING% %AVGPING% %MAXPING% %MINPING%", false), "20.00 20.00 40 0");
}

TEST(KXEngineDiag, WithoutConnections)
{
    TestEngine engine;
    // The peaks are left out: they are the process's, whatever ran before.
    EXPECT_EQ(engine.DiagCreateString("%LASTPING%|%AVGPING%|%MAXPING%|%MINPING%|%STDDEVPING%|%BANDWIDTHIN%|"
                                      "%BANDWIDTHOUT%|%BANDWIDTHCOST%",
                                      false),
              "0|0|0|0|0|0.000 Mbps (0.000 MBps)|0.000 Mbps (0.000 MBps)|0.000 / hr");
    EXPECT_EQ(engine.DiagGetPeerVersion(), "None reported.");
    EXPECT_EQ(engine.GetAvgPingAvg(), 0.0f);
}

TEST(KXEngineDiag, ATokenIsComputedOnceAndOnlyWhenPresent)
{
    int computed = 0;
    const auto value = [&] {
        // The counter shows how often the value is asked for: once for two occurrences, and not
        // again for a text without the token.
        ++computed;
        return std::string("%X%x");
    };
    std::string text = "a %X% b %X% c";
    KXDiagReplaceToken(text, "%X%", value);
    EXPECT_EQ(text, "a %X%x b %X%x c") << "a value holding its token is not replaced again";
    EXPECT_EQ(computed, 1);
    std::string none = "no token here";
    KXDiagReplaceToken(none, "%X%", value);
    EXPECT_EQ(none, "no token here");
    EXPECT_EQ(computed, 1);
}

} // namespace
