// The reporting target on its own: the health window with its smoothing and the early
// wake of the metrics thread, the pause bookkeeping on a driven clock, the input-index
// acknowledgements and the game-event queue.
#include "LogCapture.h"
#include "engine/ConnectionStats.h"
#include "engine/KXReportingBase.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds health ratings, pause states, input indexes and game events into a CKXReportingBase and
// checks what can be read back, what is logged and when the wake event is set. The object is built
// afresh for a test or table case, because its health window, pause times and lists persist
// between calls. Pause checks run on a fake clock, and mismatches or unknown indexes are
// recognised by the captured log text. The helper below polls with a zero timeout until the event
// is no longer signalled; that relies on a successful wait consuming the signal, and it leaves the
// event drained for the next check.
int Wakes(COSAEvent& event)
{
    int n = 0;
    while (event.WaitEvent(0))
        ++n;
    return n;
}

TEST(ReportingBase, HealthTexts)
{
    // Ratings 0 to 4 have names; 7 and -1 probe both sides of that range, which must give the
    // invalid text rather than an out-of-bounds lookup.
    const struct {
        int health;
        const char* text;
    } cases[] = {{0, "None"},      {1, "Poor"}, {2, "Acceptable"},       {3, "Good"},
                 {4, "Excellent"}, {7, "??? INVALID ???"}, {-1, "??? INVALID ???"}};
    for (const auto& c : cases)
        EXPECT_STREQ(connectionHealthString(c.health), c.text) << c.health;
}

