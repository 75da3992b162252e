// Wall-clock time as whole seconds and microseconds: the layer's own time, used for the
// RTCP schedule and the NTP field of sender reports.
#pragma once

#include <cstdint>

namespace kxrtp {

struct RTPTime {
    uint32_t seconds = 0;
    uint32_t microseconds = 0; // 0 .. 999999

    static RTPTime CurrentTime();
    static RTPTime FromDouble(double secondsValue);
    double ToDouble() const { return seconds + microseconds / 1e6; }
    // The 64-bit NTP form (seconds since 1900 and a binary fraction) of RFC 3550 sender reports.
    uint64_t ToNTP() const;

    RTPTime& operator+=(const RTPTime& other);
    // Saturates at zero: a later time taken from an earlier one is no time at all.
    RTPTime& operator-=(const RTPTime& other);
};

RTPTime operator+(RTPTime a, const RTPTime& b);
RTPTime operator-(RTPTime a, const RTPTime& b);
bool operator<(const RTPTime& a, const RTPTime& b);
bool operator<=(const RTPTime& a, const RTPTime& b);
bool operator==(const RTPTime& a, const RTPTime& b);

} // namespace kxrtp

// The layer's time on the client's 32-bit millisecond scale (osa/OSATime.h).
uint32_t toAccurateOsaMillisecs(const kxrtp::RTPTime& time);
