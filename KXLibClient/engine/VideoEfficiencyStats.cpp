/*
 * Turns decoded frame numbers and display notices into one efficiency sample per elapsed second.
 * No timer runs: each arrival, display or read of the window first closes the intervals that have
 * passed, using the counts gathered up to then. The methods ending in Locked expect the caller to
 * hold m_lock.
 */
#include "engine/VideoEfficiencyStats.h"

#include "engine/FrameNumbers.h"

#include <algorithm>

VideoEfficiencyStats::VideoEfficiencyStats(OSATimeProvider* timeProvider, double displayFrameRate)
    : m_lock("VidEfficiencyStatsCritSect"), m_displayFrameRate(displayFrameRate), m_timeProvider(timeProvider)
{
}

uint32_t VideoEfficiencyStats::NowLocked() const
{
    return m_timeProvider ? m_timeProvider->GetTime() : 0;
}

void VideoEfficiencyStats::StartIntervalIfUnsetLocked(uint32_t now)
{
    if (!m_intervalStarted) {
        m_intervalStarted = true;
        m_intervalStart = now;
    }
}

void VideoEfficiencyStats::CheckForSampleIntervalLocked()
{
    const uint32_t now = NowLocked();
    StartIntervalIfUnsetLocked(now);
    uint32_t closed = 0;
    // Unsigned subtraction keeps the elapsed time right when the 32-bit clock wraps.
    while (now - m_intervalStart >= kIntervalMs) {
        const int decoded = GetFrameDifference(m_frameAtLastClose, m_latestFrame);
        const double rate = m_displayFrameRate;
        // At a rate of 60, 50 decoded and 45 displayed give 45 / 50 = 0.9; 120 decoded and 60
        // displayed give 60 / 60 = 1.
        const double denominator = std::min(rate, static_cast<double>(decoded));
        // A display rate of 0 would make the share NaN, which no report can carry.
        const double efficiency =
            decoded != 0 && denominator > 0.0
                ? std::min(rate, static_cast<double>(m_framesDisplayed)) / denominator
                : 0.0;
        m_window.AddSample(efficiency);
        ++m_samplesTaken;
        m_frameAtLastClose = m_latestFrame;
        // Stepping by whole intervals, not to now, keeps late calls from shifting later
        // boundaries.
        m_intervalStart += kIntervalMs;
        m_framesDisplayed = 0;
        // Every interval after the first of a long gap has no frames and samples 0; once the
        // window holds only those, skip the rest at once.
        if (++closed >= m_window.Capacity() + 1) {
            // After a gap of 60.5 s, eleven closes leave 49.5 s, so 49 more are skipped and the
            // sample count still rises by 60.
            const uint32_t skipped = (now - m_intervalStart) / kIntervalMs;
            m_intervalStart += skipped * kIntervalMs;
            m_samplesTaken += skipped;
            break;
        }
    }
}

void VideoEfficiencyStats::DecoderFrameArrived(uint16_t decoderFrameNumber)
{
    CritSectScope scope(m_lock);
    StartIntervalIfUnsetLocked(NowLocked());
    // Closing comes before the new number is stored, so a frame arriving after a boundary counts
    // toward the next interval.
    CheckForSampleIntervalLocked();
    m_latestFrame = decoderFrameNumber;
}

void VideoEfficiencyStats::NewFrameDisplayed()
{
    CritSectScope scope(m_lock);
    CheckForSampleIntervalLocked();
    ++m_framesDisplayed;
}

double VideoEfficiencyStats::Get(STATS_VALUE which)
{
    CritSectScope scope(m_lock);
    CheckForSampleIntervalLocked();
    return m_window.Get(which);
}

void VideoEfficiencyStats::SetDisplayFrameRate(double framesPerSecond)
{
    CritSectScope scope(m_lock);
    m_displayFrameRate = framesPerSecond;
}

double VideoEfficiencyStats::GetDisplayFrameRate()
{
    CritSectScope scope(m_lock);
    return m_displayFrameRate;
}

OSATimeProvider* VideoEfficiencyStats::GetTimeProvider()
{
    // Needs no lock: the pointer is const and set at construction.
    return m_timeProvider;
}

uint32_t VideoEfficiencyStats::GetLastSampleIndex()
{
    CritSectScope scope(m_lock);
    return m_samplesTaken;
}
