/*
 * Builds a seconds-and-microseconds pair from the system clock or from floating-point seconds,
 * turns it into NTP and millisecond forms, and does arithmetic on it. The code relies on
 * microseconds staying below one million: FromDouble and the compound operators restore that range
 * with a carry or borrow, and the free + and - reuse them on a by-value copy.
 */
#include "engine/rtp/RTPTime.h"

#include "osa/OSATime.h"

#include <sys/time.h>

#include <cmath>

namespace kxrtp {

namespace {
constexpr uint32_t kMicrosPerSecond = 1000000;
// Seconds from the NTP era (1900) to the Unix epoch (1970).
constexpr uint64_t kNtpEpochOffset = 2208988800ULL;
} // namespace

RTPTime RTPTime::CurrentTime()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return RTPTime{static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec)};
}

RTPTime RTPTime::FromDouble(double secondsValue)
{
    // Negated so that NaN, for which the comparison is false, also becomes zero.
    if (!(secondsValue > 0.0))
        return RTPTime{};
    if (secondsValue >= 4294967295.0)
        return RTPTime{0xFFFFFFFFu, kMicrosPerSecond - 1};
    const double whole = std::floor(secondsValue);
    uint32_t micros = static_cast<uint32_t>((secondsValue - whole) * kMicrosPerSecond + 0.5);
    uint32_t secs = static_cast<uint32_t>(whole);
    // Rounding can reach a full second: 1.9999996 gives 1000000 microseconds, carried to 2 s and
    // 0. The clamp above keeps this increment from wrapping.
    if (micros >= kMicrosPerSecond) {
        micros -= kMicrosPerSecond;
        ++secs;
    }
    return RTPTime{secs, micros};
}

uint64_t RTPTime::ToNTP() const
{
    // NTP seconds are 32 bits wide and wrap: Unix second 2085978496 becomes 0.
    const uint64_t ntpSeconds = (static_cast<uint64_t>(seconds) + kNtpEpochOffset) & 0xFFFFFFFFULL;
    const uint64_t fraction = (static_cast<uint64_t>(microseconds) << 32) / kMicrosPerSecond;
    return ntpSeconds << 32 | fraction;
}

RTPTime& RTPTime::operator+=(const RTPTime& other)
{
    seconds += other.seconds;
    microseconds += other.microseconds;
    if (microseconds >= kMicrosPerSecond) {
        microseconds -= kMicrosPerSecond;
        ++seconds;
    }
    return *this;
}

RTPTime& RTPTime::operator-=(const RTPTime& other)
{
    if (*this <= other) {
        *this = RTPTime{};
        return *this;
    }
    // Here *this is strictly later, so smaller microseconds imply larger seconds and the borrow
    // cannot wrap.
    if (microseconds < other.microseconds) {
        microseconds += kMicrosPerSecond;
        --seconds;
    }
    seconds -= other.seconds;
    microseconds -= other.microseconds;
    return *this;
}

RTPTime operator+(RTPTime a, const RTPTime& b)
{
    return a += b;
}

RTPTime operator-(RTPTime a, const RTPTime& b)
{
    return a -= b;
}

bool operator<(const RTPTime& a, const RTPTime& b)
{
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.microseconds < b.microseconds);
}

bool operator<=(const RTPTime& a, const RTPTime& b)
{
    return !(b < a);
}

bool operator==(const RTPTime& a, const RTPTime& b)
{
    return a.seconds == b.seconds && a.microseconds == b.microseconds;
}

} // namespace kxrtp

uint32_t toAccurateOsaMillisecs(const kxrtp::RTPTime& time)
{
    return toAccurateOsaMillisecs(time.seconds, time.microseconds);
}
