/*
 * Holds the process-wide network record and, inside it, the table of requests in flight. A request
 * is registered under an id, header and body bytes are fed in under that id, and Complete erases
 * the entry and signals its event; being in the table is what pending means. m_messageLock guards
 * the table, while m_encoderLock guards the CA path, the spare curl handle and the game server
 * values. The free functions at the end install, remove and query the record through a slot with a
 * lock of its own.
 */
#include "osa/NetworkAPI.h"

#include "log/KXLog.h"
#include "osa/HttpHeaderLine.h"
#include "osa/NetworkRequests.h"
#include "osa/OSAString.h"
#include "osa/OSATime.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

// Header bytes of one request that may wait for their line feed; libcurl hands over
// whole lines, so only a broken peer comes near this.
constexpr size_t kMaxPendingHeaderBytes = 128 * 1024;
// Bodies kept by the tracking callbacks are small JSON replies.
constexpr size_t kMaxKeptBodyBytes = 1024 * 1024;

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialisation.
CritSect& recordLock()
{
    static CritSect lock("NetworkAPIRecord");
    return lock;
}

std::shared_ptr<vl::net::CNetworkAPI>& recordSlot()
{
    static std::shared_ptr<vl::net::CNetworkAPI> record; // guarded by recordLock()
    return record;
}

} // namespace

namespace vl::net {

// Returns a copy of the shared pointer, so a caller keeps its record alive even if the slot is
// emptied or refilled meanwhile. The result is null before initialisation and after a reset.
std::shared_ptr<CNetworkAPI> NetworkAPI()
{
    CritSectScope scope(recordLock());
    return recordSlot();
}

bool ParseGameServerReply(const std::string& body, tGameServerReply& out)
{
    // Reset first, so a failed parse cannot leave values from an earlier reply. The last argument
    // of parse turns exceptions off, and bad text comes back as a discarded value.
    out = tGameServerReply();
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return false;
    // A missing key or one of another type reads as empty and is not a failure: an empty object
    // returns true with all three values empty.
    const auto text = [&reply](const char* key) -> std::string {
        const auto it = reply.find(key);
        return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    out.serverIP = text("serverIP");
    out.sessionId = text("sessionid");
    // The port may come as text or as a number; "8080" and 8080 both end up as the string 8080.
    const auto port = reply.find("serverPort");
    if (port != reply.end()) {
        if (port->is_string())
            out.serverPort = port->get<std::string>();
        else if (port->is_number())
            out.serverPort = port->dump();
    }
    return true;
}

CNetworkAPI::CNetworkAPI(const std::string& caFilePath) : m_caPath(caFilePath)
{
    // This can yield null, which HasSpareHandle reports; the constructor itself does not fail.
    m_spareHandle = curl_easy_init();
}

CNetworkAPI::~CNetworkAPI()
{
    ReleaseSpareHandle();
}

std::string CNetworkAPI::CAPath()
{
    CritSectScope scope(m_encoderLock);
    return m_caPath;
}

bool CNetworkAPI::HasSpareHandle()
{
    CritSectScope scope(m_encoderLock);
    return m_spareHandle != nullptr;
}

// May run more than once, first from a reset and later from the destructor; nulling the handle
// keeps it from being cleaned up twice. Clearing the path means that threads still holding the
// record read an empty one from then on.
void CNetworkAPI::ReleaseSpareHandle()
{
    CritSectScope scope(m_encoderLock);
    if (m_spareHandle)
        curl_easy_cleanup(m_spareHandle);
    m_spareHandle = nullptr;
    m_caPath.clear();
}

// Ids count up and are not handed back when a request ends, so a late callback for a finished
// request finds no entry instead of hitting a newer one. The event is shared so that a waiter can
// keep it after the entry is erased.
uint64_t CNetworkAPI::Register(CurlSession* session)
{
    CritSectScope scope(m_messageLock);
    const uint64_t id = m_nextId++;
    tRequest& request = m_requests[id];
    request.session = session;
    request.answered = std::make_shared<COSAEvent>();
    return id;
}

bool CNetworkAPI::IsPending(uint64_t id)
{
    CritSectScope scope(m_messageLock);
    return m_requests.count(id) != 0;
}

// The entry is erased before the event is set, so a thread that wakes finds the request gone. Of
// several calls for one id only the first finds the entry; the others signal nothing and, if
// logUnknown is set, log the id.
void CNetworkAPI::Complete(uint64_t id, bool logUnknown)
{
    std::shared_ptr<COSAEvent> answered;
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it != m_requests.end()) {
            answered = it->second.answered;
            m_requests.erase(it);
        }
    }
    if (answered)
        answered->SetEvent();
    else if (logUnknown)
        KXLogLine(LOG_LEVEL_ERROR, "Message complete: Not one I was expecting (%" PRIu64 ")", id);
}

