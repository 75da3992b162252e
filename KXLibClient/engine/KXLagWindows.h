// The engine client's three lag windows of 720 samples each: the video lag of each
// displayed frame (first packet to the buffer swap that shows it), the input lag of each
// input (sent to the display of the first frame that shows it) and the burstiness of frame
// delivery at each display. Each diagnostics report empties them, so they cover the time
// since the last one.
//
// Every operation takes the lock "ClientLagWindows": the main thread adds samples at each
// buffer swap, the engine thread reads and empties them for the diagnostics and the health
// rating, the main thread reads them for the debug graphs. The lock is a leaf.
#pragma once

#include "engine/RollingStats.h"
#include "osa/CritSect.h"

#include <cstddef>
#include <cstdint>

class CKXLagWindows {
public:
    static constexpr size_t kSamples = 720;
    // What enters the input-lag window in place of a lag that came out as 0 ms: such an
    // input had no send time recorded, and the stand-in keeps it visible in the maximum.
    static constexpr float kZeroInputLagMs = 30000.0f;

    void AddVideoLag(uint32_t lagMs);
    void AddInputLag(uint32_t lagMs);
    void AddBurstiness(int burstiness);

    // A statistic of one window: the running minimum (0 while empty), the running maximum,
    // the last sample, the mean, the window's smallest and largest sample; anything above
    // STATS_WINDOW_MAX is logged and reads 0.
    float GetVideoLag(STATS_VALUE which) const;
    float GetInputLag(STATS_VALUE which) const;
    float GetBurstiness(STATS_VALUE which) const;
    size_t GetVideoLagCount() const;
    size_t GetInputLagCount() const;
    size_t GetBurstinessCount() const;

    // Empties all three.
    void Reset();

private:
    using Window = RollingStats<float, kSamples>;
    float Read(const Window& window, STATS_VALUE which) const;

    mutable CritSect m_lock{"ClientLagWindows"};
    Window m_videoLag;   // guarded by m_lock
    Window m_inputLag;   // guarded by m_lock
    Window m_burstiness; // guarded by m_lock
};
