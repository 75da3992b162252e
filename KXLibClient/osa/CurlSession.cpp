/*
 * Runs blocking web requests on one reused libcurl handle. Each request method registers an id
 * with the network API, points the callbacks at a context on its own stack, performs the transfer
 * and then waits while the API holds the id as pending. The callbacks run inside curl_easy_perform
 * and report to the API under that id. Options stay on the handle between requests, so a method
 * must set whatever an earlier one may have changed.
 */
#include "osa/CurlSession.h"

#include "log/KXLog.h"
#include "osa/HttpHeaderLine.h"
#include "osa/NetworkRequests.h"

#include <cinttypes>
#include <memory>

namespace {

// userData must be a tCurlRequestContext whose api outlives the transfer; the request methods here
// hold their own api until they return.
vl::net::CNetworkAPI* apiOf(void* userData)
{
    return static_cast<vl::net::CNetworkAPI*>(static_cast<tCurlRequestContext*>(userData)->api);
}

uint64_t idOf(void* userData)
{
    return static_cast<tCurlRequestContext*>(userData)->id;
}

// Header values come from the page and the service; a line break in one would let it
// add headers of its own to the request.
bool breaksHeaderLine(const std::string& text)
{
    // The explicit length 3 keeps the NUL in the search set. A NUL matters because c_str() would
    // cut the header line there. "abc\r\nX: 1" matches at position 3 and is refused.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string primaryIp(CURL* handle)
{
    char* ip = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip)
        return "(PRIMARY_IP failed)";
    return ip;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // curl_slist_append copies the line, so a temporary may be passed. On failure it returns null
    // and leaves the old list intact, so list is replaced only after the check and the destructor
    // can still free it.
    bool add(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            return false;
        list = grown;
        return true;
    }
};

} // namespace

CurlSession::CurlSession(const std::string& caFilePath) : m_handle(curl_easy_init()), m_caFilePath(caFilePath)
{
    KXLogLine(LOG_LEVEL_TRACE, "Curl created : %08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_handle)));
    ApplySessionOptions();
}

CurlSession::~CurlSession()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
    KXLogLine(LOG_LEVEL_TRACE, "Curl destroyed: %08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_handle)));
}

// Set once per handle. (Not through curl_easy_reset between requests: libcurl loses the
// cookie-file setting's memory on a reset.) Each request sets what it changes.
void CurlSession::ApplySessionOptions()
{
    if (!m_handle)
        return;
    curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, "");
    // Keeps libcurl from using signals for time-outs, which would affect the whole process when
    // transfers run on several threads.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFilePath.empty())
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_caFilePath.c_str());
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, 60L);
    // Total time in seconds. The posts replace it with their own limit in milliseconds, and
    // CanGetURL sets it back.
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 60L);
    // URLs come from the page: only web requests, never files or other protocols.
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
}

// True means the request is still pending after ms, so the caller has timed out; false means it is
// no longer pending. A null API also gives false.
bool CurlSession::WaitForResponseOrTimeout(uint64_t requestId, uint32_t ms)
{
    const auto api = vl::net::NetworkAPI();
    return api && api->WaitWhilePending(requestId, ms);
}

