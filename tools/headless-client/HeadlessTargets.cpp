/*
 * Measures what the engine delivers to its picture, sound, input and reporting targets. NotePacket
 * stamps a frame number as its packets arrive, and DrawScreen turns the stamp into a latency; sent
 * input indexes wait in m_pending until a frame acknowledges them, which gives the round trip. The
 * sound, input and reporting overrides also call their base class, so its work still gets done.
 * Histograms are filled and read under each target's lock, as the session reads them from another
 * thread.
 */
#include "HeadlessTargets.h"

#include "coder/VideoBuffer.h"
#include "osa/OSATime.h"

#include <algorithm>

namespace {

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One entry for each uint16_t value, so a frame number indexes the tables without a range check.
CHeadlessVideoTarget::CHeadlessVideoTarget()
    : m_lastStamp(65536, 0), m_lastHandledNs(65536, 0), m_haveStamp(65536, false)
{
}

void CHeadlessVideoTarget::NotePacket(uint16_t frame, uint32_t receiveTime)
{
    // The latest packet wins: with reordering that is the one the frame waited for.
    m_lastStamp[frame] = receiveTime;
    m_lastHandledNs[frame] = SteadyNs();
    m_haveStamp[frame] = true;
}

void CHeadlessVideoTarget::DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type)
{
    // Both clocks are read before the observer runs, so its time does not count as latency.
    const uint32_t now = OSA_ReadAccurateMillisecondTimer();
    const int64_t nowNs = SteadyNs();
    if (m_observer && picture)
        m_observer(*picture, type);
    // Not counted as decoded, so it affects neither the frame rate nor the session's test for a
    // first picture.
    if (type == FRAME_TYPE_DISCONNECTED) {
        ++m_disconnectPictures;
        return;
    }
    ++m_decoded;
    if (!picture)
        return;
    // Cut to 16 bits to match the packet's number: 65537 looks up entry 1.
    const auto frame = static_cast<uint16_t>(picture->GetInfo().frameNumber);
    if (!m_haveStamp[frame])
        return;
    // Each stamp is used once; otherwise a frame with the same number after a wrap could be
    // measured against it.
    m_haveStamp[frame] = false;
    // The signed difference survives a timer wrap: now 3 and stamp 0xFFFFFFFB give 8. A negative
    // result is recorded as 0.
    const auto elapsed = static_cast<int32_t>(now - m_lastStamp[frame]);
    const int64_t share = (nowNs - m_lastHandledNs[frame]) / (1000 * kEngineShareUnitUs);
    CritSectScope hold(m_lock);
    m_latency.Add(elapsed > 0 ? static_cast<uint32_t>(elapsed) : 0u);
    m_engineShare.Add(share > 0 ? static_cast<uint32_t>(std::min<int64_t>(share, 0xFFFFFFFF)) : 0u);
}

CMsHistogram CHeadlessVideoTarget::TotalEngineShare()
{
    CritSectScope hold(m_lock);
    return m_engineShare;
}

CMsHistogram CHeadlessVideoTarget::TakeLatency()
{
    CritSectScope hold(m_lock);
    return m_latency.Take();
}

CMsHistogram CHeadlessVideoTarget::TotalLatency()
{
    CritSectScope hold(m_lock);
    return m_latency.Total();
}

void CHeadlessAudioTarget::Stop()
{
    ++m_stops;
    AudioOpenAL::Stop();
}

bool CHeadlessAudioTarget::StreamAudioBody(int stream, const CAudioBuffer* block)
{
    const bool taken = AudioOpenAL::StreamAudioBody(stream, block);
    ++m_blocks;
    // Read after the block was handed over, so the queue length reflects it; adding 0.5 below
    // rounds 12.6 to 13.
    const double queued = GetQueueState().pendingMs;
    m_queuedMs = queued;
    CritSectScope hold(m_lock);
    m_queued.Add(static_cast<uint32_t>(queued + 0.5));
    return taken;
}

CMsHistogram CHeadlessAudioTarget::TotalQueued()
{
    CritSectScope hold(m_lock);
    return m_queued;
}

bool CHeadlessInputTarget::OnInputSetup(const tKXPacketInputSetup& setup)
{
    ++m_setups;
    return CKXInputBase::OnInputSetup(setup);
}

void CHeadlessReportingTarget::ReportSentInputIndex(uint16_t index)
{
    CKXReportingBase::ReportSentInputIndex(index);
    m_lastSent = index;
    ++m_sent;
    CritSectScope hold(m_lock);
    // Indexes that are never acknowledged would pile up, so a full table drops one entry for each
    // new report.
    if (m_pending.size() >= kMaxPending)
        m_pending.erase(m_pending.begin());
    // An index reported again gets a new time, so its round trip counts from the latest report.
    m_pending[index] = Clock::now();
}

void CHeadlessReportingTarget::ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes)
{
    CKXReportingBase::ReportReceivedInputIndexes(frame, indexes);
    const Clock::time_point now = Clock::now();
    CritSectScope hold(m_lock);
    for (uint16_t index : indexes) {
        auto sent = m_pending.find(index);
        // Already acknowledged, dropped from the full table, or never reported: there is no time
        // to measure from.
        if (sent == m_pending.end())
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - sent->second).count();
        m_roundTrip.Add(static_cast<uint32_t>(ms));
        m_pending.erase(sent);
        ++m_acknowledged;
    }
}

void CHeadlessReportingTarget::ReportGameEvent(int player, const std::string& text)
{
    CKXReportingBase::ReportGameEvent(player, text);
    ++m_gameEvents;
}

void CHeadlessReportingTarget::ReportServerPauseState(bool paused)
{
    CKXReportingBase::ReportServerPauseState(paused);
    ++m_pauseReports;
}

CMsHistogram CHeadlessReportingTarget::TakeRoundTrip()
{
    CritSectScope hold(m_lock);
    return m_roundTrip.Take();
}

CMsHistogram CHeadlessReportingTarget::TotalRoundTrip()
{
    CritSectScope hold(m_lock);
    return m_roundTrip.Total();
}
