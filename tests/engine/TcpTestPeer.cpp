/*
 * Plays the far end of a TCP connection with plain blocking sockets and records what a connection
 * reports to its sink. Reads, accepts and the wait for a close all go through one poll helper that
 * works towards a fixed end time, so a silent engine makes a test fail instead of hang. Packets
 * are read in two steps, header then payload, because the header holds the length. The recorders
 * are filled by connection threads and read by the test, so their lists are locked and handed out
 * as copies.
 */
#include "TcpTestPeer.h"

#include "support/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for fd to be readable until end; false on time-out.
bool waitReadable(int fd, Clock::time_point end)
{
    for (;;) {
        // Worked out again on each round, so a signal does not extend the wait. Fractions are cut
        // off, so a deadline of 0 still polls once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // Also the case on a hang-up or socket error; the recv() that follows tells which it was.
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

TcpPeer::~TcpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TcpPeer& TcpPeer::operator=(TcpPeer&& other) noexcept
{
    // Without this check, assigning a peer to itself would close its own socket.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        // The source gives up the descriptor, so just one destructor closes it.
        other.m_fd = -1;
    }
    return *this;
}

bool TcpPeer::SendAll(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the test program.
        const ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

std::vector<uint8_t> TcpPeer::Read(size_t n, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    std::vector<uint8_t> bytes(n);
    size_t have = 0;
    while (have < n && waitReadable(m_fd, end)) {
        const ssize_t got = ::recv(m_fd, bytes.data() + have, n - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
    }
    // On a time-out, close or error the result is just shorter than n, so callers have to compare
    // sizes.
    bytes.resize(have);
    return bytes;
}

std::vector<uint8_t> TcpPeer::ReadPacket(std::chrono::milliseconds deadline)
{
    std::vector<uint8_t> packet = Read(KX_NET_HEADER_SIZE, deadline);
    if (packet.size() != KX_NET_HEADER_SIZE)
        return {};
    // Little-endian: 0a 00 00 00 is 10. The top byte is cast before the shift because a value of
    // 0x80 or more would not fit a signed int.
    const uint32_t length = packet[2] | packet[3] << 8 | packet[4] << 16 | static_cast<uint32_t>(packet[5]) << 24;
    // The payload gets the full deadline again, so a packet may take up to twice that time.
    const std::vector<uint8_t> payload = Read(length, deadline);
    if (payload.size() != length)
        return {};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Data still on its way is read and dropped until the end of the stream. A reset counts as a close
// too; other errors and a time-out do not.
bool TcpPeer::SeesClose(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    uint8_t scratch[4096];
    while (waitReadable(m_fd, end)) {
        const ssize_t got = ::recv(m_fd, scratch, sizeof scratch, 0);
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return errno == ECONNRESET;
    }
    return false;
}

TcpListener::TcpListener()
{
    m_fd = ListenTcp(kServerAddress, &m_port);
}

TcpListener::~TcpListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TcpPeer TcpListener::Accept(std::chrono::milliseconds deadline)
{
    if (m_fd < 0 || !waitReadable(m_fd, Clock::now() + deadline))
        return TcpPeer();
    // If accept() fails, its -1 makes a peer that is not valid, the same as after a time-out.
    return TcpPeer(::accept(m_fd, nullptr, nullptr));
}

RefusingPort::RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address = LoopbackAddress(kServerAddress, 0);
    // Bound but never listening: the port stays reserved, so no one else can take it, and
    // connection attempts to it are refused.
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        m_port = BoundPort(m_fd);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RecordingSink::OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_packets.push_back({header.type, std::vector<uint8_t>(payload.begin(), payload.end())});
    }
    // Called after the lock is released, so the callback may itself call Packets(), which already
    // includes this packet.
    if (m_onPacket)
        m_onPacket(connection, header, payload);
}

bool RecordingSink::OnConnectionResult(CKXConnection*, bool success)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_results.push_back(success);
    // The answer tells the connection whether to try again; the test may change it while the
    // connection runs.
    return m_retryAnswer.load();
}

void RecordingSink::OnEndConnection(CKXConnection* connection)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_ends;
    }
    // Counted first and called outside the lock, as with packets.
    if (m_onEnd)
        m_onEnd(connection);
}

std::vector<ReceivedPacket> RecordingSink::Packets()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_packets;
}

std::vector<bool> RecordingSink::Results()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_results;
}

int RecordingSink::Ends()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_ends;
}

void PauseRecorder::AboutToWait(uint32_t waitMs)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // Keeps the requested waits in order, so a test can check the pauses without measuring time.
    m_pauses.push_back(waitMs);
}

std::vector<uint32_t> PauseRecorder::Pauses()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_pauses;
}

// Builds the bytes a peer would send, net header included, ready for SendAll() or for comparing
// with ReadPacket().
std::vector<uint8_t> Framed(uint16_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    KXWritePacket(writer, type, payload);
    return bytes;
}

} // namespace kxtest
