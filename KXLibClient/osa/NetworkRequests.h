// The request registry behind the network API, shared by CurlSession and its libcurl
// callbacks. Not for use outside the HTTP session code.
#pragma once

#include "osa/CritSect.h"
#include "osa/OSAEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class CurlSession;
typedef void CURL;

namespace vl::net {

// The game-server fields of a reply to a session request.
struct tGameServerReply {
    std::string serverIP;
    std::string serverPort;
    std::string sessionId;
};

// Parses a reply body that should be a JSON object with "serverIP" (string),
// "serverPort" (string or number) and "sessionid" (string); false unless it is an
// object. Absent or mistyped members stay empty.
bool ParseGameServerReply(const std::string& body, tGameServerReply& out);

class CNetworkAPI {
public:
    explicit CNetworkAPI(const std::string& caFilePath);
    ~CNetworkAPI();
    CNetworkAPI(const CNetworkAPI&) = delete;
    CNetworkAPI& operator=(const CNetworkAPI&) = delete;

    std::string CAPath();
    bool HasSpareHandle();
    void ReleaseSpareHandle();

    uint64_t Register(CurlSession* session);
    bool IsPending(uint64_t id);
    // Removes the request. `logUnknown` reports a completion of an id that is not pending.
    void Complete(uint64_t id, bool logUnknown);
    // Gives up on a request without a word: used once its caller has stopped waiting.
    void Forget(uint64_t id);
    size_t PendingCount();
    // Starts a new attempt of the request: forgets header bytes and length of the last one.
    void ResetAttempt(uint64_t id);
    // Waits until the request is answered or the time passes; true when still pending.
    bool WaitWhilePending(uint64_t id, uint32_t ms);

    // Header callback work: appends the bytes and handles each whole line; false to abort.
    bool OnHeaderBytes(uint64_t id, const char* data, size_t size);
    void SetExpectedLength(uint64_t id, int64_t length);
    int64_t ExpectedLength(uint64_t id);
    // Body kept by the tracking callbacks; completes the request at its expected length.
    // True when the body is complete, with a copy of it in `body`.
    bool AppendBody(uint64_t id, const char* data, size_t size, std::string* body);

    void SetGameServer(const tGameServerReply& reply);
    std::string GameServerIp();
    std::string GameServerPort();
    std::string SessionId();

private:
    struct tRequest {
        int64_t expectedLength = -1;
        std::string headerBytes;
        std::string body;
        CurlSession* session = nullptr; // not owned; only names the requester
        std::shared_ptr<COSAEvent> answered;
    };

    CritSect m_encoderLock{"NativeNetworkEncoder"};
    CURL* m_spareHandle = nullptr; // guarded by m_encoderLock
    std::string m_caPath;          // guarded by m_encoderLock
    std::string m_gameServerIp;    // guarded by m_encoderLock
    std::string m_gameServerPort;  // guarded by m_encoderLock
    std::string m_sessionId;       // guarded by m_encoderLock

    CritSect m_messageLock{"MessageList"};
    uint64_t m_nextId = 1;                               // guarded by m_messageLock
    std::unordered_map<uint64_t, tRequest> m_requests;   // guarded by m_messageLock
};

// The record while it exists; the shared owner keeps it alive for a request that is
// running while another thread resets the network API.
std::shared_ptr<CNetworkAPI> NetworkAPI();

} // namespace vl::net
