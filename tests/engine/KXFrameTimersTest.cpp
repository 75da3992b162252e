/*
 * Converts between 16-bit frame stamps, which wrap every 65536 ms, and a running millisecond
 * clock. The receive timer anchors the first stamp to the clock and places later ones by their
 * distance from it; the two generating timers produce stamps from a frame period or a block
 * length. Each timer is given a fake clock before its first stamp, so time moves only when a test
 * advances it.
 */
#include "engine/KXFrameTimers.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CKXFrameRcvTimer, CarriesStampsAcrossTheWrap)
{
    // Differences are taken modulo 65536 and read as signed. From 0xFFF0 to 0x0010 is +32. In the
    // late case 0xF800 lies 0x3800 before 0x3000, so the result goes back from 0x4000 to 0x0800
    // instead of jumping almost a full wrap ahead.
    const struct {
        const char* name;
        std::vector<uint16_t> stamps;
        std::vector<int64_t> wantFromFirst; // each result minus the first result
    } cases[] = {
        {"Steady", {100, 116, 132}, {0, 16, 32}},
        {"RepeatGivesTheSameResult", {100, 116, 116}, {0, 16, 16}},
        {"AcrossTheWrap", {0xFFF0, 0x0010}, {0, 32}},
        {"AcrossTheWrapAndOn", {0x7FF0, 0xBFF0, 0xFFF0, 0x0010, 0x4010, 0x8010}, {0, 0x4000, 0x8000, 0x8020, 0xC020, 0x10020}},
        // A late stamp from before the wrap after the base has moved on.
        {"LateStampAfterTheWrap", {0xF000, 0x1000, 0x3000, 0xF800}, {0, 0x2000, 0x4000, 0x0800}},
    };
    for (const auto& c : cases) {
        // Never advanced in this test: the first result must equal 500000, and the differences
        // after it can only come from the stamps.
        kxtest::FakeClock clock(500000);
        CKXFrameRcvTimer timer;
        timer.SetTimeProvider(&clock);
        std::vector<int64_t> got;
        uint32_t first = 0;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            const uint32_t result = timer.CalculateFrameTimestamp(c.stamps[i]);
            if (i == 0) {
                first = result;
                EXPECT_EQ(result, 500000u) << c.name;
            }
            // Signed, so that a result earlier than the first would show as a small negative
            // number, not one near 4 billion.
            got.push_back(static_cast<int64_t>(static_cast<int32_t>(result - first)));
        }
        EXPECT_EQ(got, c.wantFromFirst) << c.name;
    }
}

TEST(CKXFrameGenTimerVideo, StampsAdvanceByThePeriodAndResyncWhenTheyDrift)
{
    kxtest::FakeClock clock(1000);
    CKXFrameGenTimerVideo timer;
    timer.SetTimeProvider(&clock);
    EXPECT_FLOAT_EQ(timer.SetFrameRate(60, 1), 1000.0f / 60.0f);
    EXPECT_EQ(timer.CalculateFrameTimestamp(), 0);
    // Frames made on time: 16.67 ms apart, the fraction carried.
    std::vector<uint16_t> got;
    for (int i = 1; i <= 3; ++i) {
        // Elapsed times are 16, 33 and 49 ms, close to multiples of the 16.67 ms period, so no
        // resync is needed.
        clock.Advance(i == 2 ? 17 : 16);
        got.push_back(timer.CalculateFrameTimestamp());
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{16, 33, 49}));
    // A stall of 100 ms: the stamp jumps to the real elapsed time.
    clock.Advance(100);
    // 49 + 100 = 149; one more period would have given only about 66.
    EXPECT_EQ(timer.CalculateFrameTimestamp(), 149);
    // A rate of 0 gives a period of 0 instead of a division by zero, and stamps then follow the
    // clock: 149 + 5 = 154.
    EXPECT_FLOAT_EQ(timer.SetFrameRate(0, 1), 0.0f);
    clock.Advance(5);
    EXPECT_EQ(timer.CalculateFrameTimestamp(), 154);
}

TEST(CKXFrameGenTimerAudio, StampsAdvanceByTheBlockDuration)
{
    kxtest::FakeClock clock(1000);
    CKXFrameGenTimerAudio timer;
    timer.SetTimeProvider(&clock);
    EXPECT_FLOAT_EQ(timer.SetFrequency(48000), 1000.0f / 48000.0f);
    EXPECT_FLOAT_EQ(CKXFrameGenTimerAudio().SetFrequency(0), 0.0f);
    // A block's length counts towards the next stamp, so the first is 0. 256 samples at 48000 Hz
    // last 5.33 ms.
    EXPECT_EQ(timer.CalculateFrameTimestamp(256), 0);
    clock.Advance(5);
    EXPECT_EQ(timer.CalculateFrameTimestamp(256), 5); // 5.33 ms
    clock.Advance(6);
    // The clock stands at 11 here, so the 10 shows that the stamp comes from the summed block
    // lengths, with the fraction cut off for output but kept in the sum.
    EXPECT_EQ(timer.CalculateFrameTimestamp(256), 10); // 10.67 ms
    clock.Advance(5);
    EXPECT_EQ(timer.CalculateFrameTimestamp(256), 16);
}

} // namespace
