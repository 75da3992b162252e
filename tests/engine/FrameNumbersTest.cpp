/*
 * Checks the 16-bit frame-number arithmetic on small tables: the forward distance between two
 * numbers, and the guess that a much lower number means a wrap.
 */
#include "engine/FrameNumbers.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameNumbers, DifferenceSkipsFrameZeroAcrossTheWrap)
{
    // Zero is left out of the cycle of 65535 numbers, so 65500 to 20 is 35 + 20 = 55.
    const struct {
        uint16_t from, to;
        int want;
    } cases[] = {
        {65535, 1, 1}, {10, 10, 0}, {10, 5, 65530}, {1, 65535, 65534}, {65500, 20, 55}, {100, 160, 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFrameDifference(c.from, c.to), c.want) << c.from << " -> " << c.to;
}

TEST(FrameNumbers, WrapNeedsAGapOfMoreThan20000)
{
    const struct {
        uint16_t older, newer;
        bool wrapped;
    } cases[] = {
        {20000, 0, false}, {20001, 0, true}, {19999, 1, false}, {65535, 1, true}, {65535, 45535, false},
        {65535, 45534, true}, {30000, 40000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameNumberProbablyWrapped(c.older, c.newer), c.wrapped) << c.older << " -> " << c.newer;
}

} // namespace