// Sends one post, retried on a time-out. False means it could not be sent or libcurl reported an
// error; a reply still pending after a finished transfer returns true. contentTypeLine is a whole
// header line, while signature is only the value.
bool CurlSession::PostEventHub(const std::string& url, const std::string& signature, const std::string& contentTypeLine,
                               const std::string& body, uint32_t waitMs)
{
    const auto api = vl::net::NetworkAPI();
    if (!api || !m_handle) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() failed postEventHub : %s. url: %s",
                  api ? "no curl session" : "no network API", url.c_str());
        return false;
    }
    const std::string host = HostOfURL(url);
    if (breaksHeaderLine(signature) || breaksHeaderLine(contentTypeLine) || breaksHeaderLine(host)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() failed postEventHub : %s. url: %s",
                  "a header value holds a line break", url.c_str());
        return false;
    }
    tCurlRequestContext context{api.get(), api->Register(this)};

    HeaderList headers;
    const bool listed = headers.add(contentTypeLine) && headers.add("Authorization: " + signature) &&
                        headers.add("Host: " + host);
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, kPostAttemptTimeoutMs);
    // The size first, so that the copy takes every byte of the body.
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps its own copy, so each retry sends the same body from the handle.
    curl_easy_setopt(m_handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, headerResult);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, dontCareResponseData);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &context);

    CURLcode result = listed ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    // Only a time-out is retried; any other result ends the loop. If kPostAttempts were 3,
    // time-outs in the first two attempts would log "2 of 3" and "3 of 3", and a third would leave
    // CURLE_OPERATION_TIMEDOUT to be reported as a failure below.
    for (int attempt = 1; listed && attempt <= kPostAttempts; ++attempt) {
        // A timed-out attempt may already have delivered part of a reply, so the API is told that
        // a new attempt begins under the same id.
        api->ResetAttempt(context.id);
        result = curl_easy_perform(m_handle);
        if (result != CURLE_OPERATION_TIMEDOUT || attempt == kPostAttempts)
            break;
        KXLogLine(LOG_LEVEL_WARNING, "curl_easy_perform() timed out for %s / %s , retrying (%d of %d)",
                  primaryIp(m_handle).c_str(), url.c_str(), attempt + 1, kPostAttempts);
    }
    // libcurl keeps only the pointer, and HeaderList frees the list when this method returns; the
    // reused handle would be left pointing at freed memory.
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);

    if (result != CURLE_OK) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() failed postEventHub : %s. url: %s",
                  curl_easy_strerror(result), url.c_str());
        api->Complete(context.id, true);
        return false;
    }
    if (WaitForResponseOrTimeout(context.id, waitMs)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() timeout %s : Might have worked, might not. Will assume it did.",
                  url.c_str());
        api->Forget(context.id);
    }
    return true;
}

// Unlike the posts, this returns false when the request is still pending after waitMs.
// CURLOPT_FAILONERROR is not set, so an HTTP error status is not by itself a libcurl error.
bool CurlSession::CanGetURL(const std::string& url, uint32_t waitMs)
{
    const auto api = vl::net::NetworkAPI();
    if (!api || !m_handle) {
        KXLogLine(LOG_LEVEL_ERROR, "GetURL() could not retrieve document with error %s from url: %s",
                  api ? "no curl session" : "no network API", url.c_str());
        return false;
    }
    tCurlRequestContext context{api.get(), api->Register(this)};
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    // Switches the handle back from an earlier POST, which would otherwise stay in force.
    curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 60L); // a post before may have shortened it
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, headerResult);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, dontCareResponseData);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &context);
    const CURLcode result = curl_easy_perform(m_handle);
    if (result != CURLE_OK) {
        KXLogLine(LOG_LEVEL_ERROR, "GetURL() could not retrieve document with error %s from url: %s",
                  curl_easy_strerror(result), url.c_str());
        api->Complete(context.id, true);
        return false;
    }
    if (WaitForResponseOrTimeout(context.id, waitMs)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() timeout %s : Not a promising sign.", url.c_str());
        api->Forget(context.id);
        return false;
    }
    return true;
}

