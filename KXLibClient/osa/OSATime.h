// Millisecond clocks, deadlines and replaceable time sources.
//
// All timing in the client uses one 32-bit millisecond clock. It wraps about every
// 49.7 days, so times are compared only by unsigned difference and never across
// more than half the range.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

uint32_t OSA_ReadMillisecondTimer();
// Same clock as above on this platform; code that measures intervals calls this one.
uint32_t OSA_ReadAccurateMillisecondTimer();

// Puts an RTP receive time (whole seconds and microseconds) on the scale of the clocks above.
uint32_t toAccurateOsaMillisecs(uint32_t seconds, uint32_t microseconds);

// Absolute deadline now + ms for condition waits.
void osa_linux_calculate_timespec_timeout(uint32_t ms, timespec* out);
// The same arithmetic from a given "now"; the seam that lets the carry be tested.
void osa_linux_calculate_timespec_timeout_from(uint32_t ms, time_t nowSeconds, long nowMicroseconds,
                                               timespec* out);

void osa_sleep(uint32_t ms);
void osa_platform_time_setup();
void osa_platform_time_cleanup();

// CPU time of this process and its waited-for children in clock ticks, from /proc/<pid>/stat;
// 0 when it cannot be read.
uint32_t OSA_ReadTotalCPUTime();

// A millisecond time source that components take so that tests can drive their timing.
class OSATimeProvider {
public:
    virtual ~OSATimeProvider() = default;
    virtual uint32_t GetTime() = 0;
    // Told how long the caller is about to wait; the real clock ignores it. A fake clock
    // may use it to advance time while a worker sleeps.
    virtual void AboutToWait(uint32_t waitMs) = 0;
};

class OSAAccurateTimeProvider : public OSATimeProvider {
public:
    uint32_t GetTime() override { return OSA_ReadAccurateMillisecondTimer(); }
    void AboutToWait(uint32_t) override {}
};

// Forwards to another provider while overridden, to its own accurate clock otherwise.
// The override pointer is not owned.
class OSAOverridableTimeProvider : public OSATimeProvider {
public:
    OSAOverridableTimeProvider() = default;
    // A copy forwards where the original does; one that is not overridden reads its own
    // clock, never the original's.
    OSAOverridableTimeProvider(const OSAOverridableTimeProvider& other)
        : m_current(other.IsOverridden() ? other.m_current : &m_accurate)
    {
    }
    OSAOverridableTimeProvider& operator=(const OSAOverridableTimeProvider& other)
    {
        m_current = other.IsOverridden() ? other.m_current : &m_accurate;
        return *this;
    }
    uint32_t GetTime() override { return m_current->GetTime(); }
    void AboutToWait(uint32_t waitMs) override { m_current->AboutToWait(waitMs); }
    // null returns to the accurate clock.
    void Override(OSATimeProvider* provider) { m_current = provider ? provider : &m_accurate; }
    bool IsOverridden() const { return m_current != &m_accurate; }

private:
    OSAAccurateTimeProvider m_accurate;
    OSATimeProvider* m_current = &m_accurate;
};

// Interval timer whose recording is switched off in the client: texts that report its
// figures show zero.
class CPerformanceTimer {
public:
    CPerformanceTimer();
    ~CPerformanceTimer();
    void Reset();
    void Start() {}
    void Stop() {}
    double GetTotalTimeMS() const { return 0.0; }
    double GetMaxTimeMS() const { return 0.0; }

private:
    struct Totals {
        uint64_t start = 0;
        uint64_t total = 0;
        uint64_t max = 0;
    };
    std::unique_ptr<Totals> m_totals;
};
