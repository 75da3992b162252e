// How long an input takes from its submission to the game server's socket while video
// streams: an engine client connected to the loopback game server on 127.0.0.2 decodes a
// moving picture at 60 frames a second (LZ4 at 160 x 90, H.264 at 640 x 360 and
// 1280 x 720; none at width 0), and a thread standing in for the input thread submits a
// joystick change every 4 ms and runs the resend check every millisecond, as the input
// target's polling loop does. The time runs from just before the submission to the
// server's RTP thread taking the first datagram that carries the input; for the TCP path
// (the client told to keep input on TCP), to the server's network thread taking the packet.
//
// The floor: a datagram of the same size through a bare UDP socket on loopback to a thread
// waiting in poll, at the same rate.
#include "LoopbackOptions.h"
#include "LoopbackServer.h"
#include "coder/VideoBuffer.h"
#include "engine/KXDisplayBase.h"
#include "engine/KXEngineClient.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr auto kInputGap = std::chrono::milliseconds(4);

int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

class CountingVideoTarget : public CKXDisplayBase {
public:
    void DrawScreen(CVideoBuffer*, const FRAME_TYPE& type) override
    {
        if (type != FRAME_TYPE_DISCONNECTED)
            ++drawn;
    }
    bool WasVideoReceived() override { return drawn.load() > 0; }
    std::atomic<uint64_t> drawn{0};
};

class BenchInputTarget : public CKXInputBase {
public:
    using CKXInputBase::CKXInputBase;
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
};

