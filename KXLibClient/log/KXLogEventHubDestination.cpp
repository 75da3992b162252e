/*
 * Turns batches of log lines into JSON and posts them to an event hub from the writer thread.
 * ThreadedFlushLines puts earlier unsent lines in front of the new ones, has GenerateMessage build
 * and check a record for each, wraps them with FormatBatch and hands the body to Send. A batch
 * that fails goes back to the unsent list for the next call. The configuration shares
 * m_parametersLock with the base class's contexts, since the main thread may replace it while the
 * writer is reading.
 */
#include "log/KXLogEventHubDestination.h"

#include "osa/CurlSession.h"
#include "osa/NetworkAPI.h"
#include "osa/OSAString.h"
#include "osa/UTF8Text.h"

#include <nlohmann/json.hpp>

namespace {

const char* levelName(KXLogLevel level)
{
    switch (level) {
    case LOG_LEVEL_CRITICAL:
        return "FATAL";
    case LOG_LEVEL_ERROR:
        return "ERROR";
    case LOG_LEVEL_WARNING:
        return "WARN";
    case LOG_LEVEL_INFO:
    case LOG_LEVEL_IMPORTANT:
    case LOG_LEVEL_V_IMPORTANT:
        return "INFO";
    case LOG_LEVEL_TRACE:
        return "TRACE";
    // Other levels give null, and FormatRecord then leaves the logLevel member out.
    default:
        return nullptr;
    }
}

// Context and configuration texts come from the page and the session URL: mended and
// escaped so the record stays valid JSON whatever they hold.
void addMember(std::string& record, const char* key, const std::string& value)
{
    if (value.empty())
        return;
    record += "  \"";
    record += key;
    record += "\": \"";
    record += encodeJSON(vl::ReplaceInvalidUTF8(value));
    // The trailing comma is valid because FormatRecord puts the message member after all of these.
    // Key "region" with value "eu" appends "region": "eu", including the comma.
    record += "\",";
}

} // namespace

bool EventHubDetails::Valid() const
{
    // The environment, region and build fields may be empty; they just drop out of the records.
    return !url.empty() && !sas.empty() && level != LOG_LEVEL_NOT_SET;
}

void EventHubDetails::LogDetails(KXLogLevel logLevel) const
{
    KXLogLine(logLevel,
              "Logging config: url: %s sas :xxx env : %s region : %s : buildNum : %s buildHash : %s level : %d",
              url.c_str(), env.c_str(), region.c_str(), buildNum.c_str(), buildHash.c_str(), static_cast<int>(level));
}

KXLogEventHubDestination::KXLogEventHubDestination(const std::string& deviceId, const std::string& clientRunId,
                                                   KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel,
                                                   size_t flushSize)
    : KXLogNetworkDestination("EventHubDestination", deviceId, clientRunId, lowestLevel, immediateFlushLevel, flushSize)
{
}

KXLogEventHubDestination::~KXLogEventHubDestination()
{
    // Must happen in this destructor: the writer calls this class's ThreadedFlushLines and Send
    // and reads m_config.
    Shutdown();
}

void KXLogEventHubDestination::ChangeConfig(const EventHubDetails& details)
{
    {
        CritSectScope scope(m_parametersLock);
        m_config = details;
    }
    // Done outside m_parametersLock, so the logger's recompute does not run under it. An unset
    // level leaves the current one in force.
    if (details.level != LOG_LEVEL_NOT_SET)
        SetLowestLevel(details.level);
}

EventHubDetails KXLogEventHubDestination::Config()
{
    CritSectScope scope(m_parametersLock);
    return m_config;
}

std::string KXLogEventHubDestination::FormatRecord(const LogContextDetails& context, const EventHubDetails& config,
                                                   const std::string& deviceId, const std::string& clientRunId,
                                                   const LogLine& line)
{
    std::string record = "{";
    addMember(record, "sessionid", context.sessionId);
    addMember(record, "userid", context.userId);
    addMember(record, "gameid", context.gameId);
    addMember(record, "requestid", context.requestId);
    addMember(record, "clientrunid", clientRunId);
    addMember(record, "environment", config.env);
    addMember(record, "region", config.region);
    addMember(record, "deviceid", deviceId);
    addMember(record, "buildnumber", config.buildNum);
    addMember(record, "buildhash", config.buildHash);
    if (const char* name = levelName(line.level))
        addMember(record, "logLevel", name);
    addMember(record, "service", GetMessageSourceComponent(line.text));
    record += "  \"message\": \"";
    // Appended as it is, because Log already escaped it; a second pass would double the
    // backslashes.
    record += line.text;
    record += "\"}";
    return record;
}

std::string KXLogEventHubDestination::FormatBatch(const std::vector<std::string>& records)
{
    std::string body = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i)
            body += ',';
        body += "{\"body\":\"";
        // The record becomes a string inside another JSON document, so its quotes are escaped once
        // more: {"a":"b"} is sent as {"body":"{\"a\":\"b\"}"}.
        body += encodeJSON(records[i]);
        body += "\"}";
    }
    body += ']';
    return body;
}

std::string KXLogEventHubDestination::GenerateMessage(const LogLine& line)
{
    // Looked up by the line's own time, so a line sent late keeps the session it was logged in.
    // The call takes m_parametersLock itself and therefore stays outside the block below.
    const LogContextDetails context = GetContextForTime(line.time);
    std::string record;
    {
        CritSectScope scope(m_parametersLock);
        record = FormatRecord(context, m_config, m_deviceId, m_clientRunId, line);
    }
    std::string complaint;
    try {
        // Parsing the finished record catches both malformed text, through the exception, and
        // valid JSON of another kind.
        if (!nlohmann::json::parse(record).is_object())
            complaint = "not a JSON object";
    } catch (const nlohmann::json::exception& error) {
        complaint = error.what();
    }
    if (complaint.empty())
        return record;
    KXLogLine(LOG_LEVEL_ERROR, "Message contained JSON error: '%s', Message: '%s'", complaint.c_str(), record.c_str());
    return std::string();
}

// writer thread
void KXLogEventHubDestination::ThreadedFlushLines(const std::vector<LogLine>& lines)
{
    std::string url, signature;
    {
        // Copied out so that the lock is not held during the network post.
        CritSectScope scope(m_parametersLock);
        url = m_config.url;
        signature = m_config.sas;
    }
    // Returning before TakeUnsentLines leaves any earlier unsent lines where they are.
    if (url.empty())
        return; // not configured yet: these lines are not kept

    std::vector<LogLine> batch = TakeUnsentLines();
    batch.insert(batch.end(), lines.begin(), lines.end());

    bool sent = false;
    if (NetworkAPIExists()) {
        std::vector<std::string> records;
        records.reserve(batch.size());
        // Records are rebuilt at each attempt, so a retried line carries the configuration current
        // at that attempt.
        for (const LogLine& line : batch)
            records.push_back(GenerateMessage(line));
        CurlSession session(getNetworkAPICAPath());
        sent = Send(&session, url, signature, kContentTypeLine, FormatBatch(records), kResponseWaitMs);
    }
    if (!sent) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Message send failure. Sending %d lines to try again next time",
                  static_cast<int>(batch.size()));
        // Moved last, after the message above has read the batch size. Without a network API the
        // batch arrives here too.
        KeepUnsentLines(std::move(batch));
    }
}

bool KXLogEventHubDestination::Send(CurlSession* session, const std::string& url, const std::string& signature,
                                    const std::string& contentTypeLine, const std::string& body, uint32_t waitMs)
{
    return session && session->PostEventHub(url, signature, contentTypeLine, body, waitMs);
}
