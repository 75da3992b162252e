// The life of each video frame, from its first packet to the buffer swap that shows it,
// and the figures drawn from it: receive spread, draw-to-swap time, the gaps between the
// first packets of successive frames (burstiness) and the displayed frame rate.
#pragma once

#include "engine/FPSStats.h"
#include "engine/RollingStats.h"
#include "engine/TimingTracker.h"

#include <cstdint>

enum VIDEO_DECODE_EVENT_STEP : int {
    FIRST_PACKET_ARRIVAL = 0,
    FIRST_PACKET_ENGINE_QUEUED = 1,
    LAST_PACKET_QUEUED = 2,
    FRAME_READY_TO_SUBMIT = 3,
    FRAME_SUBMITTED = 4,
    FRAME_DECODED = 5,
    FRAME_SET_TO_VIDEO_TARGET = 6,
    FRAME_SET_TO_TEXTURE = 7,
    GL_DRAW_BEGIN = 8,
    GL_BUFFER_PRESWAP = 9,
    GL_BUFFER_SWAP = 10,
    VIDEO_DECODE_EVENT_STEP_COUNT = 11,
};

const char* const* VideoDecodeEventStepNames();

// Every operation takes the tracker's lock "ClientFrameTimings", which also guards its
// windows and frame-rate counter: packets are recorded on the engine thread, presentation
// steps on the main thread, and the metrics thread reads.
class FrameTimingTracker : public TimingTracker {
public:
    FrameTimingTracker();

    // One packet of frame `frame`: `arrival` is its receive stamp, `now` the engine thread's
    // time. True for the frame's first packet.
    // engine thread
    bool RecordFramePacketArrival(uint16_t frame, uint32_t arrival, uint32_t now);
    // false when the frame has already completed (or lies just behind the last completed
    // one) or the step is out of range.
    // engine thread (steps 3-5), main thread (steps 6-10)
    bool RecordEventTime(uint16_t frame, VIDEO_DECODE_EVENT_STEP step, uint32_t time);
    uint32_t GetLag(uint16_t frame, VIDEO_DECODE_EVENT_STEP step) const { return getLagInternal(frame, step); }
    double GetFPS(STATS_VALUE which) const;
    // Spread of the last five gaps between first packets, in ms.
    int GetBurstiness() const;
    void LogFrame(uint16_t frame) const;
    void RecordFrameDropped(uint16_t frame) const;
    void SetTimeProvider(OSATimeProvider* provider);

    // Tunes the fine pause before a frame (in ms, 0..top) so that the draw-to-swap time of
    // the last five frames settles at 4 ms. frameTimeMs is the display's frame time.
    // main thread
    uint32_t ReviewSyncTimings(uint32_t frameTimeMs, uint32_t fine) const;

    static constexpr int kLongFrameGapMs = 150;

private:
    bool IsOpenLocked(uint16_t frame) const;

    RollingStats<int, 120> m_receiveSpread;          // guarded by m_lock
    RollingStats<int, 5> m_drawToSwap;               // guarded by m_lock
    RollingStats<int, 5> m_firstPacketGaps;          // guarded by m_lock
    bool m_havePreviousFirstPacket = false;          // guarded by m_lock
    uint32_t m_previousFirstPacketArrival = 0;       // guarded by m_lock
    FPSStats m_displayedFrames;                      // guarded by m_lock
};
