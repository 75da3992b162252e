// One HTTP(S) conversation on one libcurl easy handle. Requests run synchronously on the
// calling thread and are tracked in the network API's registry until their reply has
// been seen. Peer and host certificates are always verified.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

class CurlSession {
public:
    // An empty path uses the system's trust store.
    explicit CurlSession(const std::string& caFilePath);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    bool IsValid() const { return m_handle != nullptr; }

    // Posts a body with a content-type line, the signature as Authorization and the
    // URL's host. Up to five attempts of 2000 ms each when they time out; a reply still
    // outstanding after `waitMs` counts as delivered.
    bool PostEventHub(const std::string& url, const std::string& signature, const std::string& contentTypeLine,
                      const std::string& body, uint32_t waitMs);
    // True when the URL answers with a success status within its wait.
    bool CanGetURL(const std::string& url, uint32_t waitMs);
    // Waits while the request is pending, at most ms (OSA_WAIT_FOREVER: no limit);
    // true when it is still pending at the end.
    bool WaitForResponseOrTimeout(uint64_t requestId, uint32_t ms);
    // Posts a JSON body once.
    bool PostJson(const std::string& url, const std::string& body, uint32_t waitMs);

    static constexpr long kPostAttemptTimeoutMs = 2000;
    static constexpr int kPostAttempts = 5;

private:
    void ApplySessionOptions();

    CURL* m_handle;
    std::string m_caFilePath;
};

// What every libcurl callback of a tracked request gets as its user data.
struct tCurlRequestContext {
    void* api = nullptr; // the network API record (vl::net::CNetworkAPI), kept alive by the caller
    uint64_t id = 0;
};

// libcurl callbacks; `userData` is a tCurlRequestContext.
size_t headerResult(char* data, size_t size, size_t count, void* userData);
size_t dontCareResponseData(char* data, size_t size, size_t count, void* userData);
size_t recordAndTrackResponseData(char* data, size_t size, size_t count, void* userData);
size_t receiveGetGameServerResponseData(char* data, size_t size, size_t count, void* userData);
// Traces libcurl's conversation (not installed by default); Authorization values are
// blanked before anything is written.
int curlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* userData);
