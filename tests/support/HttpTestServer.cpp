/*
 * A small HTTP/1.1 server, plain or TLS, that answers test clients with prepared replies. One
 * thread accepts connections and gives each its own thread, which runs Serve: read a request,
 * record it, pick a reply, write it, and go round again while the connection is kept. The request
 * list, the reply sources and the lists of connections and threads are shared under m_mutex.
 * Waiting on m_changed serves both tests that await requests and workers that sleep, so that
 * stopping can cut a delay short.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kxtest {

namespace {

// Tested before each read, so the buffer can pass this limit by at most one read.
constexpr size_t kMaxHeaderBytes = 1024 * 1024;
// Caps a single TLS write and a paced chunk. It is also the length of the filler text, so a chunk
// of an endless body cannot run past the end of pattern().
constexpr size_t kSlice = 64 * 1024;

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: tolower is undefined for negative values, which a plain char
               // above 127 may have.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const char* reasonFor(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

const std::string& pattern()
{
    static const std::string bytes(kSlice, 'x');
    return bytes;
}

} // namespace

// The first match wins, whatever the case of its letters. A missing header and an empty one both
// give an empty string; HasHeader tells them apart.
std::string HttpRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return std::string();
}

bool HttpRequest::HasHeader(const std::string& name) const
{
    for (const auto& header : headers)
        if (sameName(header.first, name))
            return true;
    return false;
}

HttpReply HttpReply::Status(int status, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Owns one accepted socket and its optional TLS state. The serving thread does the reading and
// writing, while the server's destructor may call Shutdown from outside.
class HttpTestServer::Connection {
public:
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Connection() { Close(); }

    bool Handshake()
    {
        return !m_ssl || SSL_accept(m_ssl) == 1;
    }
    // Bytes read (>0), 0 when the peer is gone, -1 when nothing came within the time.
    int Read(char* buffer, size_t size, int timeoutMs)
    {
        // Bytes that TLS has already decrypted no longer make the socket readable, so polling
        // first could time out with data at hand.
        if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0)
                return -1;
            // An interrupted poll counts as "nothing yet", and the caller simply tries again.
            if (ready < 0)
                return errno == EINTR ? -1 : 0;
        }
        const int n = m_ssl ? SSL_read(m_ssl, buffer, static_cast<int>(size))
                            : static_cast<int>(::recv(m_fd, buffer, size, 0));
        return n > 0 ? n : 0;
    }
    bool Write(const char* data, size_t size)
    {
        while (size > 0) {
            // One call may take only part of the data, so the loop moves on by what was accepted.
            // The cap also keeps the length within an int.
            const int n = m_ssl ? SSL_write(m_ssl, data, static_cast<int>(std::min(size, kSlice)))
                                : static_cast<int>(::send(m_fd, data, size, MSG_NOSIGNAL));
            if (n <= 0) {
                if (!m_ssl && n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // From another thread: makes every blocked read or write on this connection return.
    void Shutdown()
    {
        // The lock keeps Close from releasing the descriptor between the test and the shutdown,
        // when its number could already belong to another socket.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    void Close()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Both members are cleared, so the second call, from the destructor after Serve has closed
        // the connection, does nothing.
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::mutex m_lock;
    int m_fd;   // guarded by m_lock for Shutdown and Close; the serving thread alone reads and writes
    SSL* m_ssl;
};

// Each step that fails returns before the accept thread is started, and the destructor joins that
// thread only if it exists.
HttpTestServer::HttpTestServer(bool tls, const char* address) : m_tls(tls), m_address(address)
{
    // A client that goes away mid-reply must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        const TestCertificates& certificates = Certificates();
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || !certificates.ok ||
            SSL_CTX_use_certificate_chain_file(context, certificates.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, certificates.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            return;
        }
        m_context = context;
    }
    // Writing to this pipe wakes the accept loop out of its poll.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    m_listener = ListenTcp(address, &m_port);
    if (m_listener < 0)
        return;
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread is joined first, so no connection or worker can be added
// afterwards; then the open sockets are shut down, which frees workers blocked in a read or write.
// The listener, the pipe and the TLS context are released last, when no thread uses them any more.
HttpTestServer::~HttpTestServer()
{
    m_stopping = true;
    m_changed.notify_all();
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& connection : m_open)
            connection->Shutdown();
        // The threads are moved out and joined without the lock, since a worker may need m_mutex
        // to finish and would otherwise deadlock with the join.
        workers.swap(m_workers);
    }
    for (auto& worker : workers)
        worker.join();
    if (m_listener >= 0)
        ::close(m_listener);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return std::string(m_tls ? "https://" : "http://") + m_address + ":" + std::to_string(m_port) + path;
}

void HttpTestServer::Queue(HttpReply reply)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_queue.push_back(std::move(reply));
}

void HttpTestServer::SetDefault(HttpReply reply)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_default = std::move(reply);
}

void HttpTestServer::SetHandler(std::function<HttpReply(const HttpRequest&)> handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handler = std::move(handler);
}

std::vector<HttpRequest> HttpTestServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

size_t HttpTestServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.size();
}

// A request counts once its body has arrived, before its reply is chosen, so this can return true
// while the client still waits for the answer.
bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

// A sleep that stopping can interrupt: true when the server is stopping, false when the whole
// duration passed.
bool HttpTestServer::WaitStopping(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, duration, [&] { return m_stopping.load(); });
}

// A handler takes precedence and leaves the queue untouched. Otherwise queued replies are used
// once each, in order, and the default answers whenever the queue is empty.
HttpReply HttpTestServer::ReplyFor(const HttpRequest& request)
{
    std::function<HttpReply(const HttpRequest&)> handler;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_handler) {
            if (m_queue.empty())
                return m_default;
            HttpReply reply = std::move(m_queue.front());
            m_queue.pop_front();
            return reply;
        }
        handler = m_handler;
    }
    // Called on a copy and without the lock, so a handler may itself call Queue or Requests.
    // Handlers for different connections can run at the same time.
    return handler(request);
}

void HttpTestServer::AcceptLoop()
{
    while (!m_stopping) {
        pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The timeout makes the loop look at m_stopping at least about once a second, even without
        // a wake-up byte.
        if (::poll(watched, 2, 1000) <= 0 || m_stopping)
            continue;
        if (!(watched[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        SSL* ssl = nullptr;
        if (m_context) {
            ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
            SSL_set_fd(ssl, fd);
        }
        auto connection = std::make_shared<Connection>(fd, ssl);
        // Counted before the TLS handshake, so a connection whose handshake fails is included.
        ++m_connections;
        std::lock_guard<std::mutex> guard(m_mutex);
        // Leaving here drops the last reference to the connection, whose destructor closes the
        // socket.
        if (m_stopping)
            break;
        m_open.push_back(connection);
        m_workers.emplace_back([this, connection] { Serve(connection); });
    }
}

void HttpTestServer::Serve(std::shared_ptr<Connection> connection)
{
    // Closes the socket on each way out of Serve. Dropping the pointer would not do so, because
    // m_open still holds the connection, and the client would not see the end.
    struct Closer {
        Connection& c;
        ~Closer() { c.Close(); }
    } closer{*connection};
    if (!connection->Handshake())
        return;
    std::string pending;
    char buffer[16384];
    // Reads until `pending` holds `want` bytes; false when the peer went or the server stops.
    const auto fill = [&](size_t want) {
        while (pending.size() < want) {
            // The short timeout bounds how long a quiet connection takes to notice that the server
            // is stopping.
            const int n = connection->Read(buffer, sizeof buffer, 50);
            if (m_stopping || n == 0)
                return false;
            if (n > 0)
                pending.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };

    // One round per request. Bytes beyond the current request stay in pending and begin the next
    // one.
    while (!m_stopping) {
        size_t headerEnd;
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            // Asking for one byte more than is held means waiting for whatever arrives next.
            if (pending.size() > kMaxHeaderBytes || !fill(pending.size() + 1))
                return;
        }
        HttpRequest request;
        {
            const std::string head = pending.substr(0, headerEnd);
            pending.erase(0, headerEnd + 4);
            size_t lineStart = 0;
            bool first = true;
            // For "GET / HTTP/1.1", CRLF, "A: b" the head is 20 long: the first line ends at 14,
            // the next starts at 16 and ends at 20, and the start then moves to 22, which ends the
            // loop.
            while (lineStart <= head.size()) {
                size_t lineEnd = head.find("\r\n", lineStart);
                if (lineEnd == std::string::npos)
                    lineEnd = head.size();
                const std::string line = head.substr(lineStart, lineEnd - lineStart);
                lineStart = lineEnd + 2;
                if (first) {
                    first = false;
                    const size_t a = line.find(' ');
                    // A missing first space carries over into b, so the single test below covers
                    // both spaces.
                    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
                    if (b == std::string::npos)
                        return;
                    request.method = line.substr(0, a);
                    request.target = line.substr(a + 1, b - a - 1);
                    request.version = line.substr(b + 1);
                    continue;
                }
                const size_t colon = line.find(':');
                if (colon != std::string::npos)
                    request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            }
        }
        size_t length = 0;
        const std::string lengthText = request.Header("Content-Length");
        if (!lengthText.empty())
            length = std::strtoull(lengthText.c_str(), nullptr, 10);
        // A body of exactly 64 MiB is still read; a longer one ends the connection without a
        // reply.
        if (length > 64 * 1024 * 1024)
            return;
        // The interim answer is sent only while part of the body is still to come.
        if (sameName(request.Header("Expect"), "100-continue") && m_sendContinue && pending.size() < length) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!connection->Write(kContinue, sizeof kContinue - 1))
                return;
        }
        if (!fill(length))
            return;
        request.body = pending.substr(0, length);
        pending.erase(0, length);

        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(request);
        }
        m_changed.notify_all();

        const HttpReply reply = ReplyFor(request);
        if (reply.delay.count() > 0 && WaitStopping(reply.delay))
            return;
        if (reply.stall) {
            // Hold the connection, reading and dropping whatever comes, until the client
            // gives up or the server stops.
            for (;;) {
                const int n = connection->Read(buffer, sizeof buffer, 50);
                if (m_stopping || n == 0)
                    return;
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.reason.empty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // An endless body has no length to announce, so closing the connection marks its end.
        if (reply.contentLength && !reply.endless)
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (reply.close || reply.endless)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!connection->Write(head.data(), head.size()))
            return;

        if (reply.bytesPerSecond == 0 && !reply.endless) {
            if (!connection->Write(reply.body.data(), reply.body.size()))
                return;
            // Here the count grows only after the whole body is written, whereas a paced body adds
            // to it chunk by chunk.
            m_bodyBytesSent += reply.body.size();
        } else {
            // Paced on an absolute schedule so that the average rate holds whatever the
            // scheduler does to single slices.
            const auto start = std::chrono::steady_clock::now();
            size_t sent = 0;
            for (;;) {
                if (!reply.endless && sent >= reply.body.size())
                    break;
                // Without a rate, a full slice is due each round.
                size_t due = sent + kSlice;
                if (reply.bytesPerSecond) {
                    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
                    // The total due by now, not the next step. At 100000 bytes a second, 50000 are
                    // due after 0.5 s; with 40000 sent, the next chunk is 10000.
                    due = static_cast<size_t>(elapsed.count() * static_cast<double>(reply.bytesPerSecond));
                }
                // The comparison guards the unsigned subtraction, which would wrap if nothing were
                // due. After a long stall the cap spreads the backlog over several rounds.
                size_t chunk = due > sent ? std::min(due - sent, kSlice) : 0;
                if (!reply.endless)
                    chunk = std::min(chunk, reply.body.size() - sent);
                if (chunk > 0) {
                    const char* data = reply.endless ? pattern().data() : reply.body.data() + sent;
                    if (!connection->Write(data, chunk))
                        return;
                    sent += chunk;
                    m_bodyBytesSent += chunk;
                } else if (WaitStopping(std::chrono::milliseconds(5))) {
                    return;
                }
                if (m_stopping)
                    return;
            }
        }
        if (reply.close || reply.endless)
            return;
    }
}

} // namespace kxtest
