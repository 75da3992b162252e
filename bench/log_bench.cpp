// What a log call costs the thread that makes it: a disabled category must be one
// comparison; an enabled line is formatted once and appended to each destination.
#include "log/KXLog.h"
#include "log/KXLogDestination.h"

#include <benchmark/benchmark.h>

namespace {

// Takes batches and drops them, so only the core's own cost is measured.
class DiscardDestination : public KXLogDestination {
public:
    DiscardDestination() : KXLogDestination(LOG_LEVEL_WARNING, LOG_LEVEL_V_IMPORTANT, 500) {}
    void FlushLines(std::vector<LogLine>& lines) override { lines.clear(); }
    void LogDestinationDetails() override {}
};

// The client's own shape: lines handed to a writer thread that throws them away.
class DiscardThreaded : public KXLogThreadedDestination {
public:
    DiscardThreaded() : KXLogThreadedDestination("BenchWriter", LOG_LEVEL_WARNING, LOG_LEVEL_V_IMPORTANT, 500) {}
    ~DiscardThreaded() override { Shutdown(); }
    void ThreadedFlushLines(const std::vector<LogLine>&) override {}
    void LogDestinationDetails() override {}
};

DiscardDestination g_discard;
DiscardThreaded* g_threaded = nullptr;

void BM_KXLogLineDisabledCategory(benchmark::State& state)
{
    if (state.thread_index() == 0)
        KXLogAddDestination(&g_discard);
    for (auto _ : state)
        KXLogLine(LOG_ENGINE_EVENTS, "packet %d of frame %u", 3, 1234u);
    if (state.thread_index() == 0)
        KXLogRemoveDestination(&g_discard);
}
BENCHMARK(BM_KXLogLineDisabledCategory);

void BM_KXLogLineEnabled(benchmark::State& state)
{
    if (state.thread_index() == 0)
        KXLogAddDestination(&g_discard);
    for (auto _ : state)
        KXLogLine(LOG_LEVEL_WARNING, "Frame %u late by %d ms on connection %s", 1234u, 17, "CKXConnection");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        KXLogRemoveDestination(&g_discard);
}
BENCHMARK(BM_KXLogLineEnabled)->Threads(1)->Threads(8)->UseRealTime();

void BM_KXLogLineThreadedDestination(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_threaded = new DiscardThreaded();
        KXLogAddDestination(g_threaded);
    }
    for (auto _ : state)
        KXLogLine(LOG_LEVEL_WARNING, "Frame %u late by %d ms on connection %s", 1234u, 17, "CKXConnection");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete g_threaded;
        g_threaded = nullptr;
    }
}
BENCHMARK(BM_KXLogLineThreadedDestination)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
