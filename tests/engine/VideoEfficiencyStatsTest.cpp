/*
 * Checks a once-per-second ratio of frames displayed to frames decoded, with both counts capped at
 * the display rate. Decoded frames are counted from the frame numbers passed in, displayed ones by
 * a call for each. A sample is closed when time has moved on and the statistics are read, so the
 * tests advance a fake clock and then call Get. The final test feeds the same object from two
 * threads.
 */
#include "engine/VideoEfficiencyStats.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

struct SecondCase {
    const char* name;
    double displayRate;
    uint16_t firstFrame;
    int decoded;   // frames arriving in the second
    int displayed; // frames shown in the second
    double want;
};

TEST(VideoEfficiencyStats, ShareOfDecodedFramesDisplayed)
{
    // With a rate of 60, 90 shown and 120 decoded both become 60, giving 1.0. In the wrap case the
    // numbers run 65501..65535 and then 1..5, which is 35 + 5 = 40 frames; counting 0 as a frame
    // would make it 41 and miss 0.5. A zero divisor, from no frames or no rate, gives 0.
    const SecondCase cases[] = {
        {"half shown", 60, 1, 60, 30, 0.5},
        {"all shown", 60, 1, 60, 60, 1.0},
        {"both capped at the display rate", 60, 1, 120, 90, 1.0},
        {"slow stream fully shown", 60, 1, 30, 30, 1.0},
        {"nothing decoded", 60, 1, 0, 20, 0.0},
        {"frame numbers wrap and skip 0", 60, 65500, 40, 20, 0.5},
        {"no display rate", 0, 1, 60, 60, 0.0},
    };
    for (const auto& c : cases) {
        kxtest::FakeClock clock(5000);
        VideoEfficiencyStats stats(&clock, c.displayRate);
        stats.DecoderFrameArrived(c.firstFrame);
        clock.Advance(1000);
        // Closes the first second, measured from no frame at all; the case is the second one.
        stats.Get(STATS_LAST);
        uint16_t frame = c.firstFrame;
        for (int i = 0; i < c.decoded; ++i) {
            // Follows the numbering the statistics expect, where 65535 is succeeded by 1.
            frame = frame == 65535 ? 1 : static_cast<uint16_t>(frame + 1);
            stats.DecoderFrameArrived(frame);
        }
        for (int i = 0; i < c.displayed; ++i)
            stats.NewFrameDisplayed();
        clock.Advance(1000);
        EXPECT_DOUBLE_EQ(stats.Get(STATS_LAST), c.want) << c.name;
        EXPECT_EQ(stats.GetLastSampleIndex(), 2u) << c.name;
    }
}

TEST(VideoEfficiencyStats, IdleSecondsSampleZero)
{
    kxtest::FakeClock clock(1000);
    VideoEfficiencyStats stats(&clock, 60);
    stats.DecoderFrameArrived(1);
    clock.Advance(3500);
    EXPECT_DOUBLE_EQ(stats.Get(STATS_WINDOW_MIN), 0.0);
    // 3500 ms holds three whole seconds; the remaining 500 ms carry over into the next check.
    EXPECT_EQ(stats.GetLastSampleIndex(), 3u);
    // A very long gap is not walked second by second.
    clock.Advance(0x40000000u);
    EXPECT_DOUBLE_EQ(stats.Get(STATS_WINDOW_MAX), 0.0);
    // The carried 500 ms plus 1073741824 ms make 1073742 more whole seconds, so the index still
    // advances by the full gap.
    EXPECT_EQ(stats.GetLastSampleIndex(), 3u + (500u + 0x40000000u) / 1000u);
}

TEST(VideoEfficiencyStats, WithoutAClockNothingCloses)
{
    VideoEfficiencyStats stats(nullptr, 60);
    EXPECT_EQ(stats.GetTimeProvider(), nullptr);
    stats.DecoderFrameArrived(1);
    stats.DecoderFrameArrived(2);
    stats.NewFrameDisplayed();
    // Without a clock no second ever ends, so the mean has no samples and reads 0.
    EXPECT_EQ(stats.Get(STATS_MEAN), 0.0);
    EXPECT_EQ(stats.GetLastSampleIndex(), 0u);
}

TEST(VideoEfficiencyStats, DisplayRateCanChange)
{
    kxtest::FakeClock clock(0);
    VideoEfficiencyStats stats(&clock, 60);
    EXPECT_EQ(stats.GetDisplayFrameRate(), 60.0);
    stats.SetDisplayFrameRate(30);
    EXPECT_EQ(stats.GetDisplayFrameRate(), 30.0);
    EXPECT_EQ(stats.GetTimeProvider(), &clock);
    stats.DecoderFrameArrived(1);
    clock.Advance(1000);
    stats.Get(STATS_LAST);
    // Frames 2 to 61 are 60 numbers beyond frame 1. At the former rate of 60 the result would be
    // 45 / 60 = 0.75, so 1.0 shows that the new rate is in use.
    for (uint16_t f = 2; f <= 61; ++f)
        stats.DecoderFrameArrived(f);
    for (int i = 0; i < 45; ++i)
        stats.NewFrameDisplayed();
    clock.Advance(1000);
    EXPECT_DOUBLE_EQ(stats.Get(STATS_LAST), 1.0) << "45 shown and 60 decoded are both capped at 30";
}

TEST(VideoEfficiencyStats, FedFromTheEngineAndMainThreads)
{
    kxtest::FakeClock clock(0);
    VideoEfficiencyStats stats(&clock, 60);
    std::thread engine([&] {
        for (uint16_t f = 1; f <= 6000; ++f) {
            stats.DecoderFrameArrived(f);
            // 6000 / 60 = 100 advances, so exactly 100 seconds pass however the threads
            // interleave.
            if (f % 60 == 0)
                clock.Advance(1000);
        }
    });
    std::thread main([&] {
        for (int i = 0; i < 6000; ++i) {
            stats.NewFrameDisplayed();
            if (i % 100 == 0)
                (void)stats.Get(STATS_MEAN);
        }
    });
    engine.join();
    main.join();
    // The share in each second depends on thread timing, so only its being a number is checked.
    // This read also closes the seconds still open after the joins, which the index check below
    // relies on.
    EXPECT_FALSE(std::isnan(stats.Get(STATS_MEAN)));
    EXPECT_EQ(stats.GetLastSampleIndex(), 100u);
}

} // namespace
