#include "engine/CoderErrorTracker.h"

#include "engine/FrameNumbers.h"
#include "log/KXLog.h"

void CoderErrorTracker::ReportValidFrame(uint16_t frame)
{
    if (UpdateVector(frame))
        m_history |= 1u;
}

void CoderErrorTracker::ReportCorruptFrame(uint16_t frame)
{
    if (UpdateVector(frame))
        m_history &= ~1u;
}

bool CoderErrorTracker::UpdateVector(uint16_t frame)
{
    // Frame numbers never use 0, so a 0 is refused even as the first frame: a report for it
    // would name a frame the server never sent.
    if (frame == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "CoderErrorTracker: Attempt to send error report for illegal frame 0");
        return false;
    }
    if (m_currentFrame < 0) {
        m_currentFrame = frame;
        m_history = 0xFFFFFFFFu;
        return true;
    }
    const uint16_t current = static_cast<uint16_t>(m_currentFrame);
    if (!FrameNumberProbablyWrapped(current, frame) && frame <= current)
        return false;
    const int distance = GetFrameDifference(current, frame);
    // A shift by the width of the word or more is undefined, so a long gap clears the history
    // explicitly.
    m_history = distance > 31 ? 0u : m_history << distance;
    m_currentFrame = frame;
    return true;
}

void CoderErrorTracker::GetErrorReportPacket(uint32_t& frameNumber, uint32_t& history) const
{
    frameNumber = m_currentFrame < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(m_currentFrame);
    history = m_history;
}
