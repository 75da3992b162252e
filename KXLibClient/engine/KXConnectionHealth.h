// The engine client's rating of its connection to the game server, from 0 (none) to 4
// (excellent): the mean ping, the packet loss since the last diagnostics report, the
// burstiness of frame delivery and whether media comes by RTP, each scored by
// ConnectionStats and added to 4.
//
// Engine thread only (the idle pass rates the connection); no lock.
#pragma once

#include "engine/KXReportingBase.h"

#include <cstdint>

// What one rating reads.
struct tKXConnectionHealthInputs {
    double averagePingMs = 0.0;
    // Since the last diagnostics report.
    uint32_t packetsLost = 0;
    uint32_t packetsReceived = 0;
    // The mean of the burstiness window.
    double burstiness = 0.0;
    bool rtpReceiving = false;
};

// lost * 100 / (lost + received), in floating point so that the small loss thresholds can
// be told apart; 0 when neither was counted.
double KXPacketLossPercent(uint64_t lost, uint64_t received);

class CKXConnectionHealthRater {
public:
    // Rates the connection. Logs the components and the result at level 4 whenever a score
    // differs from the ones last logged, except for an excellent rating while the
    // connection-quality category is off.
    // engine thread
    tReportingConnectionHealth Rate(const tKXConnectionHealthInputs& inputs);

    // The scores last logged (all 0 before the first line).
    int GetLoggedPingScore() const { return m_pingScore; }
    int GetLoggedLossScore() const { return m_lossScore; }
    int GetLoggedBurstinessScore() const { return m_burstinessScore; }
    int GetLoggedConnectionScore() const { return m_connectionScore; }

private:
    int32_t m_pingScore = 0;
    int32_t m_lossScore = 0;
    int32_t m_burstinessScore = 0;
    int32_t m_connectionScore = 0;
};
