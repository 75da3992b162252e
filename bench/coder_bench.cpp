// What one packet costs on its way through a coder of three stages (input, temporal XOR,
// move-to-front) on the engine thread, against the same byte work done directly: the
// difference is the pipeline's own cost (queue, links, result handling, metadata).
#include "coder/CoderStageDecMoveToFront.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Payload(size_t length)
{
    // Move-to-front output of typical run-coded data: mostly small indexes.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random() % 8 == 0 ? random() : random() % 4);
    return bytes;
}

// Every packet is a difference against the previous output, as on a steady stream.
std::vector<uint8_t> DifferencePacket(size_t length)
{
    std::vector<uint8_t> packet = Payload(length);
    packet.insert(packet.begin(), 0);
    return packet;
}

void BM_ThreeStagePipelinePerPacket(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    CDecoder coder;
    if (!coder.Setup("[I:[1280,720,1,3]][TXD:3][MFD:3]")) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<uint8_t> key = Payload(length);
    key.insert(key.begin(), 255);
    CVideoBuffer packet;
    packet.OverwriteFromData(key.data(), key.size(), true);
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    coder.EndFrame();

    const std::vector<uint8_t> difference = DifferencePacket(length);
    for (auto _ : state) {
        packet.OverwriteFromData(difference.data(), difference.size(), true);
        benchmark::DoNotOptimize(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE));
        benchmark::DoNotOptimize(coder.EndFrame());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * difference.size()));
}
BENCHMARK(BM_ThreeStagePipelinePerPacket)->Arg(200)->Arg(1200)->Arg(8000)->Unit(benchmark::kMicrosecond);

// The same copies, XOR and move-to-front by hand, with no pipeline around them.
void BM_SameBytesWithoutThePipeline(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> difference = DifferencePacket(length);
    std::vector<uint8_t> packet(length + 1), input(length + 1), reference = Payload(length), xored(length),
        output(length);
    for (auto _ : state) {
        std::memcpy(packet.data(), difference.data(), difference.size());
        std::memcpy(input.data(), packet.data(), packet.size());
        for (size_t i = 0; i < length; ++i)
            xored[i] = static_cast<uint8_t>(reference[i] ^ input[i + 1]);
        std::memcpy(reference.data(), xored.data(), length);
        MoveToFrontDecode(xored.data(), output.data(), length);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * difference.size()));
}
BENCHMARK(BM_SameBytesWithoutThePipeline)->Arg(200)->Arg(1200)->Arg(8000)->Unit(benchmark::kMicrosecond);

// Only the queue: a pipeline of input stages passing an empty packet on.
void BM_QueueOnlyThreeSteps(benchmark::State& state)
{
    CDecoder coder;
    if (!coder.Setup("[I:[320,240,1,3]][FD:1][FD:1]")) {
        state.SkipWithError("setup failed");
        return;
    }
    CVideoBuffer packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE));
        benchmark::DoNotOptimize(coder.EndFrame());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueOnlyThreeSteps)->Unit(benchmark::kMicrosecond);

} // namespace
