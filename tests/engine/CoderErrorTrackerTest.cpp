/*
 * Feeds frame reports to the error tracker and checks the two numbers it would send: the newest
 * frame and a 32-bit history. Bit 0 of the history stands for the newest frame and bit n for the
 * one n frames before it; a set bit means not lost. Frame numbers are 16 bits wide and skip 0 when
 * they wrap.
 */
#include "engine/CoderErrorTracker.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Report {
    uint16_t frame;
    bool valid;
};

struct TrackerCase {
    const char* name;
    // Reported in this order to a fresh tracker; the order matters because late frames are
    // refused.
    std::vector<Report> reports;
    uint32_t wantFrame;
    uint32_t wantHistory;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of raw bytes,
// so it has to stay in the namespace of TrackerCase.
void PrintTo(const TrackerCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoderErrorTrackerCases : public testing::TestWithParam<TrackerCase> {};

TEST_P(CoderErrorTrackerCases, ReportsFrameAndHistory)
{
    const TrackerCase& c = GetParam();
    CoderErrorTracker tracker;
    for (const Report& r : c.reports) {
        if (r.valid)
            tracker.ReportValidFrame(r.frame);
        else
            tracker.ReportCorruptFrame(r.frame);
    }
    uint32_t frame = 0, history = 0;
    tracker.GetErrorReportPacket(frame, history);
    EXPECT_EQ(frame, c.wantFrame);
    EXPECT_EQ(history, c.wantHistory);
}

// A new frame shifts the history by its distance. From 1 to 32 the shift is 31, leaving frame 1 in
// the top bit; at 32 or more only bit 0 remains. The case names become test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoderErrorTrackerCases,
    testing::Values(
        TrackerCase{"NothingReported", {}, 0xFFFFFFFFu, 0xFFFFFFFFu},
        TrackerCase{"FirstFrameValid", {{7, true}}, 7, 0xFFFFFFFFu},
        TrackerCase{"FirstFrameCorrupt", {{7, false}}, 7, 0xFFFFFFFEu},
        // Frame 8 valid, 7 never seen, 6 corrupt, 5 valid, the starting ones above.
        TrackerCase{"SkippedFrameCountsAsLost", {{5, true}, {6, false}, {8, true}}, 8, 0xFFFFFFF9u},
        // An old or repeated frame changes nothing.
        TrackerCase{"OldAndRepeatedFramesRefused", {{10, true}, {9, false}, {10, false}}, 10, 0xFFFFFFFFu},
        TrackerCase{"Distance31KeepsTheOldestBit", {{1, true}, {32, true}}, 32, 0x80000001u},
        TrackerCase{"Distance32ClearsTheHistory", {{1, true}, {33, true}}, 33, 0x00000001u},
        // 100 + 65535 - 50000 frames on: the history is gone.
        TrackerCase{"WrapAcrossTheTop", {{50000, true}, {100, true}}, 100, 0x00000001u},
        // 65535 -> 1 is one frame on, because 0 is never used.
        TrackerCase{"WrapSkipsFrameZero", {{65535, false}, {1, true}}, 1, 0xFFFFFFFDu},
        // 25000 is not more than 20000 below 40000: a late frame, not a wrap.
        TrackerCase{"LateFrameIsNotAWrap", {{40000, true}, {25000, false}}, 40000, 0xFFFFFFFFu},
        TrackerCase{"FrameZeroRefused", {{0, false}, {3, false}, {0, true}}, 3, 0xFFFFFFFEu}),
    [](const testing::TestParamInfo<TrackerCase>& info) { return std::string(info.param.name); });

TEST(CoderErrorTracker, FrameZeroIsLogged)
{
    LogCapture log;
    CoderErrorTracker tracker;
    // A refused frame returns false and leaves the tracker without a current frame, which reads as
    // -1.
    EXPECT_FALSE(tracker.UpdateVector(0));
    EXPECT_TRUE(log.Contains("CoderErrorTracker: Attempt to send error report for illegal frame 0"));
    EXPECT_EQ(tracker.GetCurrentFrame(), -1);
}

} // namespace
