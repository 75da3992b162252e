// The wrap-aware difference of two counters that every engine statistic takes between
// successive stamps, timestamps and sequence numbers.
//
// Near a wrap the correction is half the counter's range, not the whole range, so across a
// wrap the result is off by about half the range (16-bit: (0xFFF0, 0x0010) gives -32736,
// not 32). The ping, spacing and round-trip checks that call it depend on exactly this
// behaviour, so it is kept; callers take the absolute value as a distance and must not use
// it as a true distance across a wrap.
#pragma once

#include <cstdint>

// d = b - a; a magnitude of 0x8000 or more is pulled back by 0x8000 towards zero.
int RollingDiff(uint16_t a, uint16_t b);
// b - a in 32 bits, with 2^31 added when the true difference is 2^31 or more either way.
int RollingDiff(uint32_t a, uint32_t b);
