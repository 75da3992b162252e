// Byte-rate meter: counts the bytes of one direction of a connection and reports the rate
// of the last whole period.
#pragma once

#include "osa/CritSect.h"
#include "osa/OSATime.h"

#include <cstdint>

class CBandwidthMeasurement {
public:
    // A null provider reads the accurate clock. The provider is not owned.
    explicit CBandwidthMeasurement(OSATimeProvider* timeProvider = nullptr);
    // Takes the other meter's period start, count and rate; each meter keeps its own locks.
    CBandwidthMeasurement(const CBandwidthMeasurement& other);
    CBandwidthMeasurement& operator=(const CBandwidthMeasurement& other);

    // any thread (network, RTP and engine threads count bytes)
    void AddBytes(int bytes);
    // The rate of the last completed period. It changes only when bytes are added, so a
    // meter that has gone quiet keeps reporting its last rate.
    // any thread
    int64_t GetBandwidthBytesPerSecond() const;

    static constexpr int kPeriodMs = 1000;

private:
    uint32_t Now() const;

    OSATimeProvider* m_timeProvider; // set at construction or assignment only
    mutable CritSect m_rateLock;     // "BandwidthLastReport"
    mutable CritSect m_counterLock;  // "BandwidthCounter"; taken before m_rateLock
    // 64 bits: a period of more than 2 MB (about 17 Mbit/s) overflows 32 bits once multiplied by 1000.
    int64_t m_rate = 0;         // guarded by m_rateLock
    int64_t m_count = 0;        // guarded by m_counterLock
    uint32_t m_periodStart = 0; // guarded by m_counterLock
};
