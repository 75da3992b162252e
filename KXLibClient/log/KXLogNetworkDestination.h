// A threaded log destination that remembers the session context in force over time, so
// that each line can be tagged with the context of the moment it was logged, and keeps
// the lines that failed to go out for the next attempt.
#pragma once

#include "log/KXLogDestination.h"
#include "osa/CritSect.h"

#include <cstdint>
#include <string>
#include <vector>

struct LogContextDetails {
    uint32_t time = 0; // ms on the destination's clock when the context began
    std::string userId;
    std::string gameId;
    std::string requestId;
    std::string sessionId;
};

class KXLogNetworkDestination : public KXLogThreadedDestination {
public:
    KXLogNetworkDestination(const std::string& name, const std::string& deviceId, const std::string& clientRunId,
                            KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel, size_t flushSize);
    ~KXLogNetworkDestination() override;

    // any logging thread: stores the line JSON-escaped (ill-formed UTF-8 mended first)
    void Log(KXLogLevel level, const std::string& line) override;
    void LogDestinationDetails() override;

    // main thread: a new context from now on, keeping the latest user id
    void SetSessionDetails(const std::string& gameId, const std::string& requestId, const std::string& sessionId);
    // main thread: a new context from now on, keeping the latest game, request and session ids
    void SetUserID(const std::string& userId);
    void AddNewContext(const LogContextDetails& context);
    // The latest context that began at or before the time; the first one when none did.
    LogContextDetails GetContextForTime(uint32_t time);

    static constexpr size_t kUnsentLimit = 1000;
    size_t UnsentLineCount();

protected:
    LogContextDetails LatestContext();
    // writer thread: takes the unsent lines out, leaving the list empty
    std::vector<LogLine> TakeUnsentLines();
    // writer thread: the batch becomes the unsent list, cut to its newest kUnsentLimit lines
    void KeepUnsentLines(std::vector<LogLine> batch);

    const std::string m_deviceId;
    const std::string m_clientRunId;
    CritSect m_parametersLock;

private:
    std::vector<LogContextDetails> m_contexts; // guarded by m_parametersLock
    CritSect m_unsentLock;
    std::vector<LogLine> m_unsent; // guarded by m_unsentLock
};
