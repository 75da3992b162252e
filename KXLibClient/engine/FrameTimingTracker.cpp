/*
 * Follows video frames through their steps and keeps short windows of the durations between them.
 * Packets open a frame in RecordFramePacketArrival, the later steps pass through RecordEventTime,
 * and the buffer swap completes the frame, feeds the windows and logs its life. The last completed
 * frame number, shared by both recorders, decides whether a frame may still be written.
 * ReviewSyncTimings reads the draw-to-swap window to adjust the caller's pause.
 */
#include "engine/FrameTimingTracker.h"

#include "log/KXLog.h"

#include <algorithm>

const char* const* VideoDecodeEventStepNames()
{
    // In the order of the enum. The array size is the step count, so a step added without a name
    // would leave a null pointer at the end.
    static const char* const names[VIDEO_DECODE_EVENT_STEP_COUNT] = {
        "FIRST_PACKET_ARRIVAL", "FIRST_PACKET_ENGINE_QUEUED", "LAST_PACKET_QUEUED", "FRAME_READY_TO_SUBMIT",
        "FRAME_SUBMITTED",      "FRAME_DECODED",              "FRAME_SET_TO_VIDEO_TARGET", "FRAME_SET_TO_TEXTURE",
        "GL_DRAW_BEGIN",        "GL_BUFFER_PRESWAP",          "GL_BUFFER_SWAP",
    };
    return names;
}

static constexpr const char* kVideoLifetimeTitle = "Video decode lifetime";

FrameTimingTracker::FrameTimingTracker() : TimingTracker("ClientFrameTimings", VIDEO_DECODE_EVENT_STEP_COUNT) {}

// A frame is still being followed when it lies above the last completed one, or so far
// below it (more than 999) that the frame numbers must have wrapped.
bool FrameTimingTracker::IsOpenLocked(uint16_t frame) const
{
    const int f = frame;
    // With 65530 completed, frame 3 lies 65527 below and is open as a wrapped number; with 500
    // completed, frame 499 lies 1 below and is closed.
    return m_lastCompleted < f || m_lastCompleted - f > 999;
}

bool FrameTimingTracker::RecordFramePacketArrival(uint16_t frame, uint32_t arrival, uint32_t now)
{
    int gap = 0;
    bool longGap = false;
    {
        CritSectScope scope(m_lock);
        const bool open = IsOpenLocked(frame);
        // A recorded first arrival marks this as a later packet of the frame. It moves the
        // last-packet time on only until the frame is ready to submit, so a late duplicate cannot
        // stretch the receive spread.
        if (getLocked(frame, FIRST_PACKET_ARRIVAL) != 0) {
            if (open && getLocked(frame, FRAME_READY_TO_SUBMIT) == 0)
                recordLocked(frame, LAST_PACKET_QUEUED, now);
            return false;
        }
        // Frame numbers come round again, so old steps are cleared before the first one of this
        // frame is written.
        clearLocked(frame);
        if (open) {
            recordLocked(frame, FIRST_PACKET_ARRIVAL, arrival);
            recordLocked(frame, FIRST_PACKET_ENGINE_QUEUED, now);
            recordLocked(frame, LAST_PACKET_QUEUED, now);
        }
        if (m_havePreviousFirstPacket) {
            // The unsigned difference read as signed stays right across a wrap of the clock, and
            // is negative when the stamps run backwards.
            gap = static_cast<int32_t>(arrival - m_previousFirstPacketArrival);
            m_firstPacketGaps.AddSample(gap);
            longGap = gap > kLongFrameGapMs;
        }
        m_havePreviousFirstPacket = true;
        m_previousFirstPacketArrival = arrival;
    }
    // The gap was copied out of the locked block, so the log line is written without holding the
    // lock.
    if (longGap)
        KXLogLine(LOG_LONG_FRAME_INTERVALS, "Time gap between frames was too long: %d", gap);
    return true;
}

bool FrameTimingTracker::RecordEventTime(uint16_t frame, VIDEO_DECODE_EVENT_STEP step, uint32_t time)
{
    if (!validStep(step)) {
        KXLogLine(LOG_LEVEL_WARNING, "Timing %s: step %d of frame %d is outside the %d steps", m_lock.Name(),
                  static_cast<int>(step), frame, getNumSteps());
        return false;
    }
    {
        CritSectScope scope(m_lock);
        // Every swap counts towards the displayed rate, even of a frame shown twice.
        if (step == GL_BUFFER_SWAP)
            m_displayedFrames.FrameArrived(time);
        // Tested after the swap was counted: a repeated swap of a completed frame still raises the
        // frame rate but returns false here.
        if (!IsOpenLocked(frame))
            return false;
        recordLocked(frame, step, time);
        if (step == GL_BUFFER_SWAP && m_lastCompleted != frame) {
            // This closes the frame: from here on the open test rejects further steps for it.
            m_lastCompleted = frame;
            // A step that was never recorded reads as 0; a difference with it would be a
            // clock reading, not a duration, so such a frame adds nothing to the window.
            const uint32_t firstQueued = getLocked(frame, FIRST_PACKET_ENGINE_QUEUED);
            const uint32_t lastQueued = getLocked(frame, LAST_PACKET_QUEUED);
            if (firstQueued != 0 && lastQueued != 0)
                m_receiveSpread.AddSample(static_cast<int32_t>(lastQueued - firstQueued));
            const uint32_t drawBegin = getLocked(frame, GL_DRAW_BEGIN);
            if (drawBegin != 0)
                m_drawToSwap.AddSample(static_cast<int32_t>(time - drawBegin));
        }
    }
    // Only the swap that completes a frame gets this far, so a frame shown twice is not logged
    // again. The lock scope has ended by now.
    if (step == GL_BUFFER_SWAP)
        LogFrame(frame);
    return true;
}

