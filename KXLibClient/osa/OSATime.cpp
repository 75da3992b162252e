/*
 * Reads the wall clock as 32-bit milliseconds, builds absolute deadlines from it, sleeps, and
 * reads the process's CPU ticks. Both timer functions and the RTP conversion reduce seconds and
 * microseconds in the same way, so their values can be subtracted from one another.
 */
#include "osa/OSATime.h"

#include "log/KXLog.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

static uint32_t millisecondsOf(const timeval& tv)
{
    // The sum is made in 64 bits and then cut to the low 32, which is where the wrap comes from.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                                 static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

uint32_t OSA_ReadMillisecondTimer()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return millisecondsOf(tv);
}

uint32_t OSA_ReadAccurateMillisecondTimer()
{
    return OSA_ReadMillisecondTimer();
}

uint32_t toAccurateOsaMillisecs(uint32_t seconds, uint32_t microseconds)
{
    // Microseconds are rounded down: 3 s and 250999 us give 3250.
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000u + microseconds / 1000u);
}

void osa_linux_calculate_timespec_timeout_from(uint32_t ms, time_t nowSeconds, long nowMicroseconds,
                                               timespec* out)
{
    constexpr long long kNanosPerSecond = 1000000000LL;
    long long seconds = static_cast<long long>(nowSeconds) + ms / 1000u;
    long long nanos = static_cast<long long>(nowMicroseconds) * 1000LL +
                      static_cast<long long>(ms % 1000u) * 1000000LL;
    // tv_nsec must stay below one second. With ms = 1500 and nowMicroseconds = 700000, nanos
    // reaches 1200000000, so carry is 1 and 200000000 remains, two seconds after nowSeconds in
    // all.
    if (nanos >= kNanosPerSecond) {
        const long long carry = (nanos - kNanosPerSecond) / kNanosPerSecond + 1;
        seconds += carry;
        nanos -= carry * kNanosPerSecond;
    }
    out->tv_sec = static_cast<time_t>(seconds);
    out->tv_nsec = static_cast<long>(nanos);
}

void osa_linux_calculate_timespec_timeout(uint32_t ms, timespec* out)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    osa_linux_calculate_timespec_timeout_from(ms, tv.tv_sec, tv.tv_usec, out);
}

void osa_sleep(uint32_t ms)
{
    // usleep takes at most a few seconds' worth on some systems; nanosleep has no such limit.
    timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
    // sleeps just the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void osa_platform_time_setup() {}
void osa_platform_time_cleanup() {}

uint32_t OSA_ReadTotalCPUTime()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(getpid()));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[512];
    // One byte is held back for the terminator that the scan below relies on.
    const size_t got = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    if (got == 0)
        return 0;
    line[got] = '\0';
    KXLogLine(LOG_LEVEL_INFO, "Stat line: (%d) '%s'", static_cast<int>(got), line);
    // The command name sits in parentheses and may hold blanks: parse from after its last ')'.
    const char* rest = line;
    for (const char* p = line; *p; ++p)
        if (*p == ')')
            rest = p + 1;
    unsigned long utime = 0, stime = 0;
    long cutime = 0, cstime = 0;
    // The starred fields are skipped and not counted, so 4 means that all four tick counts were
    // read.
    if (std::sscanf(rest, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld", &utime, &stime,
                    &cutime, &cstime) != 4)
        return 0;
    return static_cast<uint32_t>(utime + stime + static_cast<unsigned long>(cutime) +
                                 static_cast<unsigned long>(cstime));
}

CPerformanceTimer::CPerformanceTimer() : m_totals(std::make_unique<Totals>()) {}
CPerformanceTimer::~CPerformanceTimer() = default;
void CPerformanceTimer::Reset()
{
    *m_totals = Totals{};
}
