/*
 * Arithmetic on 16-bit frame numbers that wrap from 65535 to 1.
 */
#include "engine/FrameNumbers.h"

int GetFrameDifference(uint16_t from, uint16_t to)
{
    if (to >= from)
        return to - from;
    // From 65534 to 2 gives 2 + 65535 - 65534 = 3, for frames 65535, 1 and 2.
    return static_cast<int>(to) + 65535 - static_cast<int>(from);
}

bool FrameNumberProbablyWrapped(uint16_t older, uint16_t newer)
{
    return older >= 20000 && static_cast<int>(newer) < static_cast<int>(older) - 20000;
}
