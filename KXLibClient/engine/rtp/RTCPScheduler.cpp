/*
 * Works out when the next RTCP report is due. Start seeds the average size and sets the first due
 * time; each sent report then sets the next, while received ones only shift the average that the
 * next calculation uses.
 */
#include "engine/rtp/RTCPScheduler.h"

#include <algorithm>

namespace kxrtp {

namespace {
// e - 3/2: compensates for the interval being randomised over [0.5, 1.5] (RFC 3550 6.3.1).
constexpr double kCompensation = 2.71828 - 1.5;
} // namespace

double RTCPDeterministicInterval(const tRTCPIntervalInputs& in)
{
    const double minimum = in.initial ? in.minimumInterval / 2 : in.minimumInterval;
    const double rtcpBandwidth = in.sessionBandwidth * in.rtcpFraction;
    // The negated test catches NaN as well as 0 and negative values before they become a divisor.
    if (!(rtcpBandwidth > 0))
        return minimum;
    double n = std::max(1u, in.members);
    double c = in.averageRtcpSize / rtcpBandwidth;
    // With few senders, the two groups split the bandwidth. For 10 members, 2 senders and
    // ourselves a receiver, 2 <= 2.5 holds, so the 8 receivers share 75 percent. Otherwise all
    // members share the whole.
    if (in.senders <= in.members * in.senderFraction) {
        if (in.weSent) {
            c = in.averageRtcpSize / (in.senderFraction * rtcpBandwidth);
            n = std::max(1u, in.senders);
        } else {
            c = in.averageRtcpSize / ((1 - in.senderFraction) * rtcpBandwidth);
            // The test keeps the unsigned subtraction from wrapping and n from being 0.
            n = in.members > in.senders ? in.members - in.senders : 1;
        }
    }
    return std::max(minimum, n * c);
}

double RTCPInterval(const tRTCPIntervalInputs& in, double randomFactor)
{
    // A Td of 5 s gives waits from about 2.05 to 6.16 s.
    return RTCPDeterministicInterval(in) * std::clamp(randomFactor, 0.5, 1.5) / kCompensation;
}

CRTCPScheduler::CRTCPScheduler(double sessionBandwidth, double minimumInterval, uint32_t seed)
    : m_sessionBandwidth(sessionBandwidth), m_minimumInterval(minimumInterval), m_random(seed)
{
}

double CRTCPScheduler::interval(unsigned members, unsigned senders, bool weSent)
{
    tRTCPIntervalInputs in;
    in.sessionBandwidth = m_sessionBandwidth;
    in.members = members;
    in.senders = senders;
    in.weSent = weSent;
    in.averageRtcpSize = m_averageSize;
    in.initial = m_initial;
    in.minimumInterval = m_minimumInterval;
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    return RTCPInterval(in, factor(m_random));
}

void CRTCPScheduler::Start(const RTPTime& now, size_t firstReportSize)
{
    m_averageSize = static_cast<double>(firstReportSize);
    m_initial = true;
    m_started = true;
    m_next = now + RTPTime::FromDouble(interval(1, 0, false));
}

void CRTCPScheduler::OnReportSent(const RTPTime& now, size_t bytes, unsigned members, unsigned senders, bool weSent)
{
    // The average and the initial flag must be updated first, as interval() reads both. An average
    // of 100 and a report of 180 bytes give 11.25 + 93.75 = 105.
    m_averageSize = bytes / 16.0 + m_averageSize * 15.0 / 16.0;
    m_initial = false;
    m_next = now + RTPTime::FromDouble(interval(members, senders, weSent));
}

void CRTCPScheduler::OnReportReceived(size_t bytes)
{
    m_averageSize = bytes / 16.0 + m_averageSize * 15.0 / 16.0;
}

} // namespace kxrtp
