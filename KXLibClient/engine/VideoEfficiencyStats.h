// How many of the decoded frames reach the screen: once a second the share of decoded
// frames that were displayed (each side capped at the display rate) enters a window of ten.
//
// Every operation takes the lock "VidEfficiencyStatsCritSect": the engine thread reports
// decoded frames, the main thread displayed ones, and the metrics thread reads.
#pragma once

#include "engine/RollingStats.h"
#include "osa/CritSect.h"
#include "osa/OSATime.h"

#include <cstdint>

class VideoEfficiencyStats {
public:
    // The provider is not owned; with none, time stands still at 0 and no interval closes.
    VideoEfficiencyStats(OSATimeProvider* timeProvider, double displayFrameRate);
    VideoEfficiencyStats(const VideoEfficiencyStats&) = delete;
    VideoEfficiencyStats& operator=(const VideoEfficiencyStats&) = delete;

    // engine thread
    void DecoderFrameArrived(uint16_t decoderFrameNumber);
    // main thread
    void NewFrameDisplayed();
    // Closes the intervals that have elapsed, then reads the window.
    double Get(STATS_VALUE which);
    void SetDisplayFrameRate(double framesPerSecond);
    double GetDisplayFrameRate();
    OSATimeProvider* GetTimeProvider();
    // How many interval samples have been taken since construction: a reader can tell from
    // it whether a new one has arrived.
    uint32_t GetLastSampleIndex();

    static constexpr uint32_t kIntervalMs = 1000;

private:
    uint32_t NowLocked() const;
    void StartIntervalIfUnsetLocked(uint32_t now);
    void CheckForSampleIntervalLocked();

    CritSect m_lock;
    RollingStats<double, 10> m_window;       // guarded by m_lock
    bool m_intervalStarted = false;          // guarded by m_lock
    uint32_t m_intervalStart = 0;            // guarded by m_lock
    uint16_t m_frameAtLastClose = 0;         // guarded by m_lock
    uint16_t m_latestFrame = 0;              // guarded by m_lock
    int m_framesDisplayed = 0;               // guarded by m_lock
    double m_displayFrameRate;               // guarded by m_lock
    uint32_t m_samplesTaken = 0;             // guarded by m_lock
    OSATimeProvider* const m_timeProvider;
};
