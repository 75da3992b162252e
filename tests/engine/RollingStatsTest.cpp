/*
 * Checks the arithmetic under the health and timing figures: the signed difference of two counters
 * that can wrap, and statistics over a fixed number of recent samples. Two kinds of figure are
 * kept apart throughout: the running extremes remember samples that have left the window, while
 * mean, deviation and window extremes cover only those still in it. Most tests fill a fresh window
 * through AddSample and read it back through Get with a selector. The expected values fix edge
 * behaviour that callers see, such as the readings of an empty window.
 */
#include "engine/RollingDiff.h"
#include "engine/RollingStats.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Diff16Case {
    const char* name;
    uint16_t a, b;
    int want;
};

// The plain difference b - a is kept while it is smaller than half the range, and from there on it
// is moved towards zero by 0x8000, not by the full 0x10000. So 0x0010 to 0x9010 gives 0x9000 -
// 0x8000 = 0x1000, and a difference of exactly 0x8000 becomes 0 in either direction.
TEST(RollingDiff, SixteenBitHalfRangeCorrection)
{
    const Diff16Case cases[] = {
        {"forward", 10, 20, 10},
        {"backward", 20, 10, -10},
        {"large forward gap pulled back by half the range", 0x0010, 0x9010, 0x1000},
        {"large backward gap pushed up by half the range", 0x9010, 0x0010, -0x1000},
        {"across the wrap is off by half the range", 0xFFF0, 0x0010, 32 - 0x8000},
        {"just below half the range", 0, 0x7FFF, 0x7FFF},
        {"exactly half the range", 0, 0x8000, 0},
        {"exactly half the range backwards", 0x8000, 0, 0},
        {"equal", 0xABCD, 0xABCD, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RollingDiff(c.a, c.b), c.want) << c.name;
}

// The field types matter: the same function name is called with 32-bit arguments here, and these
// decide which half range applies.
struct Diff32Case {
    const char* name;
    uint32_t a, b;
    int want;
};

TEST(RollingDiff, ThirtyTwoBitHalfRangeCorrection)
{
    // The correction is 0x80000000 here. From 0xFFFFFFF0 to 0x10 the plain difference is
    // -0xFFFFFFE0, which becomes -0x7FFFFFE0. The expected value is written as 32 - 0x7FFFFFFF - 1
    // because the literal 0x80000000 would be unsigned and would turn the whole expression
    // unsigned.
    const Diff32Case cases[] = {
        {"forward", 10, 20, 10},
        {"backward", 20, 10, -10},
        {"ping interval", 100000, 105001, 5001},
        {"across the wrap", 0xFFFFFFF0u, 0x10u, 32 - 0x7FFFFFFF - 1},
        {"backwards across the wrap", 0x10u, 0xFFFFFFF0u, 0x7FFFFFE0},
        {"exactly half the range", 0, 0x80000000u, 0},
        {"just below half the range", 0, 0x7FFFFFFFu, 0x7FFFFFFF},
        {"just below half the range backwards", 0x7FFFFFFFu, 0, -0x7FFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RollingDiff(c.a, c.b), c.want) << c.name;
}

// The running fields cover every sample of the case, the others only the last eight at most; count
// stops at eight.
struct WindowCase {
    const char* name;
    std::vector<int> samples;
    double runningMin, runningMax, last, mean, stddev, windowMin, windowMax;
    size_t count;
};

// The deviation divides by the number of samples, not by one less: 7 and 3 have mean 5 and
// deviation 2. For 1..9 the 1 has dropped out, so the mean is 44 / 8 = 5.5 and the variance 284 /
// 8 - 5.5 * 5.5 = 5.25, while the running minimum is still 1.
TEST(RollingStats, StatisticsOfAWindowOfEight)
{
    const WindowCase cases[] = {
        {"1..9 drops the oldest", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 9, 9, 5.5, std::sqrt(5.25), 2, 9, 8},
        {"textbook deviation of 2", {2, 4, 4, 4, 5, 5, 7, 9}, 2, 9, 9, 5, 2, 2, 9, 8},
        {"partly filled", {7, 3}, 3, 7, 3, 5, 2, 3, 7, 2},
        {"one sample", {42}, 42, 42, 42, 42, 0, 42, 42, 1},
        {"wraps twice", {9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1, 3}, 1, 9, 3, 1.25, std::sqrt(0.4375), 1, 3, 8},
    };
    for (const auto& c : cases) {
        RollingStats<int, 8> window;
        for (int s : c.samples)
            window.AddSample(s);
        EXPECT_EQ(window.GetCount(), c.count) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_RUNNING_MIN), c.runningMin) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_RUNNING_MAX), c.runningMax) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_LAST), c.last) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_MEAN), c.mean) << c.name;
        // The deviation goes through a square root, so it gets an absolute tolerance where the
        // other figures are compared as nearly equal doubles.
        EXPECT_NEAR(window.Get(STATS_STDDEV), c.stddev, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_WINDOW_MIN), c.windowMin) << c.name;
        EXPECT_DOUBLE_EQ(window.Get(STATS_WINDOW_MAX), c.windowMax) << c.name;
    }
}