// Unlike Complete, this does not signal the event: a thread already waiting on the request is not
// woken and notices the removal only at its next check.
void CNetworkAPI::Forget(uint64_t id)
{
    CritSectScope scope(m_messageLock);
    m_requests.erase(id);
}

size_t CNetworkAPI::PendingCount()
{
    CritSectScope scope(m_messageLock);
    return m_requests.size();
}

// Readies the same entry for another try: the id and event stay, while leftover header and body
// bytes go so that they cannot mix with the new reply. A length of -1 stands for unknown.
void CNetworkAPI::ResetAttempt(uint64_t id)
{
    CritSectScope scope(m_messageLock);
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    it->second.headerBytes.clear();
    it->second.body.clear();
    it->second.expectedLength = -1;
}

// Returns true only when the time ran out with the request still in the table; an answered,
// forgotten or unknown id gives false. The event is copied out under the lock and then waited on
// without it, since Complete needs that lock to finish the request.
bool CNetworkAPI::WaitWhilePending(uint64_t id, uint32_t ms)
{
    std::shared_ptr<COSAEvent> answered;
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it == m_requests.end())
            return false;
        answered = it->second.answered;
    }
    if (ms == OSA_WAIT_FOREVER) {
        // Waking up proves nothing by itself; the table is asked again each time and decides when
        // the wait ends.
        while (IsPending(id))
            answered->WaitEvent(OSA_WAIT_FOREVER);
        return false;
    }
    const uint32_t start = OSA_ReadMillisecondTimer();
    for (;;) {
        if (!IsPending(id))
            return false;
        // Unsigned subtraction stays right when a 32-bit timer wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. The test below also keeps ms - elapsed from going under zero.
        const uint32_t elapsed = OSA_ReadMillisecondTimer() - start;
        if (elapsed >= ms)
            return true;
        answered->WaitEvent(ms - elapsed);
    }
}

// Returns false for a refused status or an overlong line. An id no longer in the table gives true,
// because the headers that follow an early completion are harmless leftovers.
bool CNetworkAPI::OnHeaderBytes(uint64_t id, const char* data, size_t size)
{
    KXLogLine(LOG_LEVEL_NONE, "Received %d bytes header data", static_cast<int>(size));
    std::string badLine;
    bool tooLong = false;
    bool complete = false;
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it == m_requests.end())
            return true;
        tRequest& request = it->second;
        request.headerBytes.append(data, size);
        std::string line;
        // One call may bring several lines or part of one. The loop stops at the first bad status
        // or at completion, and bytes without a line feed stay in headerBytes for the next call.
        while (!complete && badLine.empty() && TakeHttpHeaderLine(request.headerBytes, line)) {
            const tHttpHeaderLine parsed = ParseHttpHeaderLine(line);
            switch (parsed.kind) {
            case eHttpHeaderLine::END_OF_HEADERS:
                break; // ends a block; the body (or the final reply after a 1xx) follows
            case eHttpHeaderLine::STATUS:
                // A 100 or 200 passes and the loop goes on, while 301 or 404 is kept as the bad
                // line. 201 and 204 complete the request here, without waiting for a body.
                if (parsed.status < 100 || parsed.status > 299)
                    badLine = line;
                else if (parsed.status == 201 || parsed.status == 204)
                    complete = true;
                break;
            case eHttpHeaderLine::HEADER:
                if (HttpHeaderNameIs(parsed.name, "Content-Length")) {
                    request.expectedLength = ParseHttpContentLength(parsed.value);
                    // With a length of zero no body bytes will arrive to finish the request
                    // through AppendBody, so it has to complete here.
                    if (request.expectedLength == 0)
                        complete = true;
                }
                break;
            }
        }
        // Measured after whole lines have been taken out, so the limit applies to the unfinished
        // line and not to the headers in total.
        if (badLine.empty() && !complete && request.headerBytes.size() > kMaxPendingHeaderBytes)
            tooLong = true;
    }
    if (!badLine.empty()) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Bad HTTP return code: request %" PRIu64 " : %s", id, badLine.c_str());
        return false;
    }
    if (tooLong) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Bad HTTP header: request %" PRIu64 " : a line longer than %zu bytes", id,
                  kMaxPendingHeaderBytes);
        return false;
    }
    // Called after the scope above has ended, because Complete takes m_messageLock itself.
    if (complete)
        Complete(id, true);
    return true;
}

