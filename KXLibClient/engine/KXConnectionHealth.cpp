/*
 * Turns the measured ping, loss, burstiness and transport into one health value, and logs the
 * parts when they change. Rate works out the loss percentage first, has ConnectionStats score the
 * four inputs, then combines the scores. The stored scores steer the logging and do not influence
 * the returned value.
 */
#include "engine/KXConnectionHealth.h"

#include "engine/ConnectionStats.h"
#include "log/KXLog.h"

double KXPacketLossPercent(uint64_t lost, uint64_t received)
{
    const uint64_t total = lost + received;
    // Keeps the division from running on zero before anything is counted. Otherwise 1 lost and 199
    // received give 100.0 / 200 = 0.5.
    if (total == 0)
        return 0.0;
    return static_cast<double>(lost) * 100.0 / static_cast<double>(total);
}

tReportingConnectionHealth CKXConnectionHealthRater::Rate(const tKXConnectionHealthInputs& inputs)
{
    const double loss = KXPacketLossPercent(inputs.packetsLost, inputs.packetsReceived);
    const CONNECTION_PROTOCOL protocol = inputs.rtpReceiving ? CONNECTION_PROTOCOL_RTP : CONNECTION_PROTOCOL_TCP;
    const int pingScore = ConnectionStats::ScoreRoundTrip(inputs.averagePingMs);
    const int lossScore = ConnectionStats::ScorePacketLoss(loss);
    const int burstinessScore = ConnectionStats::ScoreBurstiness(inputs.burstiness);
    const int connectionScore = ConnectionStats::ScoreProtocol(protocol);
    const int health = ConnectionStats::HealthFromScores(pingScore, lossScore, burstinessScore, connectionScore);

    const bool quiet = health == 4 && LOG_CONNECTION_QUALITY == LOG_LEVEL_NONE;
    const bool changed = pingScore != m_pingScore || lossScore != m_lossScore ||
                         burstinessScore != m_burstinessScore || connectionScore != m_connectionScore;
    if (!quiet && changed) {
        KXLogLine(LOG_LEVEL_IMPORTANT,
                  "Connection Quality: avgping %4f (%d) packetloss %3.1f%% (%d) Connection %s (%d) Burstiness %0.2f "
                  "(%d) Result %d",
                  inputs.averagePingMs, pingScore, loss, lossScore, inputs.rtpReceiving ? "RTP" : "TCP",
                  connectionScore, inputs.burstiness, burstinessScore, health);
        // Stored only together with a logged line. An unlogged rating leaves them alone, so a
        // later return to the last logged scores logs nothing.
        m_pingScore = pingScore;
        m_lossScore = lossScore;
        m_burstinessScore = burstinessScore;
        m_connectionScore = connectionScore;
    }
    return health;
}
