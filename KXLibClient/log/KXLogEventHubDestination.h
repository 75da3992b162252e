// The client's log destination: batches of lines posted to the service's event hub as
// JSON records tagged with their session context. Nothing is sent until the front end
// has given the hub's address and signature; lines before that are dropped.
#pragma once

#include "log/KXLogNetworkDestination.h"

#include <string>

class CurlSession;

struct EventHubDetails {
    std::string url;
    std::string sas; // the shared-access signature, sent as the Authorization header; a secret
    std::string env;
    std::string region;
    std::string buildNum;
    std::string buildHash;
    KXLogLevel level = LOG_LEVEL_NOT_SET;

    bool Valid() const;
    // Logs the configuration with the signature masked.
    void LogDetails(KXLogLevel logLevel) const;
};

class KXLogEventHubDestination : public KXLogNetworkDestination {
public:
    KXLogEventHubDestination(const std::string& deviceId, const std::string& clientRunId, KXLogLevel lowestLevel,
                             KXLogLevel immediateFlushLevel, size_t flushSize);
    // Sends what was handed over before it goes.
    ~KXLogEventHubDestination() override;

    // main thread
    void ChangeConfig(const EventHubDetails& details);
    EventHubDetails Config();
    // One JSON record for the line; empty when it would not be a JSON object.
    std::string GenerateMessage(const LogLine& line);
    // writer thread
    void ThreadedFlushLines(const std::vector<LogLine>& lines) override;
    // writer thread: false without a session
    virtual bool Send(CurlSession* session, const std::string& url, const std::string& signature,
                      const std::string& contentTypeLine, const std::string& body, uint32_t waitMs);

    // The record for a line in a given context and configuration (the line's text is
    // already JSON-escaped, as the destination stores it).
    static std::string FormatRecord(const LogContextDetails& context, const EventHubDetails& config,
                                    const std::string& deviceId, const std::string& clientRunId, const LogLine& line);
    // The posted batch: each record as the string member "body" of its own object.
    static std::string FormatBatch(const std::vector<std::string>& records);

    static constexpr const char* kContentTypeLine = "Content-Type: application/vnd.microsoft.servicebus.json";
    static constexpr uint32_t kResponseWaitMs = 100;

private:
    EventHubDetails m_config; // guarded by m_parametersLock
};