// A non-zero length for a known id is stored and the method returns. Zero means there is no body
// to wait for, so the request is completed once the lock is released. An unknown id falls through
// to the log.
void CNetworkAPI::SetExpectedLength(uint64_t id, int64_t length)
{
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it != m_requests.end()) {
            it->second.expectedLength = length;
            if (length != 0)
                return;
        }
    }
    if (length == 0 && IsPending(id)) {
        Complete(id, true);
        return;
    }
    KXLogLine(LOG_LEVEL_ERROR, "Message set length: Told length for a message I wasn't expecting (%" PRIu64 ": %" PRId64 ")",
              id, length);
}

// A result of -1 can mean an unknown length as well as an unknown id; only the second is logged.
int64_t CNetworkAPI::ExpectedLength(uint64_t id)
{
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it != m_requests.end())
            return it->second.expectedLength;
    }
    KXLogLine(LOG_LEVEL_ERROR, "Message get length: Asked for length for a message I wasn't expecting (%" PRIu64 ")", id);
    return -1;
}

// Returns true only on the call that brings the body up to the expected length; until then the
// caller's string is left untouched. With an unknown length of -1 it does not complete the
// request.
bool CNetworkAPI::AppendBody(uint64_t id, const char* data, size_t size, std::string* body)
{
    bool complete = false;
    {
        CritSectScope scope(m_messageLock);
        const auto it = m_requests.find(id);
        if (it == m_requests.end())
            return false;
        tRequest& request = it->second;
        // A reply larger than any the client expects is kept only up to the cap.
        const size_t room = kMaxKeptBodyBytes - std::min(request.body.size(), kMaxKeptBodyBytes);
        // With 1048570 bytes already kept, a chunk of 100 adds only 6, and the rest is dropped.
        request.body.append(data, std::min(size, room));
        const auto kept = static_cast<int64_t>(request.body.size());
        // Reaching or passing the length both count: with 10 expected, two chunks of 6 complete
        // the request at 12 bytes, and all 12 are handed over. The copy is made under the lock
        // because Complete erases the entry.
        complete = request.expectedLength >= 0 && kept >= request.expectedLength;
        if (complete && body)
            *body = request.body;
    }
    if (complete)
        Complete(id, true);
    return complete;
}

// The three values change together under one lock, but each getter locks separately, so values
// read one after another may come from different replies.
void CNetworkAPI::SetGameServer(const tGameServerReply& reply)
{
    CritSectScope scope(m_encoderLock);
    m_gameServerIp = reply.serverIP;
    m_gameServerPort = reply.serverPort;
    m_sessionId = reply.sessionId;
}

std::string CNetworkAPI::GameServerIp()
{
    CritSectScope scope(m_encoderLock);
    return m_gameServerIp;
}