// Makes a single attempt, without the retry loop of PostEventHub, so a time-out fails at once. The
// headers are literals and need no line-break check. A reply still pending after waitMs counts as
// success.
bool CurlSession::PostJson(const std::string& url, const std::string& body, uint32_t waitMs)
{
    const auto api = vl::net::NetworkAPI();
    if (!api || !m_handle) {
        KXLogLine(LOG_LEVEL_ERROR, "curl_easy_perform() failed postJson : %s. url: %s",
                  api ? "no curl session" : "no network API", url.c_str());
        return false;
    }
    tCurlRequestContext context{api.get(), api->Register(this)};
    HeaderList headers;
    // "Accept:" with no value removes libcurl's default Accept header.
    const bool listed = headers.add("Content-Type: application/json") &&
                        headers.add("Access-Control-Allow-Credentials: true") && headers.add("Accept:");
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, kPostAttemptTimeoutMs);
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(m_handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, headerResult);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, dontCareResponseData);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &context);
    const CURLcode result = listed ? curl_easy_perform(m_handle) : CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    if (result != CURLE_OK) {
        KXLogLine(LOG_LEVEL_ERROR, "curl_easy_perform() failed postJson : %s. url: %s", curl_easy_strerror(result),
                  url.c_str());
        api->Complete(context.id, true);
        return false;
    }
    if (WaitForResponseOrTimeout(context.id, waitMs)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "curl_easy_perform() timeout %s : Might have worked, might not. Will assume it did.",
                  url.c_str());
        api->Forget(context.id);
    }
    return true;
}

// performing thread
size_t headerResult(char* data, size_t size, size_t count, void* userData)
{
    const size_t bytes = size * count;
    // libcurl takes a count other than the one it passed as an error. When the API refuses a
    // 20-byte header, the 0 returned here aborts the transfer and curl_easy_perform gives
    // CURLE_WRITE_ERROR.
    return apiOf(userData)->OnHeaderBytes(idOf(userData), data, bytes) ? bytes : 0;
}

// performing thread
size_t dontCareResponseData(char* data, size_t size, size_t count, void* userData)
{
    (void)data;
    const size_t bytes = size * count;
    KXLogLine(LOG_LEVEL_NONE, "Received %d bytes data, but don't care.", static_cast<int>(bytes));
    // libcurl calls this for each chunk, so Complete may run several times for one id. It is not
    // called for an empty body, so the completion of such a reply cannot come from here.
    apiOf(userData)->Complete(idOf(userData), false);
    return bytes;
}

// performing thread
size_t recordAndTrackResponseData(char* data, size_t size, size_t count, void* userData)
{
    const size_t bytes = size * count;
    apiOf(userData)->AppendBody(idOf(userData), data, bytes, nullptr);
    return bytes;
}

// performing thread
size_t receiveGetGameServerResponseData(char* data, size_t size, size_t count, void* userData)
{
    const size_t bytes = size * count;
    KXLogLine(LOG_LEVEL_NONE, "Received %d bytes game server response data", static_cast<int>(bytes));
    vl::net::CNetworkAPI* api = apiOf(userData);
    std::string body;
    // One reply may arrive in several chunks. Parsing is held back until AppendBody returns true,
    // and SetGameServer runs only after a successful parse. A failed parse is logged by size alone
    // and does not abort the transfer.
    if (api->AppendBody(idOf(userData), data, bytes, &body)) {
        vl::net::tGameServerReply reply;
        if (vl::net::ParseGameServerReply(body, reply))
            api->SetGameServer(reply);
        else
            KXLogLine(LOG_LEVEL_ERROR, "Game server response is not a JSON object (%zu bytes)", body.size());
    }
    return bytes;
}

// performing thread
int curlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* userData)
{
    (void)handle;
    (void)userData;
    // Raw TLS data is left out. The kinds let through come without a terminating NUL, so the text
    // below is built from the size.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT &&
        type != CURLINFO_DATA_IN && type != CURLINFO_DATA_OUT)
        return 0;
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // The signature travels as the Authorization value: it never reaches a log.
        std::string pending = text, line, redacted;
        while (TakeHttpHeaderLine(pending, line)) {
            const tHttpHeaderLine parsed = ParseHttpHeaderLine(line);
            // "Authorization: abc" is logged as "Authorization: xxx", while "Host: h" passes
            // unchanged.
            if (parsed.kind == eHttpHeaderLine::HEADER && HttpHeaderNameIs(parsed.name, "Authorization"))
                line = "Authorization: xxx";
            redacted += line + "\n";
        }
        text = redacted + pending;
    }
    KXLogLine(LOG_LEVEL_NONE, "Curl debug: '%s'", text.c_str());
    return 0;
}
