// What the statistics cost on the paths that run for every packet and every frame: the
// engine thread stamps each video packet into the frame tracker and each meter, every
// frame adds samples to rolling windows, and the main thread records the presentation steps.
#include "engine/BandwidthMeasurement.h"
#include "engine/FrameTimingTracker.h"
#include "engine/InputTimingTracker.h"
#include "engine/RollingStats.h"

#include <benchmark/benchmark.h>

#include <unordered_map>

namespace {

template <typename T, size_t N>
void BM_RollingStatsAddSample(benchmark::State& state)
{
    RollingStats<T, N> window;
    T sample = 1;
    for (auto _ : state) {
        window.AddSample(sample);
        sample = sample + 1 < 97 ? sample + 1 : 1;
        benchmark::DoNotOptimize(window);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_RollingStatsAddSample, int, 8);
BENCHMARK_TEMPLATE(BM_RollingStatsAddSample, unsigned, 150);
BENCHMARK_TEMPLATE(BM_RollingStatsAddSample, float, 720);

// The diagnostics read every window once per report; the window extremes scan the ring.
void BM_RollingStatsReadAll720(benchmark::State& state)
{
    RollingStats<float, 720> window;
    for (int i = 0; i < 720; ++i)
        window.AddSample(static_cast<float>(i % 50));
    for (auto _ : state) {
        for (int which = STATS_RUNNING_MIN; which <= STATS_WINDOW_MAX; ++which)
            benchmark::DoNotOptimize(window.Get(static_cast<STATS_VALUE>(which)));
    }
}
BENCHMARK(BM_RollingStatsReadAll720);

void BM_BandwidthAddBytes(benchmark::State& state)
{
    CBandwidthMeasurement meter;
    for (auto _ : state)
        meter.AddBytes(1294);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BandwidthAddBytes)->ThreadRange(1, 2);

// One video frame of `packets` packets through the tracker as the engine and main threads
// record it: every packet's arrival, the decode steps and the presentation steps.
void BM_FrameTrackerWholeFrame(benchmark::State& state)
{
    const int packets = static_cast<int>(state.range(0));
    FrameTimingTracker tracker;
    uint16_t frame = 1;
    uint32_t now = 1000000;
    for (auto _ : state) {
        for (int p = 0; p < packets; ++p)
            tracker.RecordFramePacketArrival(frame, now + p, now + p + 1);
        for (int step = FRAME_READY_TO_SUBMIT; step <= GL_BUFFER_SWAP; ++step)
            tracker.RecordEventTime(frame, static_cast<VIDEO_DECODE_EVENT_STEP>(step), now + 10 + step);
        frame = frame == 65535 ? 1 : static_cast<uint16_t>(frame + 1);
        now += 16;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["packets/frame"] = packets;
}
BENCHMARK(BM_FrameTrackerWholeFrame)->Arg(1)->Arg(8)->Arg(64);

// A later packet of a frame already open: the commonest call on a busy stream.
void BM_FrameTrackerFollowingPacket(benchmark::State& state)
{
    FrameTimingTracker tracker;
    tracker.RecordFramePacketArrival(7, 1000, 1000);
    uint32_t now = 1001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tracker.RecordFramePacketArrival(7, now, now));
        ++now;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameTrackerFollowingPacket);

// The bare map work the tracker does per new index, without its lock and generations, so
// the tracker's own overhead shows as the difference.
void BM_BareMapNewIndex(benchmark::State& state)
{
    std::unordered_map<uint32_t, std::array<uint32_t, 11>> map;
    map.reserve(1000);
    uint32_t index = 1;
    for (auto _ : state) {
        if (map.size() >= 1000)
            map.clear();
        map[index++].fill(0);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareMapNewIndex);

void BM_TrackerNewIndex(benchmark::State& state)
{
    TimingTracker tracker("BenchTimings", 11);
    uint32_t index = 1;
    for (auto _ : state)
        tracker.recordEventTimeInternal(index++, 0, 5000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackerNewIndex);

void BM_InputTrackerLifetime(benchmark::State& state)
{
    InputTimingTracker tracker;
    uint32_t index = 1;
    uint32_t now = 1000;
    for (auto _ : state) {
        tracker.recordEventTime(index, MESSAGE_GENERATED, now);
        tracker.recordEventTime(index, FRAME_RECEIVED, now + 40);
        tracker.recordEventTime(index, FRAME_DISPLAYED, now + 50);
        benchmark::DoNotOptimize(tracker.getLag(index, FRAME_DISPLAYED));
        ++index;
        now += 8;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputTrackerLifetime);

} // namespace
