// How fast a datagram reaches the engine thread through the RTP session: a game server
// stand-in on 127.0.0.2:P sends 1294-byte video packets at a steady rate to a client
// session on 127.0.0.1:P; the time runs from just before sendto to the engine thread's
// video handler (RTP thread wake, stamp, checks, command queue, engine wake). The same
// rate through a plain UDP socket read by a thread blocked in recv is the floor.
//
// Also: what the RTP thread costs while nothing arrives (1000 wakes a second), against a
// bare thread waiting on a socket for 1 ms at a time.
#include "coder/Decoder.h"
#include "engine/KXEngine.h"
#include "engine/RTPClientSession.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Bytes of data per packet. paced() writes the send time into the first 8. The session run adds a
// net header and an AV header on top, while the bare socket sends exactly these bytes.
constexpr size_t kPayloadBytes = 1294;
constexpr auto kRunTime = std::chrono::seconds(2);

uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// Send and receive stamps both come from this monotonic clock in one process, so their difference
// is a valid delay whatever the clock's epoch is.
int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// An engine whose edition is one client session; it times every video packet it handles.
class BenchEngine : public CKXEngine {
public:
    BenchEngine()
    {
        SetEntityType(KX_ENTITY_CLIENT);
        session.SetBindAddress(ipv4(kxtest::kClientAddress));
    }
    // The threads must stop here and not in a base destructor: the handler below uses session,
    // mutex and micros, and those members are destroyed as soon as this body ends.
    ~BenchEngine() override
    {
        session.StopThread();
        StopThread();
        DisconnectAllConnections();
    }
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return &session; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}

    // Writes the AV header and data back into one payload and queues it under a net header whose
    // size is that of the rebuilt payload. This copy is part of the measured delay.
    int AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override
    {
        std::vector<uint8_t> payload;
        ByteWriter writer(payload);
        KXWritePacketAVdata(writer, avHeader, data);
        return QueueReceivedPacket(connection, tKXNetHeader{header.type, static_cast<uint32_t>(payload.size())},
                                   payload, receiveTime);
    }
    // engine thread
    int ProcessReceiveVideoPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload data,
                                  uint32_t) override
    {
        // Read the clock before parsing and locking, so that neither counts as delay.
        const int64_t now = nowNanos();
        ByteReader reader(data.data(), data.size());
        uint64_t sent = 0;
        // Data shorter than the 8-byte stamp gives no sample, and report() then counts that packet
        // as lost. A difference of 50000 ns is stored as 50.0 microseconds.
        if (reader.u64(sent)) {
            std::lock_guard<std::mutex> hold(mutex);
            micros.push_back((now - static_cast<int64_t>(sent)) / 1000.0);
        }
        return 1;
    }

    CRTPClientSession session;
    std::mutex mutex;
    std::vector<double> micros; // guarded by mutex
};

// Takes the samples by value because it sorts them. sent must be at least the number of samples,
// as the loss is an unsigned subtraction.
void report(benchmark::State& state, std::vector<double> micros, size_t sent)
{
    if (micros.empty()) {
        state.SkipWithError("nothing arrived");
        return;
    }
    std::sort(micros.begin(), micros.end());
    // The index is rounded down: with 4000 samples p99 reads index 3959 (0.99 * 3999 = 3959.01)
    // and p50 reads index 1999.
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["lost"] = static_cast<double>(sent - micros.size());
}

// Sends for kRunTime at the rate, one packet every 1/rate s; send(packet) does the sending.
template <typename Send>
size_t paced(int rate, Send send)
{
    std::vector<uint8_t> payload(kPayloadBytes, 0x5a);
    // 2000 packets a second gives a gap of 500000 ns, 10000 gives 100000 ns.
    const auto gap = std::chrono::nanoseconds(1000000000LL / rate);
    const auto start = Clock::now();
    size_t sent = 0;
    // The schedule advances by the gap and not from the current time, so one late wake does not
    // lower the rate: overdue packets go out back to back until it has caught up. At 2000 a second
    // the loop makes 4000 sends.
    for (auto next = start; next - start < kRunTime; next += gap) {
        std::this_thread::sleep_until(next);
        ByteWriter stamp(payload.data(), 8);
        // Stamped after the sleep, so oversleeping does not show up as delay.
        stamp.u64(static_cast<uint64_t>(nowNanos()));
        // A failed send is left out of the count, so it is not reported as lost on the way.
        if (send(payload))
            ++sent;
    }
    return sent;
}

