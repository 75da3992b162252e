// The reporting target: the store through which the engine thread publishes what the
// session needs to know about the game (frame timing, the inputs each frame shows). The
// engine client reaches it under its "ClientReportingTarget" lock.
#pragma once

#include "osa/CritSect.h"

#include <cstdint>
#include <map>
#include <set>

class CKXReportingBase {
public:
    CKXReportingBase() = default;
    virtual ~CKXReportingBase() = default;
    CKXReportingBase(const CKXReportingBase&) = delete;
    CKXReportingBase& operator=(const CKXReportingBase&) = delete;

    // The last decoded frame's receive time and decode times (ms).
    // engine thread
    virtual void ReportFrameTiming(uint32_t receive, uint32_t decode, uint32_t decode2);
    // The input indexes the server says a frame shows.
    // engine thread
    virtual void ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes);
    // Empties out, then copies the indexes of the frame, if it has any.
    // engine thread
    virtual void ReadInputIndexes(uint16_t frame, std::set<uint16_t>& out);

    // Any thread.
    void GetFrameTiming(uint32_t& receive, uint32_t& decode, uint32_t& decode2) const;

private:
    mutable CritSect m_timingLock{"ReportingTargetFrameTiming"};
    uint32_t m_receive = 0; // guarded by m_timingLock, as are the two below
    uint32_t m_decode = 0;
    uint32_t m_decode2 = 0;

    CritSect m_receivedLock{"ReportingTargetReceivedInputPackets"};
    std::map<uint16_t, std::set<uint16_t>> m_received; // guarded by m_receivedLock
};
