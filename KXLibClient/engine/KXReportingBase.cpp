/*
 * Keeps the session's shared state in separately locked parts: connection health, frame timing
 * with the pause state, game events, sent inputs and acknowledged inputs. No method holds two of
 * the locks at once, so there is no lock order to keep, and callers get copies instead of
 * references to guarded data. Health samples go into a rolling window and may signal the wake
 * event; game events leave in the order they came. Sent and acknowledged inputs pile up until the
 * ClearData methods remove them, so the consumer has to call those regularly.
 */
#include "engine/KXReportingBase.h"

#include "log/KXLog.h"

#include <cinttypes>

namespace {

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

} // namespace

const char* connectionHealthString(int health)
{
    switch (health) {
    case 0:
        return "None";
    case 1:
        return "Poor";
    case 2:
        return "Acceptable";
    case 3:
        return "Good";
    case 4:
        return "Excellent";
    default:
        return "??? INVALID ???";
    }
}

CKXReportingBase::CKXReportingBase(COSAEvent* wakeEvent) : m_wakeEvent(wakeEvent) {}

CKXReportingBase::~CKXReportingBase() = default;

// Shares its lock with the signalling in UpdateConnectionHealth. Once a call with null has
// returned, the old event is no longer touched and its owner can destroy it.
void CKXReportingBase::SetWakeEvent(COSAEvent* wakeEvent)
{
    CritSectScope hold(m_healthLock);
    m_wakeEvent = wakeEvent;
}

void CKXReportingBase::SetTimeProvider(OSATimeProvider* provider)
{
    m_time.Override(provider);
}

// engine thread
void CKXReportingBase::ReportFrameTiming(uint32_t receive, uint32_t decode, uint32_t decode2)
{
    CritSectScope hold(m_pauseLock);
    m_frameReceive = receive;
    m_frameDecode = decode;
    m_frameDecode2 = decode2;
}

void CKXReportingBase::GetFrameTiming(uint32_t& receive, uint32_t& decode, uint32_t& decode2) const
{
    CritSectScope hold(m_pauseLock);
    receive = m_frameReceive;
    decode = m_frameDecode;
    decode2 = m_frameDecode2;
}

// engine thread
void CKXReportingBase::UpdateConnectionHealth(tReportingConnectionHealth health)
{
    CritSectScope hold(m_healthLock);
    m_health.AddSample(health);
    KXLogLine(LOG_CONNECTION_QUALITY, "Connection: New health stat: %d", health);
    // Without an event the sample is still kept; only the wake-up is skipped.
    if (!m_wakeEvent)
        return;
    // Both a full window and a long enough run are required. Ten reports of 4 into an empty window
    // signal on the tenth and the eleventh stays quiet; a 3 then breaks the run and clears
    // m_wakeSent, so the next settled run can signal again.
    const bool settled =
        m_health.GetCount() == kHealthWindow && m_health.GetRepeatCount() >= kSettledHealthReports;
    if (!settled) {
        m_wakeSent = false;
    } else if (!m_wakeSent) {
        // Once per settled run: the metrics thread reports the new value early.
        m_wakeEvent->SetEvent();
        m_wakeSent = true;
    }
}

int CKXReportingBase::GetConnectionHealth() const
{
    CritSectScope hold(m_healthLock);
    return m_health.GetLast();
}

int CKXReportingBase::GetSmoothedConnectionHealth() const
{
    CritSectScope hold(m_healthLock);
    if (m_health.GetCount() == 0)
        return 4;
    // Adding 0.5 and cutting off the fraction rounds to nearest for values that are not negative:
    // a mean of 3.5 gives 4, a mean of 2.4 gives 2.
    return static_cast<int>(m_health.Get(STATS_MEAN) + 0.5);
}

double CKXReportingBase::GetConnectionHealthStat(STATS_VALUE which) const
{
    CritSectScope hold(m_healthLock);
    return m_health.Get(which);
}

void CKXReportingBase::ResetConnectionHealth()
{
    CritSectScope hold(m_healthLock);
    m_health.Reset();
    // Cleared together with the window, so a run that settles after the reset signals again even
    // if its value is the old one.
    m_wakeSent = false;
}

// engine thread
void CKXReportingBase::ReportGameEvent(int player, const std::string& text)
{
    {
        // The scope ends before the log line, so the main thread does not wait for logging to take
        // an event.
        CritSectScope hold(m_eventsLock);
        m_events.push_back({player, text});
    }
    KXLogLine(LOG_LEVEL_INFO, "CKXReportingBase::ReportGameEvent(): In-game event for local player %d: %s", player,
              text.c_str());
}

// main thread
bool CKXReportingBase::RetrieveEvent(int& player, std::string& event)
{
    // The test for an event and its removal happen under one hold of the lock, so two callers
    // cannot take the same event. On false both outputs keep their values.
    CritSectScope hold(m_eventsLock);
    if (m_events.empty())
        return false;
    player = m_events.front().player;
    event = std::move(m_events.front().text);
    m_events.pop_front();
    return true;
}

// engine thread
void CKXReportingBase::ReportServerPauseState(bool paused)
{
    KXLogLine(LOG_LEVEL_INFO, "CKXReportingBase::ReportServerPauseState(): Server pause state: %d", paused ? 1 : 0);
    const uint32_t now = m_time.GetTime();
    CritSectScope hold(m_pauseLock);
    if (m_firstServerReport == kNoTime) {
        KXLogLine(LOG_LEVEL_INFO, "First server pause state recorded");
        m_firstServerReport = now;
    }
    m_lastServerReport = now;
    m_serverPaused = paused;
    // Before the first client request there is nothing to compare with; the server's state and
    // time are already stored.
    if (m_clientRequest == kNoTime)
        return;
    const uint32_t age = now - m_clientRequest;
    // The time was read before the lock was taken, so a client request can slip in between and be
    // newer than now. A request 5 ms newer makes age wrap to 0xFFFFFFFB, which the upper bound
    // rejects. An age of exactly 1000 is still within the grace; 1001 with differing states is
    // logged.
    if (age > kPauseSyncGraceMs && age < 0x80000000u && m_serverPaused != m_clientPaused)
        KXLogLine(LOG_LEVEL_ERROR, "Client requested pause state %s %ums ago, but server is not in sync",
                  trueFalse(m_clientPaused), age);
}

// main thread
void CKXReportingBase::ReportClientPauseState(bool paused)
{
    {
        // Request time and state change under one hold, so a server report cannot pair the new
        // state with the old time.
        CritSectScope hold(m_pauseLock);
        m_clientRequest = m_time.GetTime();
        m_clientPaused = paused;
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "Client pause state now: %s", trueFalse(paused));
}

// Until the client makes a request its state counts as not paused, so a server that reports a
// pause by then is out of sync.
bool CKXReportingBase::IsPauseStateOutOfSync() const
{
    CritSectScope hold(m_pauseLock);
    return m_lastServerReport != kNoTime && m_serverPaused != m_clientPaused;
}

// Compares times only, not states, so a confirmed state can still be out of sync. The signed
// difference carries it over the clock's wrap: a request at 0xFFFFFFF0 and a report at 0x10 differ
// by 32, which confirms, while the reverse gives -32, which does not.
bool CKXReportingBase::IsPauseStateConfirmed() const
{
    CritSectScope hold(m_pauseLock);
    if (m_lastServerReport == kNoTime)
        return false;
    // A server report without any client request leaves nothing to wait for.
    if (m_clientRequest == kNoTime)
        return true;
    // At or after the request, across the clock's wrap.
    return static_cast<int32_t>(m_lastServerReport - m_clientRequest) >= 0;
}

bool CKXReportingBase::GetClientPauseState() const
{
    CritSectScope hold(m_pauseLock);
    return m_clientPaused;
}

bool CKXReportingBase::GetServerPauseState(bool& paused) const
{
    CritSectScope hold(m_pauseLock);
    // Written in either case; before the first server report it is false, and the return value
    // tells the two apart.
    paused = m_serverPaused;
    return m_lastServerReport != kNoTime;
}

// input thread
void CKXReportingBase::ReportSentInputIndex(uint16_t index)
{
    {
        CritSectScope hold(m_sentLock);
        m_sent.insert(index);
    }
    KXLogLine(LOG_INPUT_LAG_LIVE, "Input Lag: Sending %u", static_cast<unsigned>(index));
}

// engine thread
void CKXReportingBase::ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes)
{
    // Logged before the lock is taken, to keep the hold short.
    for (uint16_t index : indexes)
        KXLogLine(LOG_INPUT_LAG_LIVE, "Input Lag: Received %u during %u", static_cast<unsigned>(index),
                  static_cast<unsigned>(frame));
    CritSectScope hold(m_receivedLock);
    auto found = m_received.find(frame);
    if (found == m_received.end()) {
        m_received.emplace(frame, indexes);
        return;
    }
    KXLogLine(LOG_LEVEL_WARNING, "Duplicate acknowledgement for frame %d", static_cast<int>(frame));
    // A repeated frame adds to what is known instead of replacing it: {3, 4} followed by {4, 5}
    // leaves {3, 4, 5}.
    found->second.insert(indexes.begin(), indexes.end());
}

void CKXReportingBase::ReadInputIndexes(uint16_t frame, std::set<uint16_t>& out)
{
    // Cleared first, so an unknown frame gives an empty set and not the caller's old content.
    out.clear();
    CritSectScope hold(m_receivedLock);
    auto found = m_received.find(frame);
    if (found != m_received.end())
        out = found->second;
}

// Works in the numeric order of the map's keys and only from a frame that is present: with frames
// 5, 7 and 9, clearing 7 leaves 9, while clearing 6 removes nothing.
void CKXReportingBase::ClearDataForFrameIndex(uint16_t frame)
{
    CritSectScope hold(m_receivedLock);
    auto found = m_received.find(frame);
    if (found == m_received.end()) {
        KXLogLine(LOG_LEVEL_TRACE, "Trying to delete info for frame %d that is not in list", static_cast<int>(frame));
        return;
    }
    KXLogLine(LOG_LEVEL_INFO, "Deleted info for frames up to %d", static_cast<int>(frame));
    m_received.erase(m_received.begin(), std::next(found));
}

void CKXReportingBase::ClearDataForInputIndex(uint16_t index)
{
    CritSectScope hold(m_sentLock);
    auto found = m_sent.find(index);
    if (found == m_sent.end()) {
        KXLogLine(LOG_LEVEL_WARNING, "Trying to delete info for input index %d that is not in list",
                  static_cast<int>(index));
        return;
    }
    // The end of an erased range is exclusive, hence the step past the found index: from 10, 11
    // and 12, clearing 11 leaves 12.
    m_sent.erase(m_sent.begin(), std::next(found));
}

size_t CKXReportingBase::GetSentInputIndexCount()
{
    CritSectScope hold(m_sentLock);
    return m_sent.size();
}

size_t CKXReportingBase::GetAcknowledgedFrameCount()
{
    CritSectScope hold(m_receivedLock);
    return m_received.size();
}
