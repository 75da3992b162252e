/*
 * Checks the time helpers: deadline arithmetic, the 32-bit millisecond scale, the replaceable time
 * provider, the performance timer and sleeping. The arithmetic tests pass the clock reading in and
 * are exact, while those that read the real clock allow some milliseconds of tolerance. Times are
 * compared by unsigned subtraction, which stays right when the scale wraps.
 */
#include "osa/OSATime.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/time.h>

namespace {

// One wait in milliseconds, the clock reading it starts from, and the absolute deadline expected.
struct DeadlineCase {
    const char* name;
    uint32_t ms;
    time_t nowSeconds;
    long nowMicros;
    time_t wantSeconds;
    long wantNanos;
};

TEST(Clock, DeadlineCarriesWholeSeconds)
{
    // First row: 900000 us plus 999 ms is 1899000000 ns, so one second carries over; 5 + 1 + 1
    // gives 7 s and 899000000 ns remain.
    const DeadlineCase cases[] = {
        {"carry of one second", 1999, 5, 900000, 7, 899000000},
        {"no carry", 250, 10, 100000, 10, 350000000},
        {"exactly one second of nanos", 500, 0, 500000, 1, 0},
        {"zero wait", 0, 42, 999999, 42, 999999000},
        {"long wait", 0xFFFFFFFEu, 1, 0, 1 + 4294967, 294000000},
    };
    for (const auto& c : cases) {
        timespec ts{};
        osa_linux_calculate_timespec_timeout_from(c.ms, c.nowSeconds, c.nowMicros, &ts);
        EXPECT_EQ(ts.tv_sec, c.wantSeconds) << c.name;
        EXPECT_EQ(ts.tv_nsec, c.wantNanos) << c.name;
        EXPECT_LT(ts.tv_nsec, 1000000000L) << c.name;
    }
}

TEST(Clock, RtpTimeAndWrap)
{
    EXPECT_EQ(toAccurateOsaMillisecs(1, 999999), 1999u);
    // The 32-bit scale wraps; differences taken unsigned stay right across it.
    const uint32_t before = toAccurateOsaMillisecs(4294967, 200000); // 4294967200 ms
    // 4294967400 less 2^32 is 104, below the earlier reading, yet 104 - 4294967200 taken unsigned
    // is 200.
    const uint32_t after = toAccurateOsaMillisecs(4294967, 400000);  // wrapped past 2^32
    EXPECT_LT(after, before);
    EXPECT_EQ(static_cast<uint32_t>(after - before), 200u);
}

TEST(Clock, FollowsWallClock)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Widened to 64 bits before multiplying, then cut to the 32 bits the timers return.
    const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
    const uint32_t read = OSA_ReadMillisecondTimer();
    EXPECT_LE(static_cast<uint32_t>(read - expected), 50u);
    EXPECT_LE(static_cast<uint32_t>(OSA_ReadAccurateMillisecondTimer() - read), 50u);
}

// A clock the test sets by hand; it starts 16 ms before the wrap and records the last announced
// wait.
class FakeClock : public OSATimeProvider {
public:
    uint32_t GetTime() override { return now; }
    void AboutToWait(uint32_t ms) override { lastWait = ms; }
    uint32_t now = 0xFFFFFFF0u;
    uint32_t lastWait = 0;
};

TEST(Clock, OverridableProviderForwardsAndResets)
{
    OSAOverridableTimeProvider provider;
    EXPECT_FALSE(provider.IsOverridden());
    // Adding 50 maps a difference of -50..50 to 0..100, so one unsigned comparison covers both
    // directions.
    EXPECT_LE(static_cast<uint32_t>(provider.GetTime() - OSA_ReadAccurateMillisecondTimer() + 50), 100u);

    FakeClock fake;
    provider.Override(&fake);
    EXPECT_TRUE(provider.IsOverridden());
    EXPECT_EQ(provider.GetTime(), 0xFFFFFFF0u);
    provider.AboutToWait(100);
    EXPECT_EQ(fake.lastWait, 100u);
    fake.now += 0x20; // wraps
    EXPECT_EQ(provider.GetTime(), 0x10u);

    provider.Override(nullptr);
    EXPECT_FALSE(provider.IsOverridden());
    EXPECT_LE(static_cast<uint32_t>(provider.GetTime() - OSA_ReadAccurateMillisecondTimer() + 50), 100u);
}

TEST(Clock, CopiedProviderNeverReadsTheOriginalsClock)
{
    FakeClock fake;
    OSAOverridableTimeProvider overridden;
    overridden.Override(&fake);
    // Copying an overridden provider carries the override along, so both read the fake clock.
    OSAOverridableTimeProvider copy(overridden);
    EXPECT_TRUE(copy.IsOverridden());
    EXPECT_EQ(copy.GetTime(), 0xFFFFFFF0u);

    auto plain = std::make_unique<OSAOverridableTimeProvider>();
    OSAOverridableTimeProvider fromPlain(*plain);
    OSAOverridableTimeProvider assigned;
    assigned.Override(&fake);
    // Assigning from a plain provider also removes the override set just above.
    assigned = *plain;
    plain.reset(); // the copies must not point at its clock
    EXPECT_FALSE(fromPlain.IsOverridden());
    EXPECT_FALSE(assigned.IsOverridden());
    EXPECT_LE(static_cast<uint32_t>(fromPlain.GetTime() - OSA_ReadAccurateMillisecondTimer() + 50), 100u);
    EXPECT_LE(static_cast<uint32_t>(assigned.GetTime() - OSA_ReadAccurateMillisecondTimer() + 50), 100u);
}

TEST(Clock, PerformanceTimerReportsZero)
{
    CPerformanceTimer timer;
    timer.Start();
    osa_sleep(2);
    timer.Stop();
    // Zero is expected even though 2 ms were slept between Start and Stop.
    EXPECT_EQ(timer.GetTotalTimeMS(), 0.0);
    EXPECT_EQ(timer.GetMaxTimeMS(), 0.0);
}

TEST(Clock, SleepWaitsAtLeastItsTime)
{
    const uint32_t start = OSA_ReadAccurateMillisecondTimer();
    osa_sleep(20);
    EXPECT_GE(static_cast<uint32_t>(OSA_ReadAccurateMillisecondTimer() - start), 19u);
}

} // namespace
