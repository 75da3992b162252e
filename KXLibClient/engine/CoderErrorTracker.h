// The frame history behind the client's frame reports: which of the last 32 video frames
// decoded valid, newest in bit 0.
//
// No lock: the RTP session that keeps it guards it with its own lock.
#pragma once

#include <cstdint>

class CoderErrorTracker {
public:
    void ReportValidFrame(uint16_t frame);
    void ReportCorruptFrame(uint16_t frame);
    // Makes `frame` the current one, shifting the history by the frames it moves on (frames
    // skipped count as not valid). False, with nothing changed, for frame 0 or for a frame
    // that is not ahead of the current one.
    bool UpdateVector(uint16_t frame);
    // The first two fields of a frame report: the current frame (all bits set while there is
    // none) and the history bits.
    void GetErrorReportPacket(uint32_t& frameNumber, uint32_t& history) const;

    // The newest frame a report was sent for; the RTP session keeps it here.
    uint16_t GetLastReportedFrame() const { return m_lastReportedFrame; }
    void SetLastReportedFrame(uint16_t frame) { m_lastReportedFrame = frame; }
    int32_t GetCurrentFrame() const { return m_currentFrame; }
    uint32_t GetHistory() const { return m_history; }

private:
    uint16_t m_lastReportedFrame = 0;
    int32_t m_currentFrame = -1; // -1 while no frame has been reported
    uint32_t m_history = 0xFFFFFFFFu; // bit k: frame (current - k) decoded valid
};
