/*
 * Exercises a table of step times keyed by index: recording, clearing, ageing out, measuring lag
 * from step 0, and printing one log line per entry. Entries live in two generations of 1000; when
 * the current one is full, a new index turns it into the previous one and drops the one before. A
 * time of 0 reads the same as a step never recorded. The tests that check log text create a
 * LogCapture ahead of the tracker, then compare the messages it holds. The last test runs the
 * input tracker, whose display step also marks an index as completed.
 */
#include "engine/InputTimingTracker.h"
#include "engine/TimingTracker.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

// One label per step, in step order. logEvents is given no length, so the array needs as many
// names as the trackers here have steps, four. The first label never shows in the expected lines,
// where the start time follows the index directly.
const char* const kNames[] = {"START", "B", "C", "D"};

TEST(TimingTracker, GenerationsOfAThousandIndexes)
{
    TimingTracker tracker("TestTimings", 4);
    for (uint32_t i = 1; i <= 1000; ++i)
        ASSERT_TRUE(tracker.recordEventTimeInternal(i, 0, 10000 + i));
    // Index 1001 finds the current generation full: 1..1000 become the previous one.
    ASSERT_TRUE(tracker.recordEventTimeInternal(1001, 0, 20000));
    // A lookup covers both generations: index 1 was stored as 10000 + 1 and is still found after
    // the switch.
    EXPECT_EQ(tracker.getEventTime(1, 0), 10001u) << "previous generation still readable";
    ASSERT_TRUE(tracker.recordEventTimeInternal(1, 2, 10050));
    EXPECT_EQ(tracker.getEventTime(1, 2), 10050u) << "previous generation still updatable";
    // Step 2 at 10050 less step 0 at 10001.
    EXPECT_EQ(tracker.getLagInternal(1, 2), 49u);

    // Updating index 1 did not add it to the current generation, so 999 more fill it.
    for (uint32_t i = 1002; i <= 2000; ++i)
        ASSERT_TRUE(tracker.recordEventTimeInternal(i, 0, 20000 + i));
    // The second switch: 1001..2000 become the previous generation and 1..1000 are dropped,
    // including index 1 although it was updated late. Age follows insertion, not last use.
    ASSERT_TRUE(tracker.recordEventTimeInternal(2001, 0, 30000));
    EXPECT_EQ(tracker.getEventTime(1, 0), 0u) << "two generations old";
    EXPECT_EQ(tracker.getEventTime(1000, 0), 0u) << "two generations old";
    EXPECT_EQ(tracker.getEventTime(1001, 0), 20000u);
    EXPECT_EQ(tracker.getEventTime(2000, 0), 22000u);
    EXPECT_EQ(tracker.getEventTime(2001, 0), 30000u);
    // 1000 entries for 1001..2000 plus the single entry 2001.
    EXPECT_EQ(tracker.getEntryCount(), 1001u);
}

// Clearing an index that was never seen creates an entry for it, so clears alone can fill and
// switch generations. After 5000 of them 3001..4000 and 4001..5000 remain, 2000 entries in all.
TEST(TimingTracker, ClearingManyIndexesStaysBounded)
{
    TimingTracker tracker("TestTimings", 4);
    for (uint32_t i = 1; i <= 5000; ++i)
        tracker.clearEventTime(i);
    EXPECT_EQ(tracker.getEntryCount(), 2 * TimingTracker::kGenerationSize);
    tracker.recordEventTimeInternal(4999, 1, 77);
    EXPECT_EQ(tracker.getEventTime(4999, 1), 77u);
    // Only the newest two generations survive.
    EXPECT_FALSE(tracker.entryTimeExists(1, 1));
    // Index 2000 was dropped long ago, so this makes a new entry instead of reviving an old one.
    tracker.recordEventTimeInternal(2000, 1, 5);
    EXPECT_EQ(tracker.getEventTime(2000, 1), 5u);
}

TEST(TimingTracker, ClearStartsAnIndexAgain)
{
    TimingTracker tracker("TestTimings", 4);
    tracker.recordEventTimeInternal(7, 0, 100);
    tracker.recordEventTimeInternal(7, 3, 140);
    tracker.clearEventTime(7);
    EXPECT_FALSE(tracker.entryTimeExists(7, 0));
    EXPECT_FALSE(tracker.entryTimeExists(7, 3));
    // With no step left there is no earliest time, which is reported as 0.
    EXPECT_EQ(tracker.getEarliestTime(7), 0u);
}

TEST(TimingTracker, StepsOutsideTheEntryAreRefused)
{
    LogCapture log;
    TimingTracker tracker("TestTimings", 4);
    // Four steps means 0 to 3 are valid, so 4 is the first one past the end. Writes outside the
    // range return false, and reads outside it return 0.
    EXPECT_FALSE(tracker.recordEventTimeInternal(3, 4, 100));
    EXPECT_FALSE(tracker.recordEventTimeInternal(3, -1, 100));
    EXPECT_EQ(tracker.getEventTime(3, 4), 0u);
    EXPECT_EQ(tracker.getEventTime(3, 100), 0u);
    EXPECT_TRUE(log.Contains("Timing TestTimings: step 4 of entry 3 is outside the 4 steps"));
}

