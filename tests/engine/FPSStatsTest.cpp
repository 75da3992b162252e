#include "engine/FPSStats.h"
#include "LogCapture.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace {

TEST(FPSStats, SixtyHertzGivesSixtyTwoOrSixtyThreePerBucket)
{
    // The last start puts the buckets across the clock's wrap (never on time 0, which means now).
    for (uint32_t start : {16u, 123456u, 0xFFFFFF05u}) {
        FPSStats fps;
        for (uint32_t t = 0; t <= 3000; t += 16)
            fps.FrameArrived(start + t);
        EXPECT_DOUBLE_EQ(fps.Get(STATS_WINDOW_MIN), 62.0) << start;
        EXPECT_DOUBLE_EQ(fps.Get(STATS_WINDOW_MAX), 63.0) << start;
        EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 62.0) << start;
        EXPECT_DOUBLE_EQ(fps.Get(STATS_MEAN), 62.5) << start;
    }
}

TEST(FPSStats, EmptyBucketsAddZeros)
{
    FPSStats fps;
    for (uint32_t t = 1000; t < 2000; t += 16)
        fps.FrameArrived(t); // 63 frames
    fps.FrameArrived(7000);
    // The first bucket, then one zero for each of the five empty seconds.
    EXPECT_DOUBLE_EQ(fps.Get(STATS_RUNNING_MAX), 63.0);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_WINDOW_MIN), 0.0);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_MEAN), 63.0 / 6);
    // The frame at 7000 opened the current bucket.
    fps.FrameArrived(8000);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 1.0);
}

TEST(FPSStats, LongSilenceDoesNotStall)
{
    FPSStats fps;
    fps.FrameArrived(100);
    fps.FrameArrived(200);
    fps.FrameArrived(0x7FFFFF00u); // about 24 days of nothing
    EXPECT_DOUBLE_EQ(fps.Get(STATS_WINDOW_MAX), 0.0);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_RUNNING_MAX), 2.0);
    fps.FrameArrived(0x7FFFFF00u + 1000);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 1.0);
}

TEST(FPSStats, EarlierTimeIsTakenAsTheBucketStart)
{
    LogCapture log;
    FPSStats fps;
    fps.FrameArrived(5000);
    EXPECT_FALSE(log.Contains("FPSStats supplied sample"));
    fps.FrameArrived(4000);
    EXPECT_TRUE(log.Contains("FPSStats supplied sample with lower time than update time."));
    fps.FrameArrived(6000);
    EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 2.0);
}

TEST(FPSStats, ZeroMeansNowAndResetStartsTheClock)
{
    kxtest::FakeClock clock(20000);
    FPSStats fps;
    fps.SetTimeProvider(&clock);
    fps.Reset();
    clock.Advance(500);
    fps.FrameArrived();
    fps.FrameArrived();
    clock.Advance(500);
    fps.FrameArrived();
    // Reset opened the bucket at 20000; the two frames at 20500 fill it.
    EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 2.0);
    // A second Reset changes nothing once the clock runs.
    fps.Reset(90000);
    clock.Advance(1000);
    fps.FrameArrived();
    EXPECT_DOUBLE_EQ(fps.Get(STATS_LAST), 1.0);
}

TEST(FPSStats, DeviationAndUnknownSelectorsAreRefused)
{
    LogCapture log;
    FPSStats fps;
    fps.FrameArrived(1000);
    fps.FrameArrived(2000);
    EXPECT_EQ(fps.Get(STATS_STDDEV), 0.0);
    EXPECT_EQ(fps.Get(static_cast<STATS_VALUE>(7)), 0.0);
    EXPECT_TRUE(log.Contains("FPSGet: Asked for unsupported stat type: 4"));
    EXPECT_TRUE(log.Contains("FPSGet: Asked for unsupported stat type: 7"));
    EXPECT_FALSE(log.Contains("Calamity"));
}

} // namespace
