/*
 * Drives the lag statistics class through its public calls: each test feeds samples through the
 * Add calls and compares the getters for video lag, input lag and burstiness with exact values.
 * The cases run from empty windows through the special treatment of a zero input lag, the sample
 * limit and Reset to an illegal selector, and end with one thread adding while another reads and
 * resets. Each test builds its own object, so no samples carry over from one to the next.
 */
#include "LogCapture.h"
#include "engine/KXLagWindows.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LagWindows, EmptyWindowsReadZero)
{
    const CKXLagWindows windows;
    for (STATS_VALUE which : {STATS_RUNNING_MIN, STATS_RUNNING_MAX, STATS_LAST, STATS_MEAN, STATS_WINDOW_MIN,
                              STATS_WINDOW_MAX}) {
        EXPECT_EQ(windows.GetVideoLag(which), 0.0f) << which;
        EXPECT_EQ(windows.GetInputLag(which), 0.0f) << which;
        EXPECT_EQ(windows.GetBurstiness(which), 0.0f) << which;
    }
}

TEST(LagWindows, AZeroInputLagEntersAsThirtySeconds)
{
    CKXLagWindows windows;
    windows.AddInputLag(40);
    windows.AddInputLag(0);
    EXPECT_EQ(windows.GetInputLag(STATS_LAST), 30000.0f);
    EXPECT_EQ(windows.GetInputLag(STATS_WINDOW_MIN), 40.0f);
    EXPECT_EQ(windows.GetInputLag(STATS_WINDOW_MAX), 30000.0f);
    // (40 + 30000) / 2 = 15020: the replacement value weighs in the mean, not only in the last
    // sample and the maximum.
    EXPECT_EQ(windows.GetInputLag(STATS_MEAN), 15020.0f);
    // A video lag of 0 is a sample like any other.
    windows.AddVideoLag(0);
    EXPECT_EQ(windows.GetVideoLag(STATS_WINDOW_MAX), 0.0f);
    EXPECT_EQ(windows.GetVideoLagCount(), 1u);
}

TEST(LagWindows, HoldTheLast720SamplesAndEmptyOnReset)
{
    CKXLagWindows windows;
    for (uint32_t i = 1; i <= 800; ++i) {
        windows.AddVideoLag(i);
        windows.AddBurstiness(static_cast<int>(i % 7));
    }
    EXPECT_EQ(windows.GetVideoLagCount(), CKXLagWindows::kSamples);
    // Of the 800 samples the window keeps the last 720, 81 to 800, whose mean is (81 + 800) / 2 =
    // 440.5. The running minimum still knows the 1 that has left the window.
    EXPECT_EQ(windows.GetVideoLag(STATS_WINDOW_MIN), 81.0f);
    EXPECT_EQ(windows.GetVideoLag(STATS_RUNNING_MIN), 1.0f);
    EXPECT_EQ(windows.GetVideoLag(STATS_MEAN), 440.5f);

    windows.Reset();
    EXPECT_EQ(windows.GetVideoLagCount(), 0u);
    EXPECT_EQ(windows.GetBurstinessCount(), 0u);
    EXPECT_EQ(windows.GetVideoLag(STATS_RUNNING_MIN), 0.0f);
    EXPECT_EQ(windows.GetVideoLag(STATS_RUNNING_MAX), 0.0f);
    windows.AddVideoLag(7);
    EXPECT_EQ(windows.GetVideoLag(STATS_RUNNING_MIN), 7.0f) << "the running minimum starts afresh";
}

TEST(LagWindows, AnIllegalSelectorIsLoggedAndReadsZero)
{
    CKXLagWindows windows;
    windows.AddBurstiness(5);
    LogCapture log;
    EXPECT_EQ(windows.GetBurstiness(static_cast<STATS_VALUE>(7)), 0.0f);
    EXPECT_TRUE(log.Contains("Calamity! Illegal STATS_VALUE 7"));
}

// The main thread adds at each buffer swap while the engine thread reads and empties.
TEST(LagWindows, WritersAndReadersOnOtherThreads)
{
    CKXLagWindows windows;
    std::thread writer([&] {
        for (uint32_t i = 0; i < 5000; ++i) {
            windows.AddVideoLag(i % 50);
            windows.AddInputLag(i % 90);
            windows.AddBurstiness(static_cast<int>(i % 9));
        }
    });
    float seen = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        seen = std::max(seen, windows.GetVideoLag(STATS_WINDOW_MAX));
        if (i % 100 == 0)
            windows.Reset();
    }
    writer.join();
    // The writer adds i % 50, so 49 is the largest lag a read may return; a read just after Reset
    // gives 0 and passes too.
    EXPECT_LE(seen, 49.0f);
    EXPECT_LE(windows.GetVideoLagCount(), CKXLagWindows::kSamples);
}

} // namespace
