// Scores a connection from its round trip, packet loss, frame burstiness and transport,
// and rates it as a health from 0 (none) to 4 (excellent). The score functions are the
// thresholds every health rating in the engine uses.
#pragma once

enum CONNECTION_PROTOCOL : int {
    CONNECTION_PROTOCOL_TCP = 0,
    CONNECTION_PROTOCOL_RTP = 1,
};

class ConnectionStats {
public:
    ConnectionStats(double roundTripMs, double packetLossPercent, CONNECTION_PROTOCOL protocol, double burstiness);

    // 4 plus the four scores, clamped to 0..4.
    int GetHealth() const;
    int GetRoundTripScore() const { return m_roundTripScore; }
    int GetPacketLossScore() const { return m_packetLossScore; }
    int GetBurstinessScore() const { return m_burstinessScore; }
    int GetProtocolScore() const { return m_protocolScore; }

    bool operator==(const ConnectionStats& other) const;
    bool operator!=(const ConnectionStats& other) const { return !(*this == other); }

    // Each from 0 (good) down to -3; every comparison is strict.
    static int ScoreRoundTrip(double roundTripMs);
    static int ScorePacketLoss(double packetLossPercent);
    static int ScoreBurstiness(double burstiness);
    // 0 for RTP, -1 otherwise.
    static int ScoreProtocol(CONNECTION_PROTOCOL protocol);
    static int HealthFromScores(int roundTrip, int packetLoss, int burstiness, int protocol);

private:
    int m_roundTripScore;
    int m_packetLossScore;
    int m_burstinessScore;
    int m_protocolScore;
};
