// Cost of the clock every time stamp takes, and of the option reads every bridge
// command pays.
#include "osa/OSATime.h"
#include "osa/URLOptions.h"

#include <benchmark/benchmark.h>

static void BM_ReadAccurateMillisecondTimer(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OSA_ReadAccurateMillisecondTimer());
}
BENCHMARK(BM_ReadAccurateMillisecondTimer);

static void BM_GetURLOptionSessionUrl(benchmark::State& state)
{
    const std::wstring url =
        L"velmora://start?server=127.0.0.2&port=5000&sessionid=0123456789abcdef&userid=42"
        L"&gameid=7&requestid=abc&control=%5B%7B%22a%22%3A1%7D%5D&vsync=true";
    for (auto _ : state) {
        benchmark::DoNotOptimize(vl::GetURLOption(url, L"control"));
        benchmark::DoNotOptimize(vl::GetLongURLOption(url, L"port", 0));
    }
}
BENCHMARK(BM_GetURLOptionSessionUrl);
