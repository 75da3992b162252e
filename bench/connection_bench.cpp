// How long a packet handed to the TCP connection takes to reach the peer's recv while the
// connection is otherwise quiet: the delay a ping request or an input packet sent by TCP
// adds. The bare send on a plain loopback socket, measured the same way, is the floor.
#include "engine/KXConnection.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kServerAddress = "127.0.0.2";
// Between sends the connection sits idle long enough for its thread to be asleep in its
// socket wait, as it is between pings on a stream whose media goes by RTP.
constexpr auto kQuietGap = std::chrono::milliseconds(2);

sockaddr_in addressOf(const char* dotted, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &address.sin_addr);
    return address;
}

int listenOn(uint16_t* port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = addressOf(kServerAddress, 0);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return s;
}

bool readExactly(int fd, uint8_t* into, size_t n)
{
    size_t have = 0;
    while (have < n) {
        const ssize_t got = ::recv(fd, into + have, n - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

void report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// A ping request (40 bytes) on queue 2, as the engine sends one.
void BM_TransmitPacketToPeerRecv(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = listenOn(&port);
    if (listener < 0) {
        state.SkipWithError("no listener on 127.0.0.2");
        return;
    }
    CKXConnection connection;
    connection.SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, kServerAddress, std::to_string(port).c_str());
    connection.Open();
    const int peer = ::accept(listener, nullptr, nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (connection.GetState() != CKXConnection::STATE_ACTIVE && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (peer < 0 || connection.GetState() != CKXConnection::STATE_ACTIVE) {
        state.SkipWithError("the connection did not come up");
        ::close(listener);
        return;
    }

    const std::vector<uint8_t> payload(40, 0x5a);
    const tKXNetHeader header{KX_PACKET_PING_REQ, 40};
    uint8_t received[KX_NET_HEADER_SIZE + 40];
    std::vector<double> micros;
    for (auto _ : state) {
        std::this_thread::sleep_for(kQuietGap);
        const auto start = Clock::now();
        connection.TransmitPacket(KX_QUEUE_CONTROL, header, payload);
        if (!readExactly(peer, received, sizeof received)) {
            state.SkipWithError("the peer lost the connection");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    report(state, micros);
    connection.Close();
    ::close(peer);
    ::close(listener);
}
BENCHMARK(BM_TransmitPacketToPeerRecv)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same 46 bytes sent straight on a connected loopback socket with TCP_NODELAY.
void BM_BareSendToPeerRecv(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = listenOn(&port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in target = addressOf(kServerAddress, port);
    if (listener < 0 || client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    uint8_t packet[KX_NET_HEADER_SIZE + 40] = {KX_PACKET_PING_REQ, 0, 40, 0, 0, 0};
    uint8_t received[sizeof packet];
    std::vector<double> micros;
    for (auto _ : state) {
        std::this_thread::sleep_for(kQuietGap);
        const auto start = Clock::now();
        ::send(client, packet, sizeof packet, MSG_NOSIGNAL);
        if (!readExactly(peer, received, sizeof received)) {
            state.SkipWithError("the peer lost the connection");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    report(state, micros);
    ::close(client);
    ::close(peer);
    ::close(listener);
}
BENCHMARK(BM_BareSendToPeerRecv)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
