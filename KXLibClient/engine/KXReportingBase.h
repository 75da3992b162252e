// The reporting target of the engine client: a passive store through which the engine
// thread publishes what the rest of the client needs to know about the game session,
// read by the session object and the metrics thread. It keeps the connection health with
// a short history, the game events the server sent, the pause state as the client asked
// for it and as the server confirmed it, and the input indexes sent and acknowledged
// that the input-lag measurement needs.
//
// Threads: the engine thread reports while holding the engine client's
// "ClientReportingTarget"; the input thread reports the input indexes it sends; the main
// thread reads events, health and pause state, and reports the client's pause requests;
// the metrics thread reads the health and sleeps on the wake event. Each part of the
// store has its own lock, so any of these may call at any time.
#pragma once

#include "engine/RollingStats.h"
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSATime.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

// 0 "None", 1 "Poor", 2 "Acceptable", 3 "Good", 4 "Excellent".
using tReportingConnectionHealth = int;

// The health's text; "??? INVALID ???" for a value outside 0..4.
const char* connectionHealthString(int health);

class CKXReportingBase {
public:
    // The metrics thread wakes early once the health has held one value this many times in a row.
    static constexpr uint32_t kSettledHealthReports = 10;
    static constexpr size_t kHealthWindow = 10;
    // A server pause report this long after a request that still disagrees is logged.
    static constexpr uint32_t kPauseSyncGraceMs = 1000;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;

    // The wake event is not owned and may be null.
    explicit CKXReportingBase(COSAEvent* wakeEvent);
    virtual ~CKXReportingBase();
    CKXReportingBase(const CKXReportingBase&) = delete;
    CKXReportingBase& operator=(const CKXReportingBase&) = delete;

    virtual void ReportFrameTiming(uint32_t receive, uint32_t decode, uint32_t decode2);
    virtual void ReportGameEvent(int player, const std::string& text);
    virtual void ReportSentInputIndex(uint16_t index);
    virtual void ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes);
    virtual void ReadInputIndexes(uint16_t frame, std::set<uint16_t>& out);
    // Forgets every sent index up to and including this one.
    virtual void ClearDataForInputIndex(uint16_t index);
    // Forgets the acknowledgements of every frame up to and including this one.
    virtual void ClearDataForFrameIndex(uint16_t frame);
    virtual void ReportServerPauseState(bool paused);
    virtual void ReportClientPauseState(bool paused);
    // A server state was reported and differs from the one the client asked for.
    virtual bool IsPauseStateOutOfSync() const;
    // The latest server report is not older than the client's latest request.
    virtual bool IsPauseStateConfirmed() const;
    virtual void ReportUnused() {}

    void UpdateConnectionHealth(tReportingConnectionHealth health);
    int GetConnectionHealth() const;
    // The mean of the window rounded to the nearest whole value, 4 while it is empty.
    int GetSmoothedConnectionHealth() const;
    // A statistic of the health window (the diagnostics read the mean and its extremes).
    double GetConnectionHealthStat(STATS_VALUE which) const;
    // Empties the health window (each diagnostics report starts a new one).
    void ResetConnectionHealth();
    // The oldest event not yet taken; false when there is none.
    bool RetrieveEvent(int& player, std::string& event);

    // The session object clears the event before it goes away.
    void SetWakeEvent(COSAEvent* wakeEvent);
    // The clock of the pause bookkeeping; not owned, null for the accurate clock.
    void SetTimeProvider(OSATimeProvider* provider);

    // What the last ReportFrameTiming stored, and the server's latest pause state.
    void GetFrameTiming(uint32_t& receive, uint32_t& decode, uint32_t& decode2) const;
    bool GetServerPauseState(bool& paused) const;
    // The state the client last asked for (false before any request).
    bool GetClientPauseState() const;
    size_t GetSentInputIndexCount();
    size_t GetAcknowledgedFrameCount();

private:
    struct tGameEvent {
        int player;
        std::string text;
    };

    mutable CritSect m_healthLock{"ReportingTargetHealth"};
    RollingStats<int, kHealthWindow> m_health; // guarded by m_healthLock
    COSAEvent* m_wakeEvent;                    // guarded by m_healthLock
    bool m_wakeSent = false;                   // guarded by m_healthLock

    mutable CritSect m_pauseLock{"ReportingTargetPauseState"};
    OSAOverridableTimeProvider m_time;      // set before use; reads lock nothing
    uint32_t m_frameReceive = 0;            // guarded by m_pauseLock, as the other small values
    uint32_t m_frameDecode = 0;             // guarded by m_pauseLock
    uint32_t m_frameDecode2 = 0;            // guarded by m_pauseLock
    uint32_t m_firstServerReport = kNoTime; // guarded by m_pauseLock
    uint32_t m_lastServerReport = kNoTime;  // guarded by m_pauseLock
    bool m_serverPaused = false;            // guarded by m_pauseLock
    uint32_t m_clientRequest = kNoTime;     // guarded by m_pauseLock
    bool m_clientPaused = false;            // guarded by m_pauseLock

    CritSect m_eventsLock{"ReportingTargetGameEvents"};
    std::deque<tGameEvent> m_events; // guarded by m_eventsLock

    CritSect m_sentLock{"ReportingTargetSentInputPackets"};
    std::set<uint16_t> m_sent; // guarded by m_sentLock

    CritSect m_receivedLock{"ReportingTargetReceivedInputPackets"};
    std::map<uint16_t, std::set<uint16_t>> m_received; // guarded by m_receivedLock
};
