// A decoder stage beside the bare library doing the same work on the same data: both run
// once in each iteration, taking turns at going first (whichever runs second finds the
// library's code and tables warm), so that both meet the same machine load. Reports each
// one's time a unit of work and their ratio (stage / bare) as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kxbench {

enum class eStageUnit { MILLISECONDS, MICROSECONDS };

struct tStageVsBare {
    std::function<bool()> stage;  // true when the unit of work came out whole
    std::function<bool()> bare;
    std::function<void()> next;   // optional: first in each iteration, outside both timings
    eStageUnit unit = eStageUnit::MILLISECONDS;
    const char* failure = "a unit of work did not decode";
};

inline void RunStageVsBare(benchmark::State& state, const tStageVsBare& run)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration stageTime{}, bareTime{};
    int64_t failures = 0;
    const auto timed = [&failures](const std::function<bool()>& work, Clock::duration& sum) {
        const auto start = Clock::now();
        failures += !work();
        sum += Clock::now() - start;
    };
    bool stageFirst = false;
    for (auto _ : state) {
        if (run.next)
            run.next();
        stageFirst = !stageFirst;
        if (!stageFirst)
            timed(run.bare, bareTime);
        timed(run.stage, stageTime);
        if (stageFirst)
            timed(run.bare, bareTime);
    }
    const bool ms = run.unit == eStageUnit::MILLISECONDS;
    const auto inUnit = [ms](Clock::duration d) {
        return ms ? std::chrono::duration<double, std::milli>(d).count()
                  : std::chrono::duration<double, std::micro>(d).count();
    };
    const double count = static_cast<double>(state.iterations());
    const std::string suffix = ms ? "_ms" : "_us";
    state.counters["stage" + suffix] = inUnit(stageTime) / count;
    state.counters["bare" + suffix] = inUnit(bareTime) / count;
    state.counters["ratio"] = inUnit(bareTime) > 0 ? inUnit(stageTime) / inUnit(bareTime) : 0;
    if (failures)
        state.SkipWithError(run.failure);
}

} // namespace kxbench
