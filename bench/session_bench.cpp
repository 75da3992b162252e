// Whole sessions as the user feels them: the loopback game server (in a child process, so
// that every thread of this one is the client's) streams to a headless client session on
// 127.0.0.1.
//
// BM_PacketToFrame/<codec>: 60 frames a second of the codec's stream for a few seconds. Per
// frame, from the receive stamp of its last packet (the RTP receive stamp, on the client's
// millisecond clock) to DrawScreen: stamp_to_draw p50/p99 in ms; and the engine thread's
// share of it, from handling that packet (joining the frame, decoding, drawing):
// engine_p50/p99_us, which holds the decode time the figure's target allows for.
//
// BM_InputToWire: input submission to the server's socket while video streams (below).
//
// BM_IdleThreadCPU: a session with nothing to stream (the server only sends its hellos and
// keep-alives): the CPU time of each of the client's threads over a few seconds, in
// percent of one core.
#include "HeadlessSession.h"
#include "LoopbackServer.h"
#include "engine/KXInputHistory.h"
#include "engine/KXPacketInput.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The loopback server in a child process.
class ServerProcess {
public:
    explicit ServerProcess(const tLoopbackServerOptions& options)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            uint16_t port = 0;
            {
                CLoopbackServer server(options);
                if (server.Start())
                    port = server.GetPort();
                if (write(fds[1], &port, sizeof port) != sizeof port || port == 0)
                    _exit(1);
                close(fds[1]);
                server.Run();
            }
            _exit(0);
        }
        close(fds[1]);
        pollfd wait{fds[0], POLLIN, 0};
        if (m_pid > 0 && poll(&wait, 1, 10000) == 1 && read(fds[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        close(fds[0]);
    }
    ~ServerProcess()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    uint16_t Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

tLoopbackServerOptions ServerOptions(const std::string& video, int width, int height, unsigned seconds)
{
    tLoopbackServerOptions options;
    options.videoMethod = video.empty() ? std::string() : KXLoopbackVideoPreset(video, width, height);
    options.audioMethod.clear();
    // A key frame of pixel runs over a busy picture is near its raw size, more than one
    // frame's packets can carry at 320x240: the runs coder gets the picture it is made for.
    options.picture = video == "h264" ? "moving" : video == "runs" ? "runs" : "temporal";
    options.fps = 60;
    options.seconds = seconds;
    options.logLevel = LOG_LEVEL_NONE;
    return options;
}

double Percentile10Us(const CMsHistogram& h, double q)
{
    return static_cast<double>(h.Percentile(q) * CHeadlessVideoTarget::kEngineShareUnitUs);
}

// A quiet headless session against the server at `address`, started; none (and the
// benchmark skipped with the reason) when it could not start.
std::unique_ptr<CHeadlessSession> StartSession(benchmark::State& state, const std::string& address, unsigned seconds = 0)
{
    tHeadlessOptions options;
    options.server = address;
    options.seconds = seconds;
    options.quiet = true;
    auto session = std::make_unique<CHeadlessSession>(options);
    std::string error;
    if (!session->Start(error)) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return session;
}

std::string LoopbackAddress(uint16_t port)
{
    return std::string(kxtest::kServerAddress) + ":" + std::to_string(port);
}

void BM_PacketToFrame(benchmark::State& state, const std::string& codec, int width, int height)
{
    constexpr unsigned kSeconds = 4;
    for (auto _ : state) {
        ServerProcess server(ServerOptions(codec, width, height, kSeconds + 5));
        if (server.Port() == 0) {
            state.SkipWithError("the loopback server did not start");
            return;
        }
        std::unique_ptr<CHeadlessSession> started = StartSession(state, LoopbackAddress(server.Port()), kSeconds);
        if (!started)
            return;
        CHeadlessSession& session = *started;
        while (session.Step())
            std::this_thread::sleep_for(10ms);
        session.Stop();
        const tHeadlessFigures f = session.Figures();
        const CMsHistogram engine = session.Video().TotalEngineShare();
        if (f.latency.Count() == 0) {
            state.SkipWithError("no frame was drawn");
            return;
        }
        state.counters["stamp_to_draw_p50_ms"] = f.latency.Percentile(0.50);
        state.counters["stamp_to_draw_p99_ms"] = f.latency.Percentile(0.99);
        state.counters["engine_p50_us"] = Percentile10Us(engine, 0.50);
        state.counters["engine_p99_us"] = Percentile10Us(engine, 0.99);
        state.counters["frames"] = static_cast<double>(f.framesDecoded);
        state.counters["packets_lost"] = f.packetsLost;
        state.SetIterationTime(kSeconds);
    }
}
BENCHMARK_CAPTURE(BM_PacketToFrame, h264_640x360, std::string("h264"), 640, 360)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PacketToFrame, runs_320x240, std::string("runs"), 320, 240)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PacketToFrame, lz4_160x120, std::string("lz4"), 160, 120)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PacketToFrame, raw_160x120, std::string("raw"), 160, 120)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The CPU seconds each thread name has used in this process.
std::map<std::string, double> ThreadCpuSeconds()
{
    std::map<std::string, double> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        // Fields after the parenthesised name: state is the 3rd; utime and stime the 14th and 15th.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0;
        unsigned long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        out[name] += static_cast<double>(utime + stime) / tick;
    }
    closedir(tasks);
    return out;
}