// The wake comes when the run of equal values reaches exactly ten, so a longer run stays quiet. In
// the last case nine 1s, a 0 and nine more 1s never give ten in a row, although eighteen of the
// values are equal.
TEST(ReportingBase, TenEqualHealthValuesWakeTheMetricsThreadOncePerRun)
{
    // The two vectors are read with the same index, so a new case needs as many entries in
    // wakesAfter as in healths.
    struct Case {
        const char* name;
        std::vector<int> healths;
        std::vector<int> wakesAfter; // after each value, how many wakes that value caused
    };
    const Case cases[] = {
        {"nine equal values are not settled", {3, 3, 3, 3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the tenth wakes, the eleventh does not",
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"a change, then ten of the new value, wakes again",
         {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a single odd value restarts the count",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Event and reporting object are new for each case; a run left over from the previous case
        // would otherwise shift the value at which the wake falls.
        COSAEvent wake;
        CKXReportingBase reporting(&wake);
        for (size_t i = 0; i < c.healths.size(); ++i) {
            reporting.UpdateConnectionHealth(c.healths[i]);
            // Polling after each value ties a wake to the value that caused it, and empties the
            // event so the same wake is not counted again at the next value.
            EXPECT_EQ(Wakes(wake), c.wakesAfter[i]) << c.name << ", value " << i;
        }
    }
}

TEST(ReportingBase, WithoutAWakeEventNothingIsSet)
{
    COSAEvent wake;
    CKXReportingBase reporting(&wake);
    // Null replaces the event given to the constructor. Twelve equal values pass the ten that
    // would normally wake, so zero wakes shows that the event was really detached, while the
    // health itself is still recorded.
    reporting.SetWakeEvent(nullptr);
    for (int i = 0; i < 12; ++i)
        reporting.UpdateConnectionHealth(2);
    EXPECT_EQ(Wakes(wake), 0);
    EXPECT_EQ(reporting.GetConnectionHealth(), 2);
}

TEST(ReportingBase, SmoothedHealthIsTheRoundedMeanOfTheLastTen)
{
    struct Case {
        const char* name;
        std::vector<int> healths;
        int latest, smoothed;
    };
    // The empty case differs between the two getters: the latest value reads 0, but the smoothed
    // one reads 4, so a connection with no rating yet is shown as excellent.
    const Case cases[] = {
        {"empty: excellent", {}, 0, 4},
        {"4, 4, 3 rounds 3.67 up", {4, 4, 3}, 3, 4},
        {"3, 2 rounds 2.5 up", {3, 2}, 2, 3},
        {"4, 3, 3 rounds 3.33 down", {4, 3, 3}, 3, 3},
        {"only the last ten count", {0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 4, 4},
        {"one drop among ten", {4, 4, 4, 4, 4, 4, 4, 4, 4, 0}, 0, 4},
        {"three drops among ten", {4, 4, 4, 4, 4, 4, 4, 0, 0, 0}, 0, 3},
    };
    for (const Case& c : cases) {
        CKXReportingBase reporting(nullptr);
        for (int health : c.healths)
            reporting.UpdateConnectionHealth(health);
        EXPECT_EQ(reporting.GetConnectionHealth(), c.latest) << c.name;
        EXPECT_EQ(reporting.GetSmoothedConnectionHealth(), c.smoothed) << c.name;
    }
}

TEST(ReportingBase, SmoothingTurnsAConnectionThatWorsensIntoAGradualFall)
{
    // The engine rates the connection once per pass with the engine's thresholds; the
    // icon shows the smoothed value, so a short spike moves it by less than the rating.
    struct Pass {
        double roundTrip, loss;
        CONNECTION_PROTOCOL protocol;
        double burstiness;
        int smoothed;
    };
    // Ratings run 4, 4, 0, 0, 3, 3, 3, 3. The two zeros stay in the window, so the smoothed value
    // is still 2 for three passes after the rating is back at 3, and only the eighth pass, 20 / 8
    // = 2.5, lifts it to 3.
    const Pass passes[] = {
        {40, 0, CONNECTION_PROTOCOL_RTP, 10, 4},  {40, 0, CONNECTION_PROTOCOL_RTP, 10, 4},
        {120, 0.5, CONNECTION_PROTOCOL_TCP, 25, 3}, // rated 0: mean 2.67
        {120, 0.5, CONNECTION_PROTOCOL_TCP, 25, 2}, // mean 2.0
        {60, 0, CONNECTION_PROTOCOL_RTP, 10, 2},  // rated 3: mean 2.2
        {60, 0, CONNECTION_PROTOCOL_RTP, 10, 2},  // mean 2.33
        {60, 0, CONNECTION_PROTOCOL_RTP, 10, 2},  // mean 2.43
        {60, 0, CONNECTION_PROTOCOL_RTP, 10, 3},  // mean 2.5
    };
    CKXReportingBase reporting(nullptr);
    int pass = 0;
    for (const Pass& p : passes) {
        const ConnectionStats stats(p.roundTrip, p.loss, p.protocol, p.burstiness);
        // The rating comes from ConnectionStats rather than from the table, so changing its
        // thresholds shifts the means noted in the table and the expected smoothed values with
        // them.
        reporting.UpdateConnectionHealth(stats.GetHealth());
        EXPECT_EQ(reporting.GetConnectionHealth(), stats.GetHealth()) << "pass " << pass;
        EXPECT_EQ(reporting.GetSmoothedConnectionHealth(), p.smoothed) << "pass " << pass;
        ++pass;
    }
    // The last pass left the smoothed value at 3, so reading 4 here can only come from the emptied
    // window.
    reporting.ResetConnectionHealth();
    EXPECT_EQ(reporting.GetSmoothedConnectionHealth(), 4);
}

// A report counts as confirmation only if it does not predate the request: asked at 300 ms and
// reported at 200 ms stays unconfirmed and is not called out of sync either. Being out of sync
// shows at once, whereas the log message waits until more than 1000 ms have passed since the
// request.
TEST(ReportingBase, PauseRequestsAndServerReports)
{
    // Times are milliseconds after the clock's start value of 50000. The value -1 means that the
    // event does not happen, and it must never reach the clock, where the cast to unsigned would
    // make it a huge offset.
    struct Case {
        const char* name;
        int requestAt; // -1: no request
        bool requested;
        int reportAt;  // -1: no report
        bool serverPaused;
        bool outOfSync, confirmed, logsMismatch;
    };
    const Case cases[] = {
        {"nothing yet", -1, false, -1, false, false, false, false},
        {"a request, no report", 0, true, -1, false, false, false, false},
        {"a report, no request", -1, false, 100, true, true, true, false},
        {"confirmed and in step", 0, true, 200, true, false, true, false},
        {"paused 1500 ms after a request to run", 0, false, 1500, true, true, true, true},
        {"paused 500 ms after a request to run", 0, false, 500, true, true, true, false},
        {"1000 ms is still within the grace", 0, false, 1000, true, true, true, false},
        {"1001 ms is not", 0, false, 1001, true, true, true, true},
        {"a report older than the request", 300, true, 200, true, false, false, false},
    };
    for (const Case& c : cases) {
        kxtest::FakeClock clock(50000);
        CKXReportingBase reporting(nullptr);
        reporting.SetTimeProvider(&clock);
        // The capture has to exist before the first report, since the messages checked below are
        // written during the report calls.
        LogCapture log;
        // Events in time order; a report before the request happens first.
        const bool reportFirst = c.reportAt >= 0 && c.requestAt >= 0 && c.reportAt < c.requestAt;
        auto request = [&] {
            clock.Set(50000 + static_cast<uint32_t>(c.requestAt));
            reporting.ReportClientPauseState(c.requested);
        };
        auto report = [&] {
            clock.Set(50000 + static_cast<uint32_t>(c.reportAt));
            reporting.ReportServerPauseState(c.serverPaused);
        };
        // The calls must follow clock order, because the object sees only the time at the moment
        // of each call. Calling the request first for the 300/200 case would run the clock
        // backwards.
        if (reportFirst) {
            report();
            request();
        } else {
            if (c.requestAt >= 0)
                request();
            if (c.reportAt >= 0)
                report();
        }
        EXPECT_EQ(reporting.IsPauseStateOutOfSync(), c.outOfSync) << c.name;
        EXPECT_EQ(reporting.IsPauseStateConfirmed(), c.confirmed) << c.name;
        EXPECT_EQ(log.Contains("but server is not in sync"), c.logsMismatch) << c.name;
        if (c.logsMismatch) {
            // The message carries the requested state and the age of the request at the time of
            // the report. A request to run at 0 and a report at 1500 give "Client requested pause
            // state false 1500ms ago, but server is not in sync".
            const std::string expected = std::string("Client requested pause state ") +
                                         (c.requested ? "true " : "false ") + std::to_string(c.reportAt - c.requestAt) +
                                         "ms ago, but server is not in sync";
            EXPECT_TRUE(log.Contains(expected)) << c.name;
        }
        EXPECT_EQ(log.Contains("First server pause state recorded"), c.reportAt >= 0) << c.name;
    }
}

TEST(ReportingBase, OnlyTheFirstServerReportIsNamedFirst)
{
    kxtest::FakeClock clock;
    CKXReportingBase reporting(nullptr);
    reporting.SetTimeProvider(&clock);
    LogCapture log;
    reporting.ReportServerPauseState(true);
    reporting.ReportServerPauseState(false);
    int firsts = 0;
    for (const std::string& line : log.Messages())
        firsts += line.find("First server pause state recorded") != std::string::npos;
    EXPECT_EQ(firsts, 1);
    // Starts as true so that the false read below proves that the getter wrote the second report's
    // state, not the first one's.
    bool paused = true;
    EXPECT_TRUE(reporting.GetServerPauseState(paused));
    EXPECT_FALSE(paused);
}

TEST(ReportingBase, AcknowledgementsByFrame)
{
    CKXReportingBase reporting(nullptr);
    LogCapture log;
    reporting.ReportReceivedInputIndexes(10, {1, 2});
    reporting.ReportReceivedInputIndexes(11, {3});
    reporting.ReportReceivedInputIndexes(12, {4, 5});
    // A second acknowledgement for a frame is logged but still merged: {1, 2} and {2, 7} become
    // {1, 2, 7}.
    reporting.ReportReceivedInputIndexes(10, {2, 7});
    EXPECT_TRUE(log.Contains("Duplicate acknowledgement for frame 10"));

    // The 99 is there to show that reading replaces the caller's set instead of adding to it. For
    // a frame that has been deleted the set comes back empty.
    std::set<uint16_t> shown = {99};
    reporting.ReadInputIndexes(10, shown);
    EXPECT_EQ(shown, (std::set<uint16_t>{1, 2, 7}));

    // Deletion takes the named frame and the ones before it, so frames 10 and 11 go and only 12 is
    // left.
    reporting.ClearDataForFrameIndex(11);
    EXPECT_TRUE(log.Contains("Deleted info for frames up to 11"));
    EXPECT_EQ(reporting.GetAcknowledgedFrameCount(), 1u);
    reporting.ReadInputIndexes(10, shown);
    EXPECT_TRUE(shown.empty());
    reporting.ReadInputIndexes(12, shown);
    EXPECT_EQ(shown, (std::set<uint16_t>{4, 5}));

    // The frame must be in the list for anything to be deleted. Frame 12 lies before 13, yet it
    // survives because 13 was never acknowledged.
    reporting.ClearDataForFrameIndex(13);
    EXPECT_TRUE(log.Contains("Trying to delete info for frame 13 that is not in list"));
    EXPECT_EQ(reporting.GetAcknowledgedFrameCount(), 1u);
}

TEST(ReportingBase, SentInputIndexesAreClearedUpToTheOneShown)
{
    CKXReportingBase reporting(nullptr);
    LogCapture log;
    for (uint16_t index : {3, 4, 5, 9})
        reporting.ReportSentInputIndex(index);
    // Removes 3, 4 and 5 and leaves 9. As with frames, an index that was never sent, such as 6, is
    // logged and removes nothing.
    reporting.ClearDataForInputIndex(5);
    EXPECT_EQ(reporting.GetSentInputIndexCount(), 1u);
    reporting.ClearDataForInputIndex(6);
    EXPECT_TRUE(log.Contains("Trying to delete info for input index 6 that is not in list"));
    EXPECT_EQ(reporting.GetSentInputIndexCount(), 1u);
    reporting.ClearDataForInputIndex(9);
    EXPECT_EQ(reporting.GetSentInputIndexCount(), 0u);
}

TEST(ReportingBase, GameEventsComeOutInTheOrderTheyWentIn)
{
    CKXReportingBase reporting(nullptr);
    LogCapture log;
    int player = -1;
    std::string text;
    // An empty queue is reported by the return value, so a caller can poll without knowing whether
    // an event is waiting.
    EXPECT_FALSE(reporting.RetrieveEvent(player, text));
    reporting.ReportGameEvent(0, R"({"event":"CHA"})");
    reporting.ReportGameEvent(2, R"({"event":"TIM"})");
    EXPECT_TRUE(log.Contains(R"(CKXReportingBase::ReportGameEvent(): In-game event for local player 2: {"event":"TIM"})"));
    ASSERT_TRUE(reporting.RetrieveEvent(player, text));
    EXPECT_EQ(player, 0);
    EXPECT_EQ(text, R"({"event":"CHA"})");
    ASSERT_TRUE(reporting.RetrieveEvent(player, text));
    EXPECT_EQ(player, 2);
    EXPECT_FALSE(reporting.RetrieveEvent(player, text));
}

// The text is the running number and the player is that number modulo 4, so a lost, repeated or
// reordered event, or a text paired with another event's player, shows up at the first mismatch.
TEST(ReportingBase, EventsPushedOnOneThreadArePoppedWholeOnAnother)
{
    CKXReportingBase reporting(nullptr);
    constexpr int kEvents = 2000;
    std::thread engine([&] {
        for (int i = 0; i < kEvents; ++i)
            reporting.ReportGameEvent(i % 4, std::to_string(i));
    });
    int next = 0;
    // Empty polls count as spins too. If an event were lost, the loop would end at the limit
    // instead of hanging, and the final count would show the shortfall.
    for (int spins = 0; next < kEvents && spins < 10'000'000; ++spins) {
        int player = -1;
        std::string text;
        if (!reporting.RetrieveEvent(player, text))
            continue;
        ASSERT_EQ(text, std::to_string(next));
        ASSERT_EQ(player, next % 4);
        ++next;
    }
    engine.join();
    EXPECT_EQ(next, kEvents);
}

TEST(ReportingBase, FrameTimingIsKept)
{
    CKXReportingBase reporting(nullptr);
    reporting.ReportFrameTiming(1, 2, 3);
    uint32_t a = 0, b = 0, c = 0;
    reporting.GetFrameTiming(a, b, c);
    // The weights 1, 10 and 100 give each value its own decimal digit, so 321 results only if none
    // of the three values is swapped: 1 + 20 + 300.
    EXPECT_EQ(a + b * 10 + c * 100, 321u);
}

} // namespace
