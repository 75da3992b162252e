// Audio delay in a session: the loopback game server on 127.0.0.2 streams its CELT tone
// (256-sample blocks, 5.33 ms each) to a running engine client on 127.0.0.1, by TCP until
// the RTP handshake and by RTP after, and the client plays it through the OpenAL target a
// session makes (CKXAudioBase::create(), unmuted) into OpenAL Soft's null device, which
// plays in real time. Just before each block is queued, on the engine thread, the audio
// already waiting in the source's queue is read: the delay that block will wait before it
// is heard, the figure users feel as audio delay. The first second is left out, so that
// the figures are of the steady state.
//
//   pending_ms_p50/p99/max  queued audio before each block, after the first second
//   underruns               blocks that found the source stopped (ran dry) after it
//   blocks                  blocks measured
// The second run delays a share of the server's datagrams by 40 ms (network jitter).
#include "LoopbackServer.h"
#include "coder/AudioBuffer.h"
#include "engine/KXEngineClient.h"
#include "osa/AudioOpenAL.h"
#include "osa/KXAudioBase.h"
#include "osa/OSATime.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr uint64_t kSessionBlocks = 8 * kRate / kBlock; // eight seconds
constexpr uint32_t kSettleMs = 1000;

uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// The session's audio target, read just before each block goes to it.
class QueueProbe : public CKXAudioBase {
public:
    explicit QueueProbe(std::unique_ptr<CKXAudioBase> target)
        : CKXAudioBase(false), m_target(std::move(target)), m_openal(dynamic_cast<AudioOpenAL*>(m_target.get()))
    {
        m_target->unmute();
    }
    bool Usable() const { return m_openal && m_openal->HasDevice(); }

    // engine thread
    void Stop() override { m_target->Stop(); }

    struct tFigures {
        std::vector<double> pendingMs;
        int underruns = 0;
    };
    tFigures Figures()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_figures;
    }

protected:
    // engine thread
    bool StreamAudioBody(int stream, const CAudioBuffer* block) override
    {
        const uint32_t now = OSA_ReadAccurateMillisecondTimer();
        if (!m_first)
            m_first = now;
        if (now - *m_first >= kSettleMs) {
            const tAudioQueueState before = m_openal->GetQueueState();
            std::lock_guard<std::mutex> hold(m_mutex);
            m_figures.pendingMs.push_back(before.pendingMs);
            m_figures.underruns += before.haveSource && before.state == AL_STOPPED ? 1 : 0;
        }
        return m_target->StreamAudio(stream, block);
    }

private:
    std::unique_ptr<CKXAudioBase> m_target;
    AudioOpenAL* m_openal;
    std::optional<uint32_t> m_first; // engine thread
    std::mutex m_mutex;
    tFigures m_figures; // guarded by m_mutex
};

void BM_QueuedAudioInASession(benchmark::State& state)
{
    for (auto _ : state) {
        tLoopbackServerOptions options;
        options.address = kxtest::kServerAddress;
        options.audioMethod = KXLoopbackAudioPreset("celt");
        options.audioBlockSamples = kBlock;
        options.delayShare = static_cast<double>(state.range(0)) / 100.0;
        options.seconds = 60;
        options.logLevel = LOG_LEVEL_NONE;
        CLoopbackServer server(options);
        if (!server.Start()) {
            state.SkipWithError("the loopback server did not start");
            return;
        }
        QueueProbe probe(std::unique_ptr<CKXAudioBase>(CKXAudioBase::create()));
        if (!probe.Usable()) {
            state.SkipWithError("no OpenAL device (ALSOFT_DRIVERS=null)");
            return;
        }
        {
            CKXEngineClient client;
            client.GetRTPClientSession().SetBindAddress(ipv4(kxtest::kClientAddress));
            client.SetAudioTarget(&probe);
            const std::string address = std::string(kxtest::kServerAddress) + ":" + std::to_string(server.GetPort());
            if (!client.Setup(address.c_str()) ||
                !kxtest::WaitUntil([&] { return server.GetStats().audioBlocksSent >= kSessionBlocks; },
                                   std::chrono::seconds(30))) {
                state.SkipWithError("the session did not stream");
                client.StopThread();
                return;
            }
            client.StopThread();
            client.SetAudioTarget(nullptr);
        }
        server.Stop();
        QueueProbe::tFigures figures = probe.Figures();
        if (figures.pendingMs.empty()) {
            state.SkipWithError("no audio arrived");
            return;
        }
        std::sort(figures.pendingMs.begin(), figures.pendingMs.end());
        const size_t n = figures.pendingMs.size();
        state.counters["pending_ms_p50"] = figures.pendingMs[n / 2];
        state.counters["pending_ms_p99"] = figures.pendingMs[n * 99 / 100];
        state.counters["pending_ms_max"] = figures.pendingMs.back();
        state.counters["underruns"] = figures.underruns;
        state.counters["blocks"] = static_cast<double>(n);
    }
}
BENCHMARK(BM_QueuedAudioInASession)
    ->ArgName("delayed_pct")
    ->Arg(0)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
