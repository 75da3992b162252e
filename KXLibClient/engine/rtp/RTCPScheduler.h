// When the next RTCP report is due: the interval of RFC 3550 section 6.3.1 (without timer
// reconsideration), from the session bandwidth, the member and sender counts and the
// average compound size. Not locked: the session's poll runs it.
#pragma once

#include "engine/rtp/RTPTime.h"

#include <cstddef>
#include <cstdint>
#include <random>

namespace kxrtp {

struct tRTCPIntervalInputs {
    double sessionBandwidth = 0;   // bytes per second for the whole session
    double rtcpFraction = 0.05;    // of the session bandwidth given to RTCP
    double senderFraction = 0.25;  // of the RTCP bandwidth kept for senders
    unsigned members = 1;          // including ourselves
    unsigned senders = 0;          // including ourselves when we sent
    bool weSent = false;
    double averageRtcpSize = 0;    // bytes, with UDP and IP headers
    bool initial = true;           // before our first report: half the minimum
    double minimumInterval = 5.0;  // seconds
};

// The deterministic interval Td of RFC 3550 before its random factor.
double RTCPDeterministicInterval(const tRTCPIntervalInputs& in);
// The interval to wait: Td scaled by randomFactor (0.5 to 1.5) and divided by e - 3/2, the
// compensation for the randomisation.
double RTCPInterval(const tRTCPIntervalInputs& in, double randomFactor);

class CRTCPScheduler {
public:
    CRTCPScheduler(double sessionBandwidth, double minimumInterval, uint32_t seed);

    // Starts the schedule: the first report is due after an initial interval from now.
    void Start(const RTPTime& now, size_t firstReportSize);
    bool IsDue(const RTPTime& now) const { return m_started && m_next <= now; }
    RTPTime NextReportTime() const { return m_next; }

    // A report went out (size with UDP/IP headers); schedules the next one.
    void OnReportSent(const RTPTime& now, size_t bytes, unsigned members, unsigned senders, bool weSent);
    // A received compound counts toward the average size, as every member's does.
    void OnReportReceived(size_t bytes);

    double AverageRtcpSize() const { return m_averageSize; }

private:
    double interval(unsigned members, unsigned senders, bool weSent);

    double m_sessionBandwidth;
    double m_minimumInterval;
    double m_averageSize = 0;
    bool m_initial = true;
    bool m_started = false;
    RTPTime m_next;
    std::mt19937 m_random;
};

// UDP (8) and IPv4 (20) header bytes that RFC 3550 counts in the average RTCP size.
inline constexpr size_t RTCP_UDP_IP_OVERHEAD = 28;

} // namespace kxrtp
