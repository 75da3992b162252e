// The cocos-thread task queue: what an enqueue costs the thread that hands work over
// (the engine thread's frame notice, the input and network workers), and how long a
// task waits before the cocos thread runs it when that thread is asleep on the
// scheduler's new-task event, as the frame pacer is between frames. A bare event
// hand-off is the baseline the queue's lag is measured against.
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Scheduler.h"
#include "osa/OSAEvent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A cocos thread that sleeps on the new-task event and runs one task per wake-up, the
// way the scene's frame pacer does.
class CocosThread {
public:
    explicit CocosThread(cocos2d::Scheduler& scheduler) : m_scheduler(scheduler)
    {
        m_scheduler.setNewTaskCallback(&m_wake);
        m_thread = std::thread([this] {
            MarkAsCocosThread();
            while (!m_stop.load(std::memory_order_acquire)) {
                if (!m_scheduler.doCocosThreadTask())
                    m_wake.WaitEvent(100);
            }
            m_scheduler.doCocosThreadTasks();
        });
    }
    ~CocosThread()
    {
        m_stop = true;
        m_wake.SetEvent();
        m_thread.join();
        m_scheduler.setNewTaskCallback(nullptr);
    }

private:
    cocos2d::Scheduler& m_scheduler;
    COSAEvent m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Shared {
    cocos2d::Scheduler scheduler;
    CocosThread consumer{scheduler};
};

Shared& SharedQueue()
{
    static Shared shared;
    return shared;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& samplesUs)
{
    if (samplesUs.empty())
        return;
    std::sort(samplesUs.begin(), samplesUs.end());
    const auto at = [&](double q) { return samplesUs[std::min(samplesUs.size() - 1, size_t(q * samplesUs.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samplesUs.back();
}

} // namespace

// Enqueue cost on the producing threads, with the cocos thread draining as it goes.
static void BM_CocosQueueEnqueue(benchmark::State& state)
{
    cocos2d::Scheduler& scheduler = SharedQueue().scheduler;
    for (auto _ : state)
        scheduler.performFunctionInCocosThread("newFrameAvailable", [] {});
}
BENCHMARK(BM_CocosQueueEnqueue)->Threads(1)->Threads(4)->UseRealTime();

// From the enqueue to the start of the task, the cocos thread asleep on the event.
static void BM_CocosQueueHandOffLag(benchmark::State& state)
{
    cocos2d::Scheduler scheduler;
    CocosThread consumer(scheduler);
    COSAEvent ran;
    std::vector<double> lagUs;
    lagUs.reserve(1 << 16);
    for (auto _ : state) {
        state.PauseTiming();
        // Lets the cocos thread go back to sleep, as between frames.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        const auto queued = Clock::now();
        scheduler.performFunctionInCocosThread("lag", [&, queued] {
            lagUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - queued).count());
            ran.SetEvent();
        });
        ran.WaitEvent(OSA_WAIT_FOREVER);
    }
    ReportPercentiles(state, lagUs);
}
BENCHMARK(BM_CocosQueueHandOffLag)->UseRealTime()->Iterations(20000);

// The same hand-off as a bare event set and wait: the floor the queue adds to.
static void BM_BareEventHandOffLag(benchmark::State& state)
{
    COSAEvent go, ran;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> stampNs{0};
    std::vector<double> lagUs;
    lagUs.reserve(1 << 16);
    std::thread consumer([&] {
        while (!stop.load()) {
            if (!go.WaitEvent(100))
                continue;
            const auto now = Clock::now().time_since_epoch();
            lagUs.push_back((std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - stampNs.load()) /
                            1000.0);
            ran.SetEvent();
        }
    });
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        stampNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        go.SetEvent();
        ran.WaitEvent(OSA_WAIT_FOREVER);
    }
    stop = true;
    consumer.join();
    ReportPercentiles(state, lagUs);
}
BENCHMARK(BM_BareEventHandOffLag)->UseRealTime()->Iterations(20000);
