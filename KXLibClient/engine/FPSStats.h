// Frames per second, counted in 1000 ms buckets; the last ten buckets form the window.
//
// No lock: the owner guards it or keeps it on one thread.
#pragma once

#include "engine/RollingStats.h"
#include "osa/OSATime.h"

#include <cstdint>

class FPSStats {
public:
    FPSStats() = default;
    FPSStats(const FPSStats&) = delete;
    FPSStats& operator=(const FPSStats&) = delete;

    // time 0 means now.
    void FrameArrived(uint32_t time = 0);
    // Starts the clock of a counter that has not seen a frame yet; time 0 means now.
    void Reset(uint32_t time = 0);
    // Any statistic but the standard deviation.
    double Get(STATS_VALUE which) const;
    // null returns to the accurate clock. The provider is not owned.
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

    static constexpr uint32_t kBucketMs = 1000;

private:
    RollingStats<unsigned, 10> m_window;
    bool m_started = false; // a frame has arrived or Reset started the clock
    uint32_t m_lastFrameTime = 0;
    uint32_t m_bucketStart = 0;
    uint32_t m_frameCount = 0;
    uint32_t m_countAtLastClose = 0;
    OSAOverridableTimeProvider m_time;
};
