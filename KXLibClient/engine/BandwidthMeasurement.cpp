/*
 * Adds up bytes until a call finds the period over, then turns the sum into a rate and starts
 * counting again. Counting and the published rate have separate locks, so a reader contends with
 * AddBytes only while a period is being closed. Code that needs both takes the counter lock first.
 */
#include "engine/BandwidthMeasurement.h"

CBandwidthMeasurement::CBandwidthMeasurement(OSATimeProvider* timeProvider)
    : m_timeProvider(timeProvider), m_rateLock("BandwidthLastReport"), m_counterLock("BandwidthCounter")
{
    m_periodStart = Now();
}

// The delegated constructor sets up this meter's own locks; the assignment then replaces the
// period start it took.
CBandwidthMeasurement::CBandwidthMeasurement(const CBandwidthMeasurement& other)
    : CBandwidthMeasurement(other.m_timeProvider)
{
    *this = other;
}

CBandwidthMeasurement& CBandwidthMeasurement::operator=(const CBandwidthMeasurement& other)
{
    if (this == &other)
        return *this;
    // Read the other meter and write this one under separate holds, so two meters assigned
    // to each other on two threads cannot deadlock.
    int64_t count;
    uint32_t start;
    int64_t rate;
    {
        CritSectScope counter(other.m_counterLock);
        CritSectScope rateScope(other.m_rateLock);
        count = other.m_count;
        start = other.m_periodStart;
        rate = other.m_rate;
    }
    CritSectScope counter(m_counterLock);
    CritSectScope rateScope(m_rateLock);
    m_timeProvider = other.m_timeProvider;
    m_count = count;
    m_periodStart = start;
    m_rate = rate;
    return *this;
}

uint32_t CBandwidthMeasurement::Now() const
{
    return m_timeProvider ? m_timeProvider->GetTime() : OSA_ReadAccurateMillisecondTimer();
}

void CBandwidthMeasurement::AddBytes(int bytes)
{
    const uint32_t now = Now();
    CritSectScope counter(m_counterLock);
    const uint32_t elapsed = now - m_periodStart;
    if (elapsed >= static_cast<uint32_t>(kPeriodMs)) {
        CritSectScope rateScope(m_rateLock);
        // Divides by the time really elapsed, at least 1000 ms here, so a late call does not
        // inflate the rate: 3,000,000 bytes over 1500 ms give 2,000,000 bytes per second.
        m_rate = m_count * 1000 / static_cast<int64_t>(elapsed);
        m_count = 0;
        m_periodStart = now;
    }
    // Bytes whose arrival closes a period count towards the new one.
    m_count += bytes;
}

int64_t CBandwidthMeasurement::GetBandwidthBytesPerSecond() const
{
    CritSectScope rateScope(m_rateLock);
    return m_rate;
}