TEST(RollingStats, EmptyWindowReadsItsEmptyValue)
{
    // The constructor argument is what an empty window returns for its mean and both minimums. The
    // maximums, the last value and the deviation read 0 regardless; without an argument everything
    // reads 0.
    RollingStats<int, 10> health(4);
    RollingStats<float, 720> lag;
    const struct {
        STATS_VALUE which;
        double health, lag;
    } cases[] = {
        {STATS_RUNNING_MIN, 4, 0}, {STATS_RUNNING_MAX, 0, 0}, {STATS_LAST, 0, 0},      {STATS_MEAN, 4, 0},
        {STATS_STDDEV, 0, 0},      {STATS_WINDOW_MIN, 4, 0},  {STATS_WINDOW_MAX, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(health.Get(c.which), c.health) << "selector " << c.which;
        EXPECT_DOUBLE_EQ(lag.Get(c.which), c.lag) << "selector " << c.which;
    }
}

TEST(RollingStats, IllegalSelectorIsLoggedAndReadsZero)
{
    LogCapture log;
    RollingStats<int, 8> window;
    // With a 5 in the window, the minimums, maximums, last value and mean would all read 5, so a 0
    // below cannot be mistaken for one of them.
    window.AddSample(5);
    EXPECT_EQ(window.Get(static_cast<STATS_VALUE>(7)), 0.0);
    EXPECT_EQ(window.Get(static_cast<STATS_VALUE>(-1)), 0.0);
    EXPECT_TRUE(log.Contains("Calamity! Illegal STATS_VALUE 7"));
    EXPECT_TRUE(log.Contains("Calamity! Illegal STATS_VALUE -1"));
}

// The count includes the newest sample itself, so it is 3 after three equal samples and drops to
// 1, not 0, when the value changes.
TEST(RollingStats, RepeatCountFollowsTheLastSample)
{
    RollingStats<int, 10> window;
    for (int s : {3, 3, 3})
        window.AddSample(s);
    EXPECT_EQ(window.GetRepeatCount(), 3u);
    window.AddSample(4);
    EXPECT_EQ(window.GetRepeatCount(), 1u);
    EXPECT_EQ(window.GetLast(), 4);
    // The first sample is never a repeat, even when it equals the initial last value of 0.
    RollingStats<int, 10> fresh;
    fresh.AddSample(0);
    EXPECT_EQ(fresh.GetRepeatCount(), 1u);
}

TEST(RollingStats, ResetEmptiesTheWindowAndTheRunningExtremes)
{
    RollingStats<float, 720> window;
    for (float s : {10.f, 50.f, 30.f})
        window.AddSample(s);
    window.Reset();
    EXPECT_EQ(window.GetCount(), 0u);
    EXPECT_EQ(window.Get(STATS_RUNNING_MIN), 0.0);
    EXPECT_EQ(window.Get(STATS_RUNNING_MAX), 0.0);
    // One sample after the reset exposes leftovers: with 10, 50 and 30 still counted, the running
    // extremes would be 10 and 50 and the mean 27.5 instead of 20.
    window.AddSample(20.f);
    EXPECT_EQ(window.Get(STATS_RUNNING_MIN), 20.0);
    EXPECT_EQ(window.Get(STATS_RUNNING_MAX), 20.0);
    EXPECT_EQ(window.Get(STATS_MEAN), 20.0);
    EXPECT_EQ(window.Get(STATS_WINDOW_MIN), 20.0);
}

TEST(RollingStats, DeviationOfAConstantIsZeroNotNaN)
{
    // sumsq/n - mean^2 of identical inexact values can round just below zero: ten samples
    // of 0.7 come out at about -1.7e-16.
    RollingStats<float, 720> floats;
    RollingStats<double, 10> doubles;
    // 2000 samples go through the 720 slots more than twice, so the check also covers a window
    // whose old samples have been replaced many times.
    for (int i = 0; i < 2000; ++i)
        floats.AddSample(0.1f);
    for (int i = 0; i < 10; ++i)
        doubles.AddSample(0.7);
    // A square root of a slightly negative variance would be NaN. The upper bound leaves room for
    // a small rounding remainder instead of demanding exactly zero.
    for (double d : {floats.Get(STATS_STDDEV), doubles.Get(STATS_STDDEV)}) {
        EXPECT_FALSE(std::isnan(d));
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1e-3);
    }
}

TEST(RollingStats, LongRunsKeepExactIntegerSums)
{
    RollingStats<unsigned, 150> spacing;
    RollingStats<int, 8> pings;
    for (int i = 0; i < 100000; ++i) {
        spacing.AddSample(static_cast<unsigned>(i % 97));
        // The square of 1000000 does not fit in 32 bits, so the sum of squares needs a wider type.
        // Eight alternating samples have mean 0 and a deviation of exactly 1000000.
        pings.AddSample(i % 2 ? -1000000 : 1000000);
    }
    // The last 150 of i % 97 for i = 99850..99999.
    double sum = 0;
    for (int i = 99850; i < 100000; ++i)
        sum += i % 97;
    EXPECT_DOUBLE_EQ(spacing.Get(STATS_MEAN), sum / 150);
    EXPECT_DOUBLE_EQ(pings.Get(STATS_MEAN), 0.0);
    EXPECT_DOUBLE_EQ(pings.Get(STATS_STDDEV), 1000000.0);
    EXPECT_DOUBLE_EQ(spacing.Get(STATS_RUNNING_MIN), 0.0);
    EXPECT_DOUBLE_EQ(spacing.Get(STATS_RUNNING_MAX), 96.0);
}

// The two running extremes start differently: the minimum takes the first sample, here -5, while
// the maximum keeps its starting 0 until a larger sample arrives. The window maximum has no such
// floor and reads -5.
TEST(RollingStats, RunningMaximumStartsAtZero)
{
    // Callers feed magnitudes; a window of negative samples keeps a running maximum of 0.
    RollingStats<int, 4> window;
    window.AddSample(-5);
    EXPECT_EQ(window.Get(STATS_RUNNING_MAX), 0.0);
    EXPECT_EQ(window.Get(STATS_WINDOW_MAX), -5.0);
    EXPECT_EQ(window.Get(STATS_RUNNING_MIN), -5.0);
}

} // namespace