void report(benchmark::State& state, std::vector<double> micros, size_t submitted)
{
    if (micros.empty()) {
        state.SkipWithError("nothing arrived");
        return;
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["inputs"] = static_cast<double>(submitted);
    state.counters["missing"] = static_cast<double>(submitted - micros.size());
}

// width x height of the moving picture (0 for no video); by RTP inside input histories, or
// by TCP alone as before the handshake or for servers before 2.1.1.
void BM_InputSubmissionToServerSocket(benchmark::State& state)
{
    const unsigned width = static_cast<unsigned>(state.range(0));
    const bool byTcp = state.range(1) != 0;
    const unsigned height = width * 9 / 16;
    for (auto _ : state) {
        tLoopbackServerOptions options;
        options.address = kxtest::kServerAddress;
        options.seconds = 600;
        options.logLevel = LOG_LEVEL_NONE;
        if (width) {
            // A frame has at most 128 packets: lossless pictures only fit small, a game's
            // picture size takes the lossy coder.
            const bool lossy = width > 320;
            options.videoMethod = KXLoopbackVideoPreset(lossy ? "h264" : "lz4", width, height);
            if (lossy)
                options.picture = "moving";
            options.fps = 60;
        }
        CLoopbackServer server(options);

        std::mutex mutex;
        std::map<uint16_t, int64_t> arrivals; // input index -> first arrival, guarded by mutex
        server.Engine().SetClientInputObserver([&](const tKXNetHeader& header, KXPayload payload, bool) {
            const int64_t now = nowNanos();
            tKXPacketInput input;
            if (header.type == KX_PACKET_INPUT) {
                std::lock_guard<std::mutex> hold(mutex);
                if (KXReadPacketInput(payload, KX_LIBRARY_VERSION, input) && input.hasInputIndex)
                    arrivals.emplace(input.inputIndex, now);
                return;
            }
            if (header.type != KX_PACKET_INPUT_HISTORY)
                return;
            tKXPacketInputHistory history;
            if (!KXReadPacketInputHistory(payload, history))
                return;
            CKXInputHistoryIterator it(history);
            tKXInputHistoryRecord record;
            std::lock_guard<std::mutex> hold(mutex);
            while (it.Next(record)) {
                if (KXReadPacketInput(record.input, KX_LIBRARY_VERSION, input) && input.hasInputIndex)
                    arrivals.emplace(input.inputIndex, now);
            }
        });
        if (!server.Start()) {
            state.SkipWithError("the loopback server did not start");
            return;
        }

        CKXEngineClient client;
        CountingVideoTarget video;
        BenchInputTarget input(&client);
        CKXReportingBase reporting(nullptr);
        client.GetRTPClientSession().SetBindAddress(ipv4(kxtest::kClientAddress));
        client.SetVideoTarget(&video);
        client.SetInputTarget(&input);
        client.SetReportingTarget(&reporting);
        const std::string address = std::string(kxtest::kServerAddress) + ":" + std::to_string(server.GetPort());
        auto record = [&] {
            auto records = client.GetConnections();
            return records.empty() ? nullptr : records.front();
        };
        if (!client.Setup(address.c_str()) ||
            !kxtest::WaitUntil([&] { return record() && record()->handshakeSucceeded.load(); }) ||
            (width && !kxtest::WaitUntil([&] { return video.drawn.load() >= 30; }))) {
            state.SkipWithError("no session with the loopback server");
            client.StopThread();
            return;
        }
        if (byTcp)
            client.SetTCPPacketThresholdAllConnections(-1);

        // The input thread: submissions on their own schedule, resend checks in between.
        std::vector<int64_t> submittedAt;
        const uint64_t drawnBefore = video.drawn.load();
        std::thread inputThread([&] {
            CKXInputBase::MarkAsInputThread();
            const auto start = Clock::now();
            auto nextInput = start;
            bool pressed = true;
            while (Clock::now() - start < kRunTime) {
                if (Clock::now() >= nextInput) {
                    submittedAt.push_back(nowNanos());
                    input.SubmitJoystickInput(0, 0, KX_JOY_UP, pressed);
                    pressed = !pressed;
                    nextInput += kInputGap;
                }
                input.CheckSinkRetransmit(OSA_ReadAccurateMillisecondTimer());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        inputThread.join();
        kxtest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(mutex);
                return arrivals.size() >= submittedAt.size();
            },
            std::chrono::milliseconds(1000));
        const uint64_t frames = video.drawn.load() - drawnBefore;

        std::vector<double> micros;
        {
            std::lock_guard<std::mutex> hold(mutex);
            for (size_t i = 0; i < submittedAt.size(); ++i) {
                auto found = arrivals.find(static_cast<uint16_t>(i));
                if (found != arrivals.end())
                    micros.push_back(static_cast<double>(found->second - submittedAt[i]) / 1000.0);
            }
        }
        client.SetInputTarget(nullptr);
        client.SetReportingTarget(nullptr);
        client.SetVideoTarget(nullptr);
        client.StopThread();
        server.Stop();
        report(state, micros, submittedAt.size());
        state.counters["frames_per_s"] =
            static_cast<double>(frames) / std::chrono::duration<double>(kRunTime).count();
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
    }
}
BENCHMARK(BM_InputSubmissionToServerSocket)
    ->ArgNames({"width", "tcp"})
    ->ArgsProduct({{0, 160, 640, 1280}, {0}})
    ->Args({1280, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The same path without the engine: sendto on one thread, recv blocked on another.
void BM_BareDatagramToServerSocket(benchmark::State& state)
{
    for (auto _ : state) {
        const int server = kxtest::BindUdp(kxtest::kServerAddress, 0);
        const int client = kxtest::BindUdp(kxtest::kClientAddress, 0);
        if (server < 0 || client < 0) {
            state.SkipWithError("no loopback sockets");
            return;
        }
        const sockaddr_in to = kxtest::LoopbackAddress(kxtest::kServerAddress, kxtest::BoundPort(server));
        std::vector<double> micros;
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            uint8_t buffer[2048];
            pollfd p{server, POLLIN, 0};
            while (!stop.load()) {
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                const int64_t now = nowNanos();
                int64_t sent = 0;
                if (n >= static_cast<ssize_t>(sizeof sent)) {
                    std::memcpy(&sent, buffer, sizeof sent);
                    micros.push_back(static_cast<double>(now - sent) / 1000.0);
                }
            }
        });
        // A 31-byte history of one 9-byte joystick input, as the engine sends it.
        uint8_t datagram[12 + 6 + 13] = {};
        const auto start = Clock::now();
        size_t sent = 0;
        for (auto next = start; Clock::now() - start < kRunTime; next += kInputGap) {
            std::this_thread::sleep_until(next);
            const int64_t now = nowNanos();
            std::memcpy(datagram, &now, sizeof now);
            if (::sendto(client, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        receiver.join();
        ::close(server);
        ::close(client);
        report(state, micros, sent);
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
    }
}
BENCHMARK(BM_BareDatagramToServerSocket)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