double FrameTimingTracker::GetFPS(STATS_VALUE which) const
{
    CritSectScope scope(m_lock);
    return m_displayedFrames.Get(which);
}

int FrameTimingTracker::GetBurstiness() const
{
    CritSectScope scope(m_lock);
    // Gaps of 16, 17, 16, 40 and 16 ms give 40 - 16 = 24. Without any gap there is no minimum or
    // maximum to compare.
    if (m_firstPacketGaps.GetCount() == 0)
        return 0;
    return static_cast<int>(m_firstPacketGaps.Get(STATS_WINDOW_MAX) - m_firstPacketGaps.Get(STATS_WINDOW_MIN));
}

void FrameTimingTracker::LogFrame(uint16_t frame) const
{
    logEvents(LOG_VIDEO_LAG, frame, kVideoLifetimeTitle, VideoDecodeEventStepNames());
}

void FrameTimingTracker::RecordFrameDropped(uint16_t frame) const
{
    // Logs the steps recorded so far; the frame is not marked as completed.
    logEvents(LOG_VIDEO_LAG, frame, kVideoLifetimeTitle, VideoDecodeEventStepNames());
}

void FrameTimingTracker::SetTimeProvider(OSATimeProvider* provider)
{
    CritSectScope scope(m_lock);
    m_displayedFrames.SetTimeProvider(provider);
}

uint32_t FrameTimingTracker::ReviewSyncTimings(uint32_t frameTimeMs, uint32_t fine) const
{
    // Upper limit of the pause, which leaves 4 ms of the frame time: 12 for a 16 ms frame.
    uint32_t top;
    if (frameTimeMs <= 4) {
        KXLogLine(LOG_LEVEL_WARNING, "Frame rate seems to be reporting 250Hz+. I worry.");
        // A frame time of 1 ms or less would leave no room to tune and a modulus of 0 below.
        top = frameTimeMs > 1 ? frameTimeMs - 1 : 1;
    } else {
        top = frameTimeMs - 4;
    }

    int smallest;
    int largest;
    {
        CritSectScope scope(m_lock);
        // No change until the window is full, so a few early frames cannot move the pause.
        if (m_drawToSwap.GetCount() < m_drawToSwap.Capacity())
            return fine;
        smallest = static_cast<int>(m_drawToSwap.Get(STATS_WINDOW_MIN));
        largest = static_cast<int>(m_drawToSwap.Get(STATS_WINDOW_MAX));
    }

    uint32_t result = fine;
    // The shortest time is judged first, and each call moves the pause by one step at most, apart
    // from the wraps below. A shortest time of exactly 4 leaves the decision to the longest.
    if (smallest >= 5) {
        result = std::min(fine + 1, top);
        KXLogLine(LOG_LEVEL_IMPORTANT, "ReviewSyncTimings: Bottom end too high (%2.1f). Changing from %d to %d (max %d)",
                  static_cast<double>(smallest), static_cast<int>(fine), static_cast<int>(result),
                  static_cast<int>(top));
    } else if (smallest < 4) {
        // One step down, wrapping at zero: with top 12, a pause of 5 becomes 4 and 0 becomes 11.
        // Adding top first avoids going below zero, and the 64-bit sum cannot overflow.
        result = static_cast<uint32_t>((static_cast<uint64_t>(fine) + top - 1) % top);
        KXLogLine(LOG_LEVEL_IMPORTANT, "ReviewSyncTimings: Bottom end too low (%2.1f). Changing from %d to %d (max %d)",
                  static_cast<double>(smallest), static_cast<int>(fine), static_cast<int>(result),
                  static_cast<int>(top));
    } else if (largest > static_cast<int>(top)) {
        // Here a pause of 0 wraps to top itself, not to top - 1.
        result = fine == 0 ? top : fine - 1;
        KXLogLine(LOG_LEVEL_IMPORTANT, "ReviewSyncTimings: Top end too high (%2.1f). Reducing to %d. Max %d",
                  static_cast<double>(largest), static_cast<int>(result), static_cast<int>(top));
    } else {
        KXLogLine(LOG_VBLANK_LAG, "ReviewSyncTimings: Sync timing: fine: %d (max %d)", static_cast<int>(fine),
                  static_cast<int>(top));
    }
    return result;
}
