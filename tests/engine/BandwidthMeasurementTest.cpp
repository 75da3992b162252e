/*
 * Drives a bandwidth meter with a hand-set clock and checks the rate it reports. AddBytes does the
 * work: once at least 1000 ms have passed it closes the running period, and the getter returns the
 * rate of the last closed one. The remaining tests cover copying and use from several threads.
 */
#include "engine/BandwidthMeasurement.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Step {
    // Offsets must not decrease within a case, since each one is measured from the same origin.
    uint32_t atMs; // since the meter was made
    int bytes;
    int64_t rateAfter;
};

struct MeterCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(BandwidthMeasurement, RateOfTheLastWholePeriod)
{
    // The closing call's own bytes are left out of the rate: 1000 + 2000 bytes over 1500 ms give
    // 3000 * 1000 / 1500 = 2000, and the 10 bytes added at 1500 ms belong to the next period.
    const MeterCase cases[] = {
        {"3000 bytes over 1500 ms is 2000 per second", {{0, 1000, 0}, {700, 2000, 0}, {1500, 10, 2000}}},
        {"a period closes only after 1000 ms", {{0, 500, 0}, {999, 500, 0}, {1000, 0, 1000}}},
        // 3 MB times 1000 does not fit in 32 bits.
        {"3 MB per period", {{0, 3000000, 0}, {1000, 3000000, 3000000}, {2000, 0, 3000000}}},
        {"20 MB per period", {{0, 20000000, 0}, {1000, 0, 20000000}}},
        {"the rate is truncated", {{0, 1000, 0}, {1001, 0, 999}}},
        {"bytes after a long silence close a period of nothing", {{0, 4000, 0}, {1000, 0, 4000}, {60000, 0, 0}}},
        {"bytes added at the close count towards the next period", {{0, 100, 0}, {1000, 900, 100}, {2000, 0, 900}}},
    };
    for (const auto& c : cases) {
        // The start lies 4096 ms below the wrap, so the step at 60000 ms crosses it.
        kxtest::FakeClock clock(0xFFFFF000u); // the periods span the clock's wrap
        const uint32_t origin = clock.GetTime();
        CBandwidthMeasurement meter(&clock);
        for (const auto& s : c.steps) {
            clock.Set(origin + s.atMs);
            meter.AddBytes(s.bytes);
            EXPECT_EQ(meter.GetBandwidthBytesPerSecond(), s.rateAfter) << c.name << " at " << s.atMs << " ms";
        }
    }
}

TEST(BandwidthMeasurement, SilentMeterIsNotRecomputedByReading)
{
    kxtest::FakeClock clock(5000);
    CBandwidthMeasurement meter(&clock);
    meter.AddBytes(8000);
    clock.Advance(2000);
    meter.AddBytes(0);
    EXPECT_EQ(meter.GetBandwidthBytesPerSecond(), 4000);
    // Only AddBytes closes a period, so 30 silent seconds leave the old 8000 * 1000 / 2000 = 4000
    // standing.
    clock.Advance(30000);
    EXPECT_EQ(meter.GetBandwidthBytesPerSecond(), 4000);
}

TEST(BandwidthMeasurement, CopyTakesTheCountsButNotTheLocks)
{
    kxtest::FakeClock clock(0);
    CBandwidthMeasurement meter(&clock);
    meter.AddBytes(5000);
    clock.Set(1000);
    meter.AddBytes(1500);
    CBandwidthMeasurement copy(meter);
    EXPECT_EQ(copy.GetBandwidthBytesPerSecond(), 5000);
    // The copy also took the 1500 bytes pending since 1000 ms and closes that period by itself;
    // the source keeps reporting 5000.
    clock.Set(2000);
    copy.AddBytes(0);
    EXPECT_EQ(copy.GetBandwidthBytesPerSecond(), 1500);
    EXPECT_EQ(meter.GetBandwidthBytesPerSecond(), 5000);

    CBandwidthMeasurement assigned(&clock);
    assigned = meter;
    CBandwidthMeasurement& same = assigned;
    assigned = same;
    // This closes the source's period at 1500 bytes per second, which must not show in the
    // assigned meter.
    meter.AddBytes(0);
    EXPECT_EQ(assigned.GetBandwidthBytesPerSecond(), 5000);
}

TEST(BandwidthMeasurement, BytesFromManyThreadsAreAllCounted)
{
    kxtest::FakeClock clock(100);
    CBandwidthMeasurement meter(&clock);
    constexpr int kThreads = 4;
    constexpr int kAdds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i) {
                meter.AddBytes(3);
                if (i % 1000 == 0)
                    (void)meter.GetBandwidthBytesPerSecond();
            }
        });
    for (auto& t : threads)
        t.join();
    // The clock stood still while the threads ran, so no period could close early and all 4 *
    // 20000 * 3 = 240000 bytes fall into this one second.
    clock.Advance(1000);
    meter.AddBytes(0);
    EXPECT_EQ(meter.GetBandwidthBytesPerSecond(), int64_t{kThreads} * kAdds * 3);
}

} // namespace