struct LagCase {
    const char* name;
    uint32_t start, end;
    uint32_t want;
    bool logged;
};

TEST(TimingTracker, LagFromTheFirstStep)
{
    // Expected lags use 32-bit unsigned arithmetic: 0x10 - 0xFFFFFFF0 is 0x20, or 32, so a wrap
    // gives a normal small lag. 90 - 100 would give a huge value the same way, but is reported as
    // 0 and logged.
    const LagCase cases[] = {
        {"plain", 1000, 1033, 33, false},
        {"same time", 1000, 1000, 0, false},
        {"no start", 0, 1033, 0, false},
        {"no end", 1000, 0, 0, false},
        {"across the clock's wrap", 0xFFFFFFF0u, 0x10u, 32, false},
        {"end before start", 100, 90, 0, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TimingTracker tracker("TestTimings", 4);
        // A 0 in the table leaves the step unrecorded.
        if (c.start)
            tracker.recordEventTimeInternal(7, 0, c.start);
        if (c.end)
            tracker.recordEventTimeInternal(7, 3, c.end);
        EXPECT_EQ(tracker.getLagInternal(7, 3), c.want) << c.name;
        EXPECT_EQ(log.Contains("Timing 7 end time (90) is less than the start time (100). Hope the clock wrapped."),
                  c.logged)
            << c.name;
    }
}

TEST(TimingTracker, LogLineListsEveryStep)
{
    LogCapture log;
    TimingTracker tracker("TestTimings", 4);
    tracker.recordEventTimeInternal(42, 0, 1000);
    tracker.recordEventTimeInternal(42, 1, 1005);
    tracker.recordEventTimeInternal(42, 3, 1012);
    tracker.logEvents(LOG_LEVEL_WARNING, 42, "Title", kNames);
    // An index without an entry still produces a line, while LOG_LEVEL_NONE produces none, hence
    // two messages from three calls.
    tracker.logEvents(LOG_LEVEL_WARNING, 99, "Title", kNames);
    tracker.logEvents(LOG_LEVEL_NONE, 42, "Never", kNames);
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // Each lag is taken from the nearest earlier step that has a time: D shows 1012 - 1005 = 7
    // because C is missing. The total is 1012 - 1000 = 12.
    EXPECT_EQ(messages[0], "Title :       42 : 1000 , B :    5          1005 , C : ----    ---- , D :    7          "
                           "1012 : Total :   12");
    EXPECT_EQ(messages[1], "Title : No items for entry '99'");
}

TEST(TimingTracker, LogLineReportsStepsOutOfOrder)
{
    LogCapture log;
    TimingTracker tracker("TestTimings", 4);
    tracker.recordEventTimeInternal(5, 0, 1000);
    tracker.recordEventTimeInternal(5, 1, 1020);
    tracker.recordEventTimeInternal(5, 2, 1010);
    tracker.logEvents(LOG_LEVEL_WARNING, 5, "Title", kNames);
    EXPECT_TRUE(log.Contains("Frame order confusion. Stage'C' has earlier time (1010) than later stage 'B' (1020)"));
    // C shows 1010 - 1020 = -10, and the total runs to the last recorded step, not the latest
    // time: 1010 - 1000 = 10.
    EXPECT_TRUE(log.Contains("Title :        5 : 1000 , B :   20          1020 , C :  -10          1010 , D : ----"
                             "    ---- : Total :   10"));
}

TEST(InputTimingTracker, DisplayCompletesAnInput)
{
    InputTimingTracker tracker;
    EXPECT_EQ(tracker.getNumSteps(), 6);
    EXPECT_TRUE(tracker.recordEventTime(300, MESSAGE_GENERATED, 5000));
    EXPECT_TRUE(tracker.recordEventTime(300, FRAME_RECEIVED, 5060));
    // Receiving the frame does not complete the input; only the display step moves the completed
    // index from 0 to 300.
    EXPECT_EQ(tracker.getLastCompletedIndex(), 0);
    EXPECT_TRUE(tracker.recordEventTime(300, FRAME_DISPLAYED, 5080));
    EXPECT_EQ(tracker.getLastCompletedIndex(), 300);
    EXPECT_EQ(tracker.getLag(300, FRAME_DISPLAYED), 80u);
    EXPECT_TRUE(tracker.EntryExists(300, FRAME_RECEIVED));
    EXPECT_FALSE(tracker.EntryExists(300, EMULATOR_PICKUP));
    // A server timing item can name more steps than an input has.
    EXPECT_FALSE(tracker.recordEventTime(300, 6, 5090));
    EXPECT_FALSE(tracker.recordEventTime(300, 126, 5090));
}

} // namespace
