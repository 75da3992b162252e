/*
 * Subtracts the first counter from the second and, once the gap reaches half the counter's range,
 * shifts the result by half that range.
 */
#include "engine/RollingDiff.h"

int RollingDiff(uint16_t a, uint16_t b)
{
    const int d = static_cast<int>(b) - static_cast<int>(a);
    if (d >= 0x8000)
        return d - 0x8000;
    if (-d >= 0x8000)
        return d + 0x8000;
    return d;
}

int RollingDiff(uint32_t a, uint32_t b)
{
    // All arithmetic in uint32: adding 2^31 to an int would overflow.
    uint32_t d = b - a;
    const int64_t trueDifference = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    // Counters exactly 2^31 apart give 0, since 0x80000000 + 0x80000000 wraps.
    if (trueDifference >= (int64_t{1} << 31) || trueDifference <= -(int64_t{1} << 31))
        d += 0x80000000u;
    return static_cast<int>(d);
}
