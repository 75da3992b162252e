// What a session start (or a control-map change from the page) costs the thread that
// builds the input maps: the control specification parsed once for each of the four
// players. Reported as p50/p99 of the four parses together, for texts of about 2 KB and
// 10 KB; the session start can take a few milliseconds at most without a visible hitch.
#include "connection/InputMap.h"
#include "log/KXLog.h"
#include "log/KXLogDestination.h"
#include "osa/OSAString.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Takes batches and drops them. Its lowest level is the event-hub destination's, so the
// parser's own lines cost what they cost in the client.
class DiscardDestination : public KXLogDestination {
public:
    DiscardDestination() : KXLogDestination(LOG_LEVEL_IMPORTANT, LOG_LEVEL_V_IMPORTANT, 500) {}
    void FlushLines(std::vector<LogLine>& lines) override { lines.clear(); }
    void LogDestinationDetails() override {}
};

// A specification shaped like a game's: stick and swipe settings, then per-player map
// blocks with keys, joystick signals, axes with scales, delays with pulses, cycles, auto
// ranges and damping, and typing maps; whole blocks until the size is reached.
std::string RealisticSpec(size_t bytes)
{
    std::string text = "/* arcade layout, two sticks */ version>=5?vj{count=2;autocenter0=on;sendthumb0=off}"
                       "swipe{tapandhold=1;mouseboost=1.5;mousetrackingspeed=40;touchscaling=0.8}";
    for (int n = 0; text.size() < bytes; ++n) {
        text += "p" + std::to_string(n % 4 + 1) +
                ":map{diagonals=0;automapfire=4;autocoinstart=1;"
                "k.A->j1.left;k.D->j1.right;k.W->j1.up;k.S->j1.down;"
                "k.SPACE->j1.b1+delay(50+30,j1.b2);k.ENTER->start;k.F10->coin;"
                "a1*-1->a2*0.75;damping a1=0.25;"
                "cycle k.Q,k.E->[j1.b3,j1.b4,delay(100,j1.b5)];"
                "auto F1-F9,NUMPAD0-NUMPAD9;"
                "j1.lstick.press->k.LSHIFT;j2.trigger.l->a.trig.l*0.5;v1.3->coin}\n";
        if (n % 3 == 0)
            text += "vkeymap{shifttoggles=off;k.A->k.A;k.B->k.B;auto 0-9}\n";
    }
    return text;
}

void FourPlayers(benchmark::State& state, size_t bytes)
{
    DiscardDestination discard;
    KXLogAddDestination(&discard);
    const std::wstring text = toWstring(RealisticSpec(bytes));
    velmora::InputMap maps[4];
    std::wstring error;
    for (int p = 0; p < 4; ++p) {
        if (!velmora::ParseInputSpecs(text, maps[p], error, false, p)) {
            std::fprintf(stderr, "the benchmark's text does not parse: %s\n", toString(error).c_str());
            std::abort();
        }
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < 4; ++p)
            benchmark::DoNotOptimize(velmora::ParseInputSpecs(text, maps[p], error, true, p));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    KXLogRemoveDestination(&discard);
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * text.size()));
}

void BM_ParseInputSpecsFourPlayers2KB(benchmark::State& state)
{
    FourPlayers(state, 2 * 1024);
}
BENCHMARK(BM_ParseInputSpecsFourPlayers2KB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseInputSpecsFourPlayers10KB(benchmark::State& state)
{
    FourPlayers(state, 10 * 1024);
}
BENCHMARK(BM_ParseInputSpecsFourPlayers10KB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
