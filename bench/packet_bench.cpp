// Cost per packet of the codec on the paths every frame and every input take: the
// video AV header, an input change and its history rebuild, and the ping pair.
#include "engine/KXInputHistory.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const tKXLibraryVersion kServer{2, 3, 0};

std::vector<uint8_t> VideoPayload()
{
    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    const std::vector<uint8_t> data(1286, 0x5a);
    KXWritePacketAVdata(w, {4711, 1234, KXMakeAVFlags(true, false, 1, 0, 3, true), 9}, data);
    return payload;
}

void BM_ParseVideo(benchmark::State& state)
{
    const std::vector<uint8_t> payload = VideoPayload();
    for (auto _ : state) {
        tKXPacketAVdata packet;
        benchmark::DoNotOptimize(KXReadPacketAVdata(payload, packet));
        benchmark::DoNotOptimize(packet.data.data());
    }
}
BENCHMARK(BM_ParseVideo);

// Into a fixed block, as the server path frames a coder's output.
void BM_ComposeVideo(benchmark::State& state)
{
    const std::vector<uint8_t> data(1286, 0x5a);
    uint8_t block[KX_TCP_MAX_PACKET];
    for (auto _ : state) {
        ByteWriter w(block, sizeof block);
        KXWriteNetHeader(w, {KX_PACKET_VIDEO, static_cast<uint32_t>(8 + data.size())});
        benchmark::DoNotOptimize(
            KXWritePacketAVdata(w, {4711, 1234, KXMakeAVFlags(true, false, 1, 0, 3, true), 9}, data));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeVideo);

tKXPacketInput KeyPress(uint16_t index)
{
    tKXPacketInput input;
    input.contents = 1;
    input.keyCount = 1;
    input.keys[0] = {12, true};
    input.hasInputIndex = true;
    input.inputIndex = index;
    return input;
}

void BM_ComposeInput(benchmark::State& state)
{
    uint16_t index = 0;
    for (auto _ : state) {
        uint8_t block[KX_PACKET_INPUT_MAX_SIZE];
        ByteWriter w(block, sizeof block);
        benchmark::DoNotOptimize(KXWritePacketInput(w, KeyPress(index++), kServer));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeInput);

// One input change on a full history: compose, append with trimming, and the payload
// that goes out.
void BM_ComposeInputHistory(benchmark::State& state)
{
    CKXInputHistory history;
    uint16_t index = 0;
    for (int i = 0; i < 200; ++i) {
        uint8_t block[KX_PACKET_INPUT_MAX_SIZE];
        ByteWriter w(block, sizeof block);
        KXWritePacketInput(w, KeyPress(index++), kServer);
        history.Append({block, w.size()});
    }
    for (auto _ : state) {
        uint8_t block[KX_PACKET_INPUT_MAX_SIZE];
        ByteWriter w(block, sizeof block);
        KXWritePacketInput(w, KeyPress(index++), kServer);
        history.Append({block, w.size()});
        benchmark::DoNotOptimize(history.Payload().data());
    }
    state.counters["bytes"] = static_cast<double>(history.Size());
}
BENCHMARK(BM_ComposeInputHistory);

// The server's side: frame the history and read every input in it.
void BM_ParseInputHistory(benchmark::State& state)
{
    CKXInputHistory history;
    for (uint16_t index = 0; index < 200; ++index) {
        uint8_t block[KX_PACKET_INPUT_MAX_SIZE];
        ByteWriter w(block, sizeof block);
        KXWritePacketInput(w, KeyPress(index), kServer);
        history.Append({block, w.size()});
    }
    const std::vector<uint8_t> payload(history.Payload().begin(), history.Payload().end());
    for (auto _ : state) {
        tKXPacketInputHistory read;
        KXReadPacketInputHistory(payload, read);
        CKXInputHistoryIterator it(read);
        tKXInputHistoryRecord record;
        while (it.Next(record)) {
            tKXPacketInput input;
            benchmark::DoNotOptimize(KXReadPacketInput(record.input, kServer, input));
        }
    }
    state.counters["records"] = static_cast<double>(history.RecordCount());
}
BENCHMARK(BM_ParseInputHistory);

// What the network thread does for every ping request: read it and compose the reply.
void BM_PingRequestToReply(benchmark::State& state)
{
    std::vector<uint8_t> request;
    ByteWriter rw(request);
    KXWritePacketPing(rw, KXMakePingRequest(1700000000, 123456, 987654));
    uint32_t clock = 0;
    for (auto _ : state) {
        tKXPacketPing ping;
        KXReadPacketPing(request, ping);
        uint8_t block[KX_NET_HEADER_SIZE + KX_PACKET_PING_SIZE];
        ByteWriter w(block, sizeof block);
        KXWriteNetHeader(w, {KX_PACKET_PING_REPLY, KX_PACKET_PING_SIZE});
        benchmark::DoNotOptimize(KXWritePacketPing(w, KXMakePingReply(ping, 1700000001, 5, ++clock)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PingRequestToReply);

} // namespace
