// The locks every frame and every input take ("Native" is read each frame and per
// input), and how fast an event wakes a waiting thread, which feeds input-to-wire delay.
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/WORMCritSect.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

static void BM_CritSectScope(benchmark::State& state)
{
    static CritSect lock("BenchLock");
    for (auto _ : state) {
        CritSectScope hold(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CritSectScope)->Threads(1)->Threads(4);

static void BM_WORMReadScope(benchmark::State& state)
{
    static WORMCritSect lock("BenchWORM");
    for (auto _ : state) {
        WORMCritSectScopeRead read(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WORMReadScope)->Threads(1)->Threads(4);

// Round trip: set an event another thread waits on, and wait for its answer; the time
// per iteration is two wake-ups.
static void BM_EventWakeRoundTrip(benchmark::State& state)
{
    COSAEvent ping, pong;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            if (ping.WaitEvent(100))
                pong.SetEvent();
        }
    });
    for (auto _ : state) {
        ping.SetEvent();
        pong.WaitEvent(OSA_WAIT_FOREVER);
    }
    stop = true;
    echo.join();
}
BENCHMARK(BM_EventWakeRoundTrip)->UseRealTime();