void BM_IdleThreadCPU(benchmark::State& state)
{
    constexpr auto kSettle = 1s;
    constexpr auto kMeasure = 5s;
    for (auto _ : state) {
        ServerProcess server(ServerOptions("", 0, 0, 30));
        if (server.Port() == 0) {
            state.SkipWithError("the loopback server did not start");
            return;
        }
        std::unique_ptr<CHeadlessSession> started = StartSession(state, LoopbackAddress(server.Port()));
        if (!started)
            return;
        CHeadlessSession& session = *started;
        const auto start = std::chrono::steady_clock::now();
        while (session.Step() && std::chrono::steady_clock::now() - start < kSettle)
            std::this_thread::sleep_for(10ms);
        const std::map<std::string, double> before = ThreadCpuSeconds();
        const auto measured = std::chrono::steady_clock::now();
        while (session.Step() && std::chrono::steady_clock::now() - measured < kMeasure)
            std::this_thread::sleep_for(10ms);
        const std::map<std::string, double> after = ThreadCpuSeconds();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - measured).count();
        const bool connected = session.Figures().connected && !session.Figures().ended;
        session.Stop();
        if (!connected) {
            state.SkipWithError("the session did not stay connected");
            return;
        }
        auto percent = [&](const char* name) {
            const auto b = before.find(name);
            const auto a = after.find(name);
            return a == after.end() ? 0.0 : (a->second - (b == before.end() ? 0.0 : b->second)) / wall * 100.0;
        };
        state.counters["rtp_cpu_percent"] = percent("RTPThread");
        state.counters["engine_cpu_percent"] = percent("EngineThread");
        state.counters["network_cpu_percent"] = percent("CKXConnection");
        state.counters["input_cpu_percent"] = percent("InputThread");
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_IdleThreadCPU)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

namespace {

// BM_InputToWire: while the server streams video at its full rate, a button change every
// 20 ms on player 0; from just before the submission to the server's RTP thread (or network
// thread) taking the datagram (or TCP packet) that first holds that input: p50/p99 in us.
// The server runs in this process so that both ends read one clock.
int64_t SteadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_InputToWire(benchmark::State& state)
{
    constexpr int kInputs = 300;
    for (auto _ : state) {
        tLoopbackServerOptions serverOptions = ServerOptions("h264", 640, 360, 60);
        CLoopbackServer server(serverOptions);
        std::mutex lock;
        std::map<uint16_t, int64_t> arrived; // input index -> first arrival; guarded by lock
        server.Engine().SetClientInputObserver([&](const tKXNetHeader& header, KXPayload payload, bool) {
            const int64_t now = SteadyNanos();
            std::vector<KXPayload> inputs;
            if (header.type == KX_PACKET_INPUT) {
                inputs.push_back(payload);
            } else if (header.type == KX_PACKET_INPUT_HISTORY) {
                tKXPacketInputHistory history;
                if (!KXReadPacketInputHistory(payload, history))
                    return;
                CKXInputHistoryIterator records(history);
                tKXInputHistoryRecord record;
                while (records.Next(record))
                    inputs.push_back(record.input);
            }
            std::lock_guard<std::mutex> hold(lock);
            for (KXPayload input : inputs) {
                tKXPacketInput parsed;
                if (KXReadPacketInput(input, KX_LIBRARY_VERSION, parsed) && parsed.hasInputIndex)
                    arrived.emplace(parsed.inputIndex, now);
            }
        });
        if (!server.Start()) {
            state.SkipWithError("the loopback server did not start");
            return;
        }
        std::unique_ptr<CHeadlessSession> started =
            StartSession(state, serverOptions.address + ":" + std::to_string(server.GetPort()));
        if (!started)
            return;
        CHeadlessSession& session = *started;
        // Input goes by RTP once the client's handshake has succeeded and media arrive that way.
        const auto start = std::chrono::steady_clock::now();
        while (session.Step() && session.Figures().path != 1 && std::chrono::steady_clock::now() - start < 10s)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(500ms);
        std::map<uint16_t, int64_t> submitted;
        CHeadlessReportingTarget& reporting = session.Reporting();
        const auto button = static_cast<eKXDigitalJoystick>(tHeadlessScript::kButton);
        for (int i = 0; i < kInputs && session.Step(); ++i) {
            const uint64_t before = reporting.InputsSent();
            const int64_t at = SteadyNanos();
            session.Client().SubmitJoystickInput(0, 0, button, i % 2 == 0);
            if (reporting.InputsSent() == before + 1)
                submitted[reporting.LastSentInputIndex()] = at;
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
        session.Stop();
        server.Stop();
        std::vector<double> micros;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const auto& [index, at] : submitted)
                if (auto found = arrived.find(index); found != arrived.end())
                    micros.push_back(static_cast<double>(found->second - at) / 1000.0);
        }
        if (micros.empty()) {
            state.SkipWithError("no input arrived");
            return;
        }
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
        state.counters["max_us"] = micros.back();
        state.counters["arrived"] = static_cast<double>(micros.size());
        state.counters["submitted"] = static_cast<double>(submitted.size());
        state.SetIterationTime(kInputs * 0.02);
    }
}
BENCHMARK(BM_InputToWire)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
