/*
 * Tests the scoring of a connection from its round trip, loss, protocol and burstiness. Each input
 * gives a score of zero or less, and the health is 4 plus their sum, never below 0. Equality
 * compares the scores and not the measurements behind them.
 */
#include "engine/ConnectionStats.h"

#include <gtest/gtest.h>

namespace {

struct HealthCase {
    const char* name;
    // Round trip is in milliseconds and loss in percent, so 1 means one packet in a hundred.
    double roundTrip, loss;
    CONNECTION_PROTOCOL protocol;
    double burstiness;
    int roundTripScore, lossScore, protocolScore, burstinessScore, health;
};

TEST(ConnectionStats, ScoresAndHealth)
{
    // A value exactly on a threshold gets the worse score: 49.9 ms scores 0 but 50 ms scores -1.
    // The third band adds up to 4 - 2 - 2 - 2 = -2 and is clamped to 0. Protocols other than RTP
    // cost one point.
    const HealthCase cases[] = {
        {"excellent", 40, 0, CONNECTION_PROTOCOL_RTP, 10, 0, 0, 0, 0, 4},
        {"hopeless", 160, 2, CONNECTION_PROTOCOL_TCP, 40, -3, -3, -1, -3, 0},
        {"below zero is clamped", 120, 0.5, CONNECTION_PROTOCOL_TCP, 25, -2, -2, -1, -2, 0},
        {"thresholds are strict: 50 ms", 50, 0, CONNECTION_PROTOCOL_RTP, 0, -1, 0, 0, 0, 3},
        {"thresholds are strict: 1 % loss", 0, 1, CONNECTION_PROTOCOL_RTP, 0, 0, -3, 0, 0, 1},
        {"just under every threshold", 49.9, 0.0099, CONNECTION_PROTOCOL_RTP, 11.9, 0, 0, 0, 0, 4},
        {"second band", 99, 0.09, CONNECTION_PROTOCOL_RTP, 19, -1, -1, 0, -1, 1},
        {"third band", 149, 0.9, CONNECTION_PROTOCOL_RTP, 31, -2, -2, 0, -2, 0},
        {"burstiness of exactly 12", 0, 0, CONNECTION_PROTOCOL_RTP, 12, 0, 0, 0, -1, 3},
        {"only TCP", 0, 0, CONNECTION_PROTOCOL_TCP, 0, 0, 0, -1, 0, 3},
        {"an unknown protocol is not RTP", 0, 0, static_cast<CONNECTION_PROTOCOL>(7), 0, 0, 0, -1, 0, 3},
    };
    for (const auto& c : cases) {
        const ConnectionStats stats(c.roundTrip, c.loss, c.protocol, c.burstiness);
        EXPECT_EQ(stats.GetRoundTripScore(), c.roundTripScore) << c.name;
        EXPECT_EQ(stats.GetPacketLossScore(), c.lossScore) << c.name;
        EXPECT_EQ(stats.GetProtocolScore(), c.protocolScore) << c.name;
        EXPECT_EQ(stats.GetBurstinessScore(), c.burstinessScore) << c.name;
        EXPECT_EQ(stats.GetHealth(), c.health) << c.name;
    }
}

TEST(ConnectionStats, EqualWhenEveryScoreIs)
{
    // 10 and 45 ms, 0 and 0.001 %, 5 and 11 all fall into the top bands, so the two objects are
    // equal.
    EXPECT_EQ(ConnectionStats(10, 0, CONNECTION_PROTOCOL_RTP, 5), ConnectionStats(45, 0.001, CONNECTION_PROTOCOL_RTP, 11));
    EXPECT_NE(ConnectionStats(10, 0, CONNECTION_PROTOCOL_RTP, 5), ConnectionStats(10, 0, CONNECTION_PROTOCOL_TCP, 5));
    EXPECT_NE(ConnectionStats(10, 0, CONNECTION_PROTOCOL_RTP, 5), ConnectionStats(10, 0, CONNECTION_PROTOCOL_RTP, 12));
}

} // namespace
