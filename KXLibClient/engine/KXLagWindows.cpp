/*
 * Collects video lag, input lag and burstiness samples as floats in three rolling windows and
 * answers statistics on them, with one lock shared by writers, readers and the reset.
 */
#include "engine/KXLagWindows.h"

void CKXLagWindows::AddVideoLag(uint32_t lagMs)
{
    CritSectScope hold(m_lock);
    m_videoLag.AddSample(static_cast<float>(lagMs));
}

void CKXLagWindows::AddInputLag(uint32_t lagMs)
{
    CritSectScope hold(m_lock);
    m_inputLag.AddSample(lagMs == 0 ? kZeroInputLagMs : static_cast<float>(lagMs));
}

void CKXLagWindows::AddBurstiness(int burstiness)
{
    CritSectScope hold(m_lock);
    m_burstiness.AddSample(static_cast<float>(burstiness));
}

// Takes the lock itself, so the getters only pass a reference and touch no sample before it is
// held. Two getter calls in a row may see different samples.
float CKXLagWindows::Read(const Window& window, STATS_VALUE which) const
{
    CritSectScope hold(m_lock);
    return static_cast<float>(window.Get(which));
}

float CKXLagWindows::GetVideoLag(STATS_VALUE which) const
{
    return Read(m_videoLag, which);
}

float CKXLagWindows::GetInputLag(STATS_VALUE which) const
{
    return Read(m_inputLag, which);
}

float CKXLagWindows::GetBurstiness(STATS_VALUE which) const
{
    return Read(m_burstiness, which);
}

size_t CKXLagWindows::GetVideoLagCount() const
{
    CritSectScope hold(m_lock);
    return m_videoLag.GetCount();
}

size_t CKXLagWindows::GetInputLagCount() const
{
    CritSectScope hold(m_lock);
    return m_inputLag.GetCount();
}

size_t CKXLagWindows::GetBurstinessCount() const
{
    CritSectScope hold(m_lock);
    return m_burstiness.GetCount();
}

void CKXLagWindows::Reset()
{
    // One hold covers all three windows, so no sample or read can fall between their resets.
    CritSectScope hold(m_lock);
    m_videoLag.Reset();
    m_inputLag.Reset();
    m_burstiness.Reset();
}