void BM_SocketToEngineThread(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BenchEngine engine;
        if (!engine.Setup(nullptr) || !engine.session.StartThread()) {
            state.SkipWithError("the engine did not start");
            return;
        }
        auto record = engine.AddConnection(
            std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), KX_ENTITY_GAME_SERVER));
        kxrtp::CRTPLayerSession server;
        kxrtp::tRTPSessionParams params;
        // One timestamp tick is 1/90000 s, the usual RTP clock for video.
        params.ownTimestampUnit = 1.0 / 90000.0;
        params.maximumPacketSize = 4000;
        params.sessionBandwidth = 2000000;
        // Both ends use the same port number p on different loopback addresses, and a port is
        // accepted when both could be created on it.
        const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
            kxrtp::tRTPUDPv4Params udp;
            udp.bindAddress = ipv4(kxtest::kServerAddress);
            udp.portBase = p;
            if (server.Create(params, udp) != 0)
                return false;
            if (!engine.session.Create(&engine, record.get(), kxtest::kServerAddress, p)) {
                // The server already holds p at this point, so it has to let go before the attempt
                // is reported as failed.
                server.Destroy();
                return false;
            }
            return true;
        });
        if (port == 0 || server.AddDestination(ipv4(kxtest::kClientAddress), port) != 0) {
            state.SkipWithError("no RTP port pair on loopback");
            return;
        }
        // Kept outside the lambda so that clear() can reuse its memory from one send to the next.
        std::vector<uint8_t> packet;
        const size_t sent = paced(rate, [&](const std::vector<uint8_t>& data) {
            packet.clear();
            ByteWriter writer(packet);
            tKXPacketAVdataHeader av;
            av.frameNumber = 1;
            // The size covers the 6-byte AV header and the data but not the net header itself: 6 +
            // 1294 = 1300.
            KXWriteNetHeader(writer, tKXNetHeader{KX_PACKET_VIDEO, static_cast<uint32_t>(6 + data.size())});
            KXWriteAVdataHeader(writer, av);
            writer.bytes(data.data(), data.size());
            return server.SendPacket(packet.data(), packet.size(), 127, false, 0) == 0;
        });
        // Packets may still be in flight after the last send. This ends as soon as all have been
        // handled; if some were lost, the one-second limit ends it.
        kxtest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(engine.mutex);
                return engine.micros.size() >= sent;
            },
            std::chrono::milliseconds(1000));
        std::vector<double> micros;
        {
            // The engine thread is still running and a late packet could append during the copy,
            // so the lock is needed.
            std::lock_guard<std::mutex> hold(engine.mutex);
            micros = engine.micros;
        }
        report(state, micros, sent);
        // The reported time is just the nominal run length; the results are in the counters.
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
    }
}
// One iteration is a complete two-second run, and a further one would overwrite the counters of
// the first.
BENCHMARK(BM_SocketToEngineThread)->Arg(2000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BareSocketToThread(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Port 0 lets the system choose a free port, which BoundPort reads back for the sender.
        const int receiver = kxtest::BindUdp(kxtest::kClientAddress, 0);
        const int sender = kxtest::BindUdp(kxtest::kServerAddress, 0);
        if (receiver < 0 || sender < 0) {
            state.SkipWithError("no loopback sockets");
            return;
        }
        // Asks for a large receive buffer so that packets queue up, and are not dropped, while the
        // reader is off the CPU.
        const int size = 1000000;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        const sockaddr_in to = kxtest::LoopbackAddress(kxtest::kClientAddress, kxtest::BoundPort(receiver));
        // Needs no lock: the reader thread alone touches it until join(), and report() reads it
        // after that.
        std::vector<double> micros;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::vector<uint8_t> buffer(65536);
            pollfd p{receiver, POLLIN, 0};
            while (!done) {
                // A packet ends the wait at once; the 10 ms limit is there so that the loop
                // notices done when nothing arrives.
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                const ssize_t got = ::recv(receiver, buffer.data(), buffer.size(), 0);
                if (got < 8)
                    continue;
                ByteReader r(buffer.data(), 8);
                uint64_t sentAt = 0;
                r.u64(sentAt);
                micros.push_back((nowNanos() - static_cast<int64_t>(sentAt)) / 1000.0);
            }
        });
        const size_t sent = paced(rate, [&](const std::vector<uint8_t>& data) {
            return ::sendto(sender, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                   static_cast<ssize_t>(data.size());
        });
        // Gives the last packets time to be read before the reader is told to stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
        reader.join();
        ::close(receiver);
        ::close(sender);
        report(state, micros, sent);
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
    }
}
BENCHMARK(BM_BareSocketToThread)->Arg(2000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// User plus system time of all threads in the process, in seconds.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Only the RTP thread runs (the engine thread is not started) while the bench thread sleeps,
// so the process's CPU time is the RTP thread's.
void BM_RTPThreadIdleCPU(benchmark::State& state)
{
    for (auto _ : state) {
        // Setup is not called here, unlike in the latency run, which keeps the engine thread out
        // of the measurement.
        BenchEngine engine;
        auto record = engine.AddConnection(
            std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), KX_ENTITY_GAME_SERVER));
        const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
            return engine.session.Create(&engine, record.get(), kxtest::kServerAddress, p);
        });
        if (port == 0 || !engine.session.StartThread()) {
            state.SkipWithError("no RTP session");
            return;
        }
        // Lets the cost of starting the thread pass before the first CPU reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double before = processCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kRunTime);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // Percent of one core: 0.02 s of CPU over 2 s of wall time is 1. Wall time is measured
        // because a sleep can overrun.
        state.counters["cpu_percent"] = (processCpuSeconds() - before) / wall * 100;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_RTPThreadIdleCPU)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BareSocketWaitIdleCPU(benchmark::State& state)
{
    for (auto _ : state) {
        const int fd = kxtest::BindUdp(kxtest::kClientAddress, 0);
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            // Nothing is sent to this socket, so each poll normally runs into its 1 ms limit,
            // close to the 1000 wakes a second of the RTP thread.
            pollfd p{fd, POLLIN, 0};
            while (!done)
                ::poll(&p, 1, 1);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double before = processCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kRunTime);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = (processCpuSeconds() - before) / wall * 100;
        // Set after the CPU reading, so the waiter runs through the whole measured span. It is
        // joined before the socket it polls is closed.
        done = true;
        waiter.join();
        ::close(fd);
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_BareSocketWaitIdleCPU)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
