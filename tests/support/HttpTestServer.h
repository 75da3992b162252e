// A real HTTP/1.1 server on loopback, plain or over TLS, for the suites that talk to the
// service: scripted replies (status, headers, body, a delay, a stall, a throttled or
// endless body) and a record of every request it read.
#pragma once

#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kxtest {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::string body;
    // The first header of that name, compared without regard to case; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    std::string reason; // empty: the usual text for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool contentLength = true; // send a Content-Length for the body
    std::chrono::milliseconds delay{0}; // before the status line
    bool stall = false;        // read the request, then never answer
    size_t bytesPerSecond = 0; // pace the body (0: all at once)
    bool endless = false;      // a body without end, until the client goes away
    bool close = false;        // close the connection after the reply

    static HttpReply Status(int status, std::string body = std::string());
};

// A CA and a server certificate for 127.0.0.1 and localhost, made once per process.
struct TestCertificates {
    bool ok = false;
    std::string caFile;   // PEM of the CA, for the client's trust
    std::string certFile; // server certificate chain
    std::string keyFile;
};
const TestCertificates& Certificates();

class HttpTestServer {
public:
    explicit HttpTestServer(bool tls = false, const char* address = kClientAddress);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool ok() const { return m_listener >= 0; }
    uint16_t port() const { return m_port; }
    // "http://address:port" + path (https with TLS).
    std::string Url(const std::string& path = "/") const;

    // Replies are used in order, one per request; when none is queued the default goes.
    void Queue(HttpReply reply);
    void SetDefault(HttpReply reply);
    // Chooses the reply for each request instead of the queue.
    void SetHandler(std::function<HttpReply(const HttpRequest&)> handler);
    // Answer "Expect: 100-continue" before reading the body (the default).
    void SetSendContinue(bool send) { m_sendContinue = send; }

    std::vector<HttpRequest> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) const;
    size_t ConnectionCount() const { return m_connections.load(); }
    // Body bytes sent so far over all replies.
    size_t BodyBytesSent() const { return m_bodyBytesSent.load(); }

    class Connection;

private:
    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> connection);
    HttpReply ReplyFor(const HttpRequest& request);
    bool WaitStopping(std::chrono::milliseconds duration);

    bool m_tls;
    std::string m_address;
    int m_listener = -1;
    uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};
    void* m_context = nullptr; // SSL_CTX
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sendContinue{true};
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_bodyBytesSent{0};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<HttpReply> m_queue;                             // guarded by m_mutex
    HttpReply m_default;                                       // guarded by m_mutex
    std::function<HttpReply(const HttpRequest&)> m_handler;    // guarded by m_mutex
    std::vector<HttpRequest> m_requests;                       // guarded by m_mutex
    std::vector<std::shared_ptr<Connection>> m_open;           // guarded by m_mutex
    std::vector<std::thread> m_workers;                        // guarded by m_mutex
};

} // namespace kxtest
