#include "engine/FPSStats.h"

#include "log/KXLog.h"

void FPSStats::FrameArrived(uint32_t time)
{
    if (time == 0)
        time = m_time.GetTime();
    // Signed difference: a bucket start just before the clock's wrap is still "earlier".
    if (m_started && static_cast<int32_t>(time - m_bucketStart) < 0) {
        KXLogLine(LOG_LEVEL_WARNING, "FPSStats supplied sample with lower time than update time.");
        time = m_bucketStart;
    }
    ++m_frameCount;
    if (!m_started) {
        m_started = true;
        m_lastFrameTime = time;
        m_bucketStart = time;
        return;
    }
    // The frame just counted belongs to the bucket that is still open, so each closing
    // bucket takes the frames counted before it.
    uint32_t closed = 0;
    while (time - m_bucketStart >= kBucketMs) {
        m_window.AddSample(m_frameCount - 1 - m_countAtLastClose);
        m_countAtLastClose = m_frameCount - 1;
        m_bucketStart += kBucketMs;
        // After a long silence (or a clock step) every further bucket is empty; once the
        // window holds nothing but those zeros, skip the rest at once instead of one by one.
        if (++closed >= m_window.Capacity() + 1) {
            m_bucketStart += (time - m_bucketStart) / kBucketMs * kBucketMs;
            break;
        }
    }
    m_lastFrameTime = time;
}

void FPSStats::Reset(uint32_t time)
{
    if (time == 0)
        time = m_time.GetTime();
    if (!m_started) {
        m_started = true;
        m_lastFrameTime = time;
        m_bucketStart = time;
    }
}

double FPSStats::Get(STATS_VALUE which) const
{
    if (which == STATS_STDDEV || which < STATS_RUNNING_MIN || which > STATS_WINDOW_MAX) {
        KXLogLine(LOG_LEVEL_ERROR, "FPSGet: Asked for unsupported stat type: %d", static_cast<int>(which));
        return 0.0;
    }
    return m_window.Get(which);
}
