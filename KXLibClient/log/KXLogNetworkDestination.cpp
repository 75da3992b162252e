/*
 * Adds session contexts and a retry list to the threaded destination. Log mends and escapes a line
 * before the base class buffers it, and the setters append time-stamped contexts that
 * GetContextForTime later searches by a line's time. Contexts and unsent lines have separate
 * locks, so keeping a failed batch does not hold up a context change.
 */
#include "log/KXLogNetworkDestination.h"

#include "osa/OSAString.h"
#include "osa/UTF8Text.h"

// The context list starts with one default entry at time 0 and is never emptied, so front() and
// back() can be used without a check.
KXLogNetworkDestination::KXLogNetworkDestination(const std::string& name, const std::string& deviceId,
                                                 const std::string& clientRunId, KXLogLevel lowestLevel,
                                                 KXLogLevel immediateFlushLevel, size_t flushSize)
    : KXLogThreadedDestination(name + "Thread", lowestLevel, immediateFlushLevel, flushSize), m_deviceId(deviceId),
      m_clientRunId(clientRunId), m_parametersLock((name + "Parameters").c_str()), m_contexts(1),
      m_unsentLock((name + "UnsentLines").c_str())
{
}

KXLogNetworkDestination::~KXLogNetworkDestination() = default;

void KXLogNetworkDestination::Log(KXLogLevel level, const std::string& line)
{
    // The base class tests the level again; testing here as well saves mending and escaping a line
    // that would be dropped.
    if (level < LowestLevel())
        return;
    // A line cut inside a character, or carrying a server's bytes, would make the record
    // invalid JSON; the complaint about that would be logged here in turn and loop.
    KXLogDestination::Log(level, encodeJSON(vl::ReplaceInvalidUTF8(line)));
}

void KXLogNetworkDestination::LogDestinationDetails()
{
    const LogContextDetails latest = LatestContext();
    SelfLog("KXLogNetworkDestination: SessionID '" + latest.sessionId + "' UserID '" + latest.userId + "' DeviceID '" +
            m_deviceId + "' ClientRunID '" + m_clientRunId + "' Unsent Messages: " + std::to_string(UnsentLineCount()));
}

void KXLogNetworkDestination::SetSessionDetails(const std::string& gameId, const std::string& requestId,
                                                const std::string& sessionId)
{
    LogContextDetails context;
    context.time = Now();
    context.userId = LatestContext().userId;
    context.gameId = gameId;
    context.requestId = requestId;
    context.sessionId = sessionId;
    AddNewContext(context);
}

void KXLogNetworkDestination::SetUserID(const std::string& userId)
{
    LogContextDetails context = LatestContext();
    context.time = Now();
    context.userId = userId;
    AddNewContext(context);
}

void KXLogNetworkDestination::AddNewContext(const LogContextDetails& context)
{
    bool backwards = false;
    {
        CritSectScope scope(m_parametersLock);
        // Compared before the push, while back() is still the previous context. A context with an
        // earlier time is added all the same, and the warning is logged once the lock is released.
        backwards = context.time < m_contexts.back().time;
        m_contexts.push_back(context);
    }
    if (backwards)
        KXLogLine(LOG_LEVEL_WARNING, "Set Session details : Time going backwards");
}

LogContextDetails KXLogNetworkDestination::GetContextForTime(uint32_t time)
{
    CritSectScope scope(m_parametersLock);
    const LogContextDetails* found = &m_contexts.front();
    for (const LogContextDetails& context : m_contexts) {
        // With contexts starting at 0, 500 and 900, time 700 yields the one from 500 and time 900
        // the one from 900. Among equal times the last added wins.
        if (context.time > time)
            break;
        found = &context;
    }
    return *found;
}

LogContextDetails KXLogNetworkDestination::LatestContext()
{
    CritSectScope scope(m_parametersLock);
    return m_contexts.back();
}

size_t KXLogNetworkDestination::UnsentLineCount()
{
    CritSectScope scope(m_unsentLock);
    return m_unsent.size();
}

std::vector<LogLine> KXLogNetworkDestination::TakeUnsentLines()
{
    std::vector<LogLine> taken;
    CritSectScope scope(m_unsentLock);
    taken.swap(m_unsent);
    return taken;
}

void KXLogNetworkDestination::KeepUnsentLines(std::vector<LogLine> batch)
{
    // Drops from the front, where the oldest lines are: of 1200 lines the first 200 go.
    if (batch.size() > kUnsentLimit)
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(kUnsentLimit));
    CritSectScope scope(m_unsentLock);
    // Replaces the list instead of adding to it, so the caller must first take the old lines and
    // merge them into the batch, as ThreadedFlushLines does.
    m_unsent = std::move(batch);
}
