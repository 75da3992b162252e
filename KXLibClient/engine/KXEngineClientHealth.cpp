// The engine client's connection health and lag measurement: the health rated on every
// idle pass, the presentation steps of each frame with the video and input lags they
// give, the loop-pause review, and the single figures the debug graphs read.
#include "engine/KXEngineClient.h"

#include "engine/ConnectionStats.h"
#include "engine/KXReportingBase.h"
#include "log/KXLog.h"

#include <atomic>
#include <set>

namespace {

// One counter for the whole process: the loop-pause review follows the display, which
// every session shares.
std::atomic<uint16_t> g_reviewSyncCalls{0};
constexpr uint16_t kReviewSyncEvery = 5;
// A frame that waits longer than this between reaching the video target and its texture
// is worth a line.
constexpr uint32_t kMaxTexturePauseMs = 15;

} // namespace

// engine thread
void CKXEngineClient::CheckConnectionHealth()
{
    if (m_disconnected.load()) {
        CritSectScope hold(m_reportingTargetLock);
        if (m_reportingTarget) {
            m_reportingTarget->UpdateConnectionHealth(0);
            KXLogLine(LOG_LEVEL_IMPORTANT, "Connection: Done - disconnect");
            return;
        }
    }
    tKXConnectionHealthInputs inputs;
    inputs.averagePingMs = GetAvgPingAvg();
    inputs.packetsLost = m_packetsLostRecent.load();
    inputs.packetsReceived = m_packetsReceivedRecent.load();
    inputs.burstiness = m_lagWindows.GetBurstiness(STATS_MEAN);
    inputs.rtpReceiving = GetConnectionType() == CONNECTION_PROTOCOL_RTP;
    const tReportingConnectionHealth health = m_healthRater.Rate(inputs);

    CritSectScope hold(m_reportingTargetLock);
    if (m_reportingTarget)
        m_reportingTarget->UpdateConnectionHealth(health);
}

// engine thread (the steps it records itself), main thread (the presentation steps)
bool CKXEngineClient::RecordFrameEventTime(uint16_t frame, VIDEO_DECODE_EVENT_STEP step, uint32_t time)
{
    if (!m_frameTiming.RecordEventTime(frame, step, time))
        return false;
    if (step == FRAME_SET_TO_TEXTURE) {
        const uint32_t pause =
            m_frameTiming.GetLag(frame, FRAME_SET_TO_TEXTURE) - m_frameTiming.GetLag(frame, FRAME_SET_TO_VIDEO_TARGET);
        if (pause > kMaxTexturePauseMs)
            KXLogLine(LOG_LEVEL_TRACE,
                      "Frame %d : Too large a pause between FRAME_SET_TO_TEXTURE and FRAME_SET_TO_VIDEO_TARGET (%dms)",
                      static_cast<int>(frame), static_cast<int>(pause));
        return true;
    }
    if (step != GL_BUFFER_SWAP)
        return true;

    m_displayedFrames.fetch_add(1);
    m_lastDisplayTime = time;

    std::set<uint16_t> inputs;
    {
        CritSectScope hold(m_reportingTargetLock);
        if (m_reportingTarget)
            m_reportingTarget->ReadInputIndexes(frame, inputs);
    }
    InputTimingTracker& inputTimings = GetInputTimingTracker();
    for (uint16_t index : inputs) {
        // Recording the display also logs the input's whole life.
        inputTimings.recordEventTime(index, FRAME_DISPLAYED, time);
        m_lagWindows.AddInputLag(inputTimings.getLag(index, FRAME_DISPLAYED));
    }
    {
        CritSectScope hold(m_reportingTargetLock);
        if (m_reportingTarget) {
            m_reportingTarget->ClearDataForFrameIndex(frame);
            for (uint16_t index : inputs)
                m_reportingTarget->ClearDataForInputIndex(index);
        }
    }
    m_lagWindows.AddVideoLag(m_frameTiming.GetLag(frame, GL_BUFFER_SWAP));
    m_videoEfficiency.NewFrameDisplayed();
    m_lagWindows.AddBurstiness(m_frameTiming.GetBurstiness());
    return true;
}

// main thread
uint32_t CKXEngineClient::ReviewSyncTimings(uint32_t value)
{
    if (static_cast<uint16_t>(g_reviewSyncCalls.fetch_add(1) + 1) % kReviewSyncEvery != 0)
        return value;
    const double rate = m_videoEfficiency.GetDisplayFrameRate();
    // A display without a rate gives no frame time to pace by.
    if (!(rate > 0.0))
        return value;
    return m_frameTiming.ReviewSyncTimings(static_cast<uint32_t>(1000.0 / rate), value);
}

float CKXEngineClient::GetPacketsLostPercentRecent() const
{
    return static_cast<float>(KXPacketLossPercent(m_packetsLostRecent.load(), m_packetsReceivedRecent.load()));
}

float CKXEngineClient::GetPacketsLostPercentEver() const
{
    return static_cast<float>(KXPacketLossPercent(m_packetsLostTotal.load(), m_packetsReceivedTotal.load()));
}

float CKXEngineClient::DiagGetBurstinessAsFloat(const STATS_VALUE& which) const
{
    return m_lagWindows.GetBurstiness(which);
}

float CKXEngineClient::DiagGetInputLagStatAsFloat(const STATS_VALUE& which) const
{
    return m_lagWindows.GetInputLag(which);
}

float CKXEngineClient::DiagGetVideoLagStatAsFloat(const STATS_VALUE& which) const
{
    return m_lagWindows.GetVideoLag(which);
}

float CKXEngineClient::DiagGetDisplayFPS(STATS_VALUE which) const
{
    return static_cast<float>(m_frameTiming.GetFPS(which));
}

float CKXEngineClient::GetNormalisedVideoEfficiency(STATS_VALUE which)
{
    return static_cast<float>(m_videoEfficiency.Get(which));
}

float CKXEngineClient::DiagGetCodecFPS()
{
    float fps = 60.0f;
    // The coder's frame counter is the engine thread's.
    CallOnEngineThread(
        [&] {
            const CCoderInfo* video = FindFirstCoder(CODER_CLASS_VIDEO);
            if (video && video->coder)
                fps = static_cast<float>(video->coder->GetFPSStats().Get(STATS_MEAN));
        },
        kDiagnosticsWaitMs);
    return fps;
}

int CKXEngineClient::DiagGetMsSinceLastInputAsInt()
{
    return static_cast<int>(GetInputClockTime() - GetLastInputTime());
}
