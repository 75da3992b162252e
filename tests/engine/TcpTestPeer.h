// The far end of a connection under test: a plain socket that writes and reads framed
// bytes with deadlines, and a sink that records what the connection reports.
#pragma once

#include "engine/KXConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

// A blocking descriptor, closed on destruction.
class TcpPeer {
public:
    TcpPeer() = default;
    explicit TcpPeer(int fd) : m_fd(fd) {}
    ~TcpPeer();
    TcpPeer(TcpPeer&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    TcpPeer& operator=(TcpPeer&& other) noexcept;

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    bool SendAll(const std::vector<uint8_t>& bytes);
    // Exactly n bytes, or fewer when the deadline passes or the other side closes.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    // One framed packet: header and payload; empty when none came in time.
    std::vector<uint8_t> ReadPacket(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    // True once the other side has closed (a read returns end of stream) within the deadline.
    bool SeesClose(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

private:
    int m_fd = -1;
};

// A listening socket on the server address with an ephemeral port.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    uint16_t port() const { return m_port; }
    // The next connection, or an invalid peer when none comes in time.
    TcpPeer Accept(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A port on the server address that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

struct ReceivedPacket {
    uint16_t type;
    std::vector<uint8_t> payload;
};

// Records the connection's calls, which come on its network thread.
class RecordingSink : public CIReceiver, public CIConnStatus {
public:
    void OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    bool OnConnectionResult(CKXConnection* connection, bool success) override;
    void OnEndConnection(CKXConnection* connection) override;

    // What OnConnectionResult answers.
    void SetRetryAnswer(bool retry) { m_retryAnswer = retry; }
    // Called inside OnEndConnection, on the network thread.
    void SetOnEnd(std::function<void(CKXConnection*)> onEnd) { m_onEnd = std::move(onEnd); }
    // Called inside OnReceivePacket, on the network thread.
    void SetOnPacket(std::function<void(CKXConnection*, const tKXNetHeader&, KXPayload)> onPacket)
    {
        m_onPacket = std::move(onPacket);
    }

    std::vector<ReceivedPacket> Packets();
    std::vector<bool> Results();
    int Ends();

private:
    std::mutex m_mutex;
    std::vector<ReceivedPacket> m_packets; // guarded by m_mutex
    std::vector<bool> m_results;           // guarded by m_mutex
    int m_ends = 0;                        // guarded by m_mutex
    std::atomic<bool> m_retryAnswer{true};
    std::function<void(CKXConnection*)> m_onEnd;
    std::function<void(CKXConnection*, const tKXNetHeader&, KXPayload)> m_onPacket;
};

// Records the pauses the network thread takes; the time itself is the real clock's.
class PauseRecorder : public OSATimeProvider {
public:
    uint32_t GetTime() override { return OSA_ReadAccurateMillisecondTimer(); }
    void AboutToWait(uint32_t waitMs) override;
    std::vector<uint32_t> Pauses();

private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_pauses; // guarded by m_mutex
};

// Header and payload as they go on the wire.
std::vector<uint8_t> Framed(uint16_t type, const std::vector<uint8_t>& payload);

} // namespace kxtest
