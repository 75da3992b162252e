// How long a command takes from being queued to being taken by the engine thread while
// that thread sleeps in its wait: the delay every received packet, connection result and
// RTP packet waits before the engine handles it. A plain mutex and condition variable
// doing the same hand-off is the floor; the whole path from the network thread's receive
// call to the packet's handler on the engine thread is the figure the client feels.
#include "coder/Decoder.h"
#include "engine/KXEngine.h"
#include "engine/LockedQueue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Between hand-offs the taker has time to go back to sleep, as it does between packets.
constexpr auto kQuietGap = std::chrono::microseconds(200);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void Report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// What the taker saw last: the item's number and when it had it.
struct Receipt {
    std::atomic<uint64_t> sequence{0};
    std::atomic<int64_t> takenNs{0};

    void Note(uint64_t item)
    {
        takenNs.store(NowNs());
        sequence.store(item);
    }
    // Spins until the taker has the item; its time minus the queueing time.
    double WaitMicros(uint64_t item, int64_t queuedNs) const
    {
        while (sequence.load() != item)
            std::this_thread::yield();
        return static_cast<double>(takenNs.load() - queuedNs) / 1000.0;
    }
};

template <typename Queue>
void RunHandoffs(benchmark::State& state, Queue& push, Receipt& receipt)
{
    std::vector<double> micros;
    uint64_t item = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kQuietGap);
        const int64_t queued = NowNs();
        push(++item);
        const double took = receipt.WaitMicros(item, queued);
        state.SetIterationTime(took / 1e6);
        micros.push_back(took);
    }
    Report(state, micros);
}

void BM_LockedQueueHandoff(benchmark::State& state)
{
    CLockedQueue<uint64_t> queue;
    Receipt receipt;
    std::atomic<bool> stop{false};
    std::thread taker([&] {
        while (!stop.load()) {
            for (uint64_t item : queue.GetAll(CKXEngine::kCommandWaitMs))
                receipt.Note(item);
        }
    });
    auto push = [&](uint64_t item) { queue.AddItem(item); };
    RunHandoffs(state, push, receipt);
    stop = true;
    queue.AddItem(0);
    taker.join();
}
BENCHMARK(BM_LockedQueueHandoff)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_ConditionVariableHandoff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint64_t> items;
    Receipt receipt;
    bool stop = false;
    std::thread taker([&] {
        std::unique_lock<std::mutex> hold(mutex);
        while (!stop) {
            changed.wait_for(hold, std::chrono::milliseconds(CKXEngine::kCommandWaitMs),
                             [&] { return stop || !items.empty(); });
            while (!items.empty()) {
                receipt.Note(items.front());
                items.pop_front();
            }
        }
    });
    auto push = [&](uint64_t item) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            items.push_back(item);
        }
        changed.notify_one();
    };
    RunHandoffs(state, push, receipt);
    {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
    }
    changed.notify_one();
    taker.join();
}
BENCHMARK(BM_ConditionVariableHandoff)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// An engine whose input handler notes each packet's number, carried in its payload.
class TimedEngine : public CKXEngine {
public:
    ~TimedEngine() override
    {
        StopThread();
        DisconnectAllConnections();
    }
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return nullptr; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
    int ProcessReceiveInputPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload, uint32_t) override
    {
        uint64_t item = 0;
        ByteReader reader(payload.data(), payload.size());
        reader.u64(item);
        receipt.Note(item);
        return 1;
    }
    Receipt receipt;
};

void BM_ReceivedPacketToEngineHandler(benchmark::State& state)
{
    TimedEngine engine;
    auto record = engine.AddConnection(std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>()));
    if (!engine.Setup("")) {
        state.SkipWithError("the engine thread did not start");
        return;
    }
    CKXConnection* connection = record->Connection();
    auto push = [&](uint64_t item) {
        uint8_t payload[8];
        ByteWriter writer(payload, sizeof payload);
        writer.u64(item);
        engine.OnReceivePacket(connection, tKXNetHeader{KX_PACKET_INPUT, 8}, KXPayload(payload, sizeof payload));
    };
    RunHandoffs(state, push, engine.receipt);
    engine.StopThread();
}
BENCHMARK(BM_ReceivedPacketToEngineHandler)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace
