/*
 * Checks the packet loss percentage and the rater that turns ping, loss, burstiness and transport
 * into a health from 0 to 4. The rater also logs a line when the scores differ from those it last
 * logged, so its steps share one instance and depend on their order. An excellent result is
 * neither logged nor remembered as logged.
 */
#include "LogCapture.h"
#include "engine/KXConnectionHealth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConnectionHealth, LossIsAShareOfEveryPacketCountedInFloatingPoint)
{
    EXPECT_DOUBLE_EQ(KXPacketLossPercent(0, 0), 0.0);
    // The first count is the lost packets and the second the received ones, so the share is 1 / (1
    // + 199). With no packets at all the result is 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(KXPacketLossPercent(1, 199), 0.5);
    EXPECT_DOUBLE_EQ(KXPacketLossPercent(1, 19999), 0.005);
    EXPECT_DOUBLE_EQ(KXPacketLossPercent(5, 0), 100.0);
    // Counts near the top of their range do not overflow the sum.
    EXPECT_DOUBLE_EQ(KXPacketLossPercent(UINT32_MAX, UINT32_MAX), 50.0);
}

// One rater fed in order: whether a check logs depends on the scores logged before it.
struct RatingStep {
    const char* name;
    // In order: average ping, packets lost, packets received, burstiness, and whether the
    // connection is RTP.
    tKXConnectionHealthInputs inputs;
    int health;
    const char* line; // the message logged, or null for none
};

TEST(ConnectionHealth, RatingAndItsLogLines)
{
    // Scores are compared, not raw inputs: ping 130 with 2 of 400 packets lost lands in the same
    // bands as ping 120 with 1 of 200. In the message the loss is rounded to one decimal, so 0.05
    // reads 0.1% although it scores only -1.
    const RatingStep steps[] = {
        {"excellent over RTP: no line while the quality category is off", {40, 0, 100, 10, true}, 4, nullptr},
        {"ping 120, 0.5 % loss, burstiness 25, TCP: 4-2-2-2-1 clamps to 0",
         {120, 1, 199, 25, false},
         0,
         "Connection Quality: avgping 120.000000 (-2) packetloss 0.5% (-2) Connection TCP (-1) Burstiness 25.00 (-2) "
         "Result 0"},
        {"the same scores again log nothing", {130, 2, 398, 30, false}, 0, nullptr},
        {"ping of exactly 50 scores -1; no packets since the report is no loss",
         {50, 0, 0, 0, true},
         3,
         "Connection Quality: avgping 50.000000 (-1) packetloss 0.0% (0) Connection RTP (0) Burstiness 0.00 (0) Result 3"},
        {"loss of exactly 1 % scores -3",
         {40, 1, 99, 0, true},
         1,
         "Connection Quality: avgping 40.000000 (0) packetloss 1.0% (-3) Connection RTP (0) Burstiness 0.00 (0) Result 1"},
        {"back to excellent: not logged, so the logged scores stay", {40, 0, 100, 10, true}, 4, nullptr},
        {"the scores last logged again: nothing new to say", {45, 1, 99, 11, true}, 1, nullptr},
        {"0.005 % loss is not a loss; 0.05 % scores -1",
         {10, 1, 1999, 12, true},
         2,
         "Connection Quality: avgping 10.000000 (0) packetloss 0.1% (-1) Connection RTP (0) Burstiness 12.00 (-1) Result 2"},
        {"tiny loss stays at 0", {10, 1, 19999, 12, true}, 3,
         "Connection Quality: avgping 10.000000 (0) packetloss 0.0% (0) Connection RTP (0) Burstiness 12.00 (-1) Result 3"},
    };
    CKXConnectionHealthRater rater;
    for (const RatingStep& step : steps) {
        // A new capture for each step keeps earlier lines out of the comparison.
        LogCapture log;
        EXPECT_EQ(rater.Rate(step.inputs), step.health) << step.name;
        std::string logged;
        // Matching lines are joined, so a line logged twice would fail as well.
        for (const std::string& message : log.Messages())
            if (message.find("Connection Quality:") != std::string::npos)
                logged += message;
        EXPECT_EQ(logged, step.line ? step.line : "") << step.name;
    }
}

} // namespace