std::string CNetworkAPI::GameServerPort()
{
    CritSectScope scope(m_encoderLock);
    return m_gameServerPort;
}

std::string CNetworkAPI::SessionId()
{
    CritSectScope scope(m_encoderLock);
    return m_sessionId;
}

} // namespace vl::net

void initNativeNetworkAPI(const std::string& caFilePath)
{
    // Must come before the record is made, since the record's constructor already asks curl for a
    // handle.
    curl_global_init(CURL_GLOBAL_ALL);
    auto record = std::make_shared<vl::net::CNetworkAPI>(caFilePath);
    // Read before the move below, which leaves the local pointer empty.
    const bool haveHandle = record->HasSpareHandle();
    bool replaced = false;
    {
        CritSectScope scope(recordLock());
        // A second initialisation still takes effect: the new record replaces the old one, and the
        // replacement is logged once the lock is released.
        replaced = recordSlot() != nullptr;
        recordSlot() = std::move(record);
    }
    if (replaced)
        KXLogLine(LOG_LEVEL_CRITICAL, "Critical error - initialising Network API more than once!");
    if (!haveHandle)
        KXLogLine(LOG_LEVEL_ERROR, "NetworkAPI: Could not create a curl session. Network API operations disabled (does "
                                   "not include UI or gameplay)");
    KXLogLine(LOG_LEVEL_NONE, "cURL set up");
}

void resetNativeNetworkAPI()
{
    std::shared_ptr<vl::net::CNetworkAPI> record;
    {
        CritSectScope scope(recordLock());
        // The record is taken out under the lock and dealt with outside it, so new callers see no
        // record at once. The handle is then released explicitly, because other references may
        // delay the destructor.
        record = std::move(recordSlot());
        recordSlot().reset();
    }
    if (!record) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Critical error - resetting Network API when it's not valid!");
        return;
    }
    record->ReleaseSpareHandle();
    KXLogLine(LOG_LEVEL_NONE, "cURL reset");
    // A request still running on another thread holds its own reference; the record
    // goes when the last one lets go.
}

bool NetworkAPIExists()
{
    return vl::net::NetworkAPI() != nullptr;
}

std::string getNetworkAPICAPath()
{
    // Holding a reference through the call means a reset on another thread cannot destroy the
    // record in the middle of it. The getters below work the same way.
    const auto record = vl::net::NetworkAPI();
    return record ? record->CAPath() : std::string();
}

std::string getNetworkAPIGameServerIp()
{
    const auto record = vl::net::NetworkAPI();
    return record ? record->GameServerIp() : std::string();
}

std::string getNetworkAPIGameServerPort()
{
    const auto record = vl::net::NetworkAPI();
    return record ? record->GameServerPort() : std::string();
}

std::string getNetworkAPISessionId()
{
    const auto record = vl::net::NetworkAPI();
    return record ? record->SessionId() : std::string();
}

size_t NetworkAPIPendingRequestCount()
{
    const auto record = vl::net::NetworkAPI();
    return record ? record->PendingCount() : 0;
}

// The match is exact and case-sensitive, so "EventHub" gives the unknown format, which
// SendMetricsJsonWithParams refuses.
METRICS_FORMAT metricsFormat(const char* name)
{
    if (!name)
        return METRICS_FORMAT_UNKNOWN;
    if (std::strcmp(name, "eventhub") == 0)
        return METRICS_FORMAT_EVENTHUB;
    if (std::strcmp(name, "none") == 0)
        return METRICS_FORMAT_NONE;
    return METRICS_FORMAT_UNKNOWN;
}

std::wstring serverSessionToVelmoraURL(const std::string& hostAndPort)
{
    // Splits at the first colon: "play:8080" gives server=play and port=8080. Without a colon the
    // whole text is the host and the port parameter stays empty.
    const size_t colon = hostAndPort.find(':');
    const std::string host = hostAndPort.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : hostAndPort.substr(colon + 1);
    return L"velmora://?server=" + toWstring(host) + L"&port=" + toWstring(port);
}
