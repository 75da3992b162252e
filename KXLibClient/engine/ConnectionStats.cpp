/*
 * Turns raw connection measurements into small penalty scores and sums them into one health
 * figure. Scoring happens once, in the constructor, and only the scores are kept, so the getters,
 * GetHealth and the comparison work on them and never on the measurements.
 */
#include "engine/ConnectionStats.h"

#include "osa/OSAString.h"

namespace {
// The score is minus the number of thresholds the value reaches.
int ScoreAgainst(double value, double good, double fair, double poor)
{
    // The thresholds must ascend, since the first one above the value decides. A value equal to a
    // threshold falls into the worse band, and NaN fails every comparison and gets -3.
    if (value < good)
        return 0;
    if (value < fair)
        return -1;
    if (value < poor)
        return -2;
    return -3;
}
} // namespace

ConnectionStats::ConnectionStats(double roundTripMs, double packetLossPercent, CONNECTION_PROTOCOL protocol,
                                 double burstiness)
    : m_roundTripScore(ScoreRoundTrip(roundTripMs)),
      m_packetLossScore(ScorePacketLoss(packetLossPercent)),
      m_burstinessScore(ScoreBurstiness(burstiness)),
      m_protocolScore(ScoreProtocol(protocol))
{
}

int ConnectionStats::ScoreRoundTrip(double roundTripMs)
{
    return ScoreAgainst(roundTripMs, 50, 100, 150);
}

int ConnectionStats::ScorePacketLoss(double packetLossPercent)
{
    return ScoreAgainst(packetLossPercent, 0.01, 0.1, 1);
}

int ConnectionStats::ScoreBurstiness(double burstiness)
{
    return ScoreAgainst(burstiness, 12, 20, 32);
}

int ConnectionStats::ScoreProtocol(CONNECTION_PROTOCOL protocol)
{
    return protocol == CONNECTION_PROTOCOL_RTP ? 0 : -1;
}

int ConnectionStats::HealthFromScores(int roundTrip, int packetLoss, int burstiness, int protocol)
{
    // 60 ms, 0.05 % loss, burstiness 12 and RTP score -1, -1, -1 and 0, giving health 1. The worst
    // scores sum to 4 - 10 = -6, hence the clamp.
    return vl::clamp(4 + roundTrip + packetLoss + burstiness + protocol, 0, 4);
}

int ConnectionStats::GetHealth() const
{
    return HealthFromScores(m_roundTripScore, m_packetLossScore, m_burstinessScore, m_protocolScore);
}

bool ConnectionStats::operator==(const ConnectionStats& other) const
{
    // Equal means the same bands: round trips of 60 and 90 ms both score -1 and do not differ
    // here.
    return m_roundTripScore == other.m_roundTripScore && m_packetLossScore == other.m_packetLossScore &&
           m_burstinessScore == other.m_burstinessScore && m_protocolScore == other.m_protocolScore;
}
