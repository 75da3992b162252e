// The audio path's figures: CELT decode per packet through the coder against libopus
// alone, one block into OpenAL, and how much audio waits in the OpenAL queue while a
// stream arrives at its real rate (what a user hears as audio delay). OpenAL plays into
// its null device (scripts/bench sets ALSOFT_DRIVERS=null).
#include "coder/AudioBuffer.h"
#include "coder/CeltMode.h"
#include "coder/Decoder.h"
#include "encoders/AudioTone.h"
#include "encoders/CeltEncoder.h"
#include "osa/AudioOpenAL.h"
#include "StageVsBare.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrame = 256;
constexpr int kBytes = 180;

std::vector<std::vector<uint8_t>> TonePackets(int count)
{
    CCeltEncoder encoder;
    encoder.Create(kRate, kChannels, kFrame, kBytes);
    CToneGenerator tone(1000.0, kRate, kChannels, 10000.0);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < count; ++i) {
        std::vector<int16_t> pcm;
        tone.Next(kFrame, pcm);
        std::vector<uint8_t> packet;
        encoder.Encode(pcm.data(), pcm.size(), packet);
        packets.push_back(packet);
    }
    return packets;
}

// The engine's way (the packet into the coder's buffer, the coder's Code, the block out)
// against libopus alone, on every packet in turn; each in us a packet.
void BM_CeltStageVsBare(benchmark::State& state)
{
    const auto packets = TonePackets(200);
    CDecoder coder;
    coder.SetCoderClass(CODER_CLASS_AUDIO);
    if (!coder.Setup("[I:[2,16,48000,1,3]][ACD:256,180]")) {
        state.SkipWithError("setup failed");
        return;
    }
    int error = 0;
    CeltModePtr mode = CreateCeltMode(kRate, kFrame, &error);
    OpusCustomDecoder* decoder = mode ? opus_custom_decoder_create(mode.get(), kChannels, &error) : nullptr;
    if (!decoder) {
        state.SkipWithError("no libopus decoder");
        return;
    }
    std::vector<int16_t> pcm(kFrame * kChannels);
    CAudioBuffer packet;
    packet.CheckAlloc(2000);
    size_t i = 0;
    const std::vector<uint8_t>* bytes = nullptr;
    kxbench::tStageVsBare run;
    run.unit = kxbench::eStageUnit::MICROSECONDS;
    run.next = [&] { bytes = &packets[i++ % packets.size()]; };
    run.stage = [&] {
        std::memcpy(packet.GetData(), bytes->data(), bytes->size());
        packet.SetLength(bytes->size());
        const bool whole = coder.Code(0, &packet, CODE_FLAG_NONE) == CR_READY;
        coder.GetOutput()->Flush();
        return whole;
    };
    run.bare = [&] {
        return opus_custom_decode(decoder, bytes->data(), static_cast<int>(bytes->size()), pcm.data(), kFrame) == kFrame;
    };
    run.failure = "a packet did not decode";
    kxbench::RunStageVsBare(state, run);
    opus_custom_decoder_destroy(decoder);
}
BENCHMARK(BM_CeltStageVsBare)->Unit(benchmark::kMicrosecond);

// One decoded block into an OpenAL buffer and onto the source. Every 90 blocks the source
// is stopped (untimed), so that the next block finds its buffers played and returns them.
void BM_StreamAudioBlock(benchmark::State& state)
{
    AudioOpenAL target;
    target.unmute();
    std::vector<int16_t> pcm;
    CToneGenerator(1000.0, kRate, kChannels, 10000.0).Next(kFrame, pcm);
    CAudioBuffer block;
    block.CreateFromRawData(KX_AUDIO_PCM, kChannels, 16, kRate, kFrame, reinterpret_cast<const uint8_t*>(pcm.data()));
    int sinceStop = 0;
    for (auto _ : state) {
        if (++sinceStop == 90) {
            state.PauseTiming();
            target.Stop();
            sinceStop = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(target.StreamAudio(0, &block));
    }
}
BENCHMARK(BM_StreamAudioBlock);

// A stream delivered at its real rate (a 256-sample block every 5.33 ms, each decoded then
// queued): the audio waiting in the queue just before each new block, in ms, and how
// often the source ran dry.
void BM_SteadyStateQueuedAudio(benchmark::State& state)
{
    const auto packets = TonePackets(400);
    const auto period = std::chrono::microseconds(1000000LL * kFrame / kRate);
    for (auto _ : state) {
        CDecoder coder;
        coder.SetCoderClass(CODER_CLASS_AUDIO);
        coder.Setup("[I:[2,16,48000,1,3]][ACD:256,180]");
        AudioOpenAL target;
        target.unmute();
        CAudioBuffer packet;
        packet.CheckAlloc(2000);
        std::vector<double> pending;
        int underruns = 0;
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; i < packets.size(); ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            const tAudioQueueState before = target.GetQueueState();
            if (i > 0) {
                pending.push_back(before.pendingMs);
                underruns += before.state == AL_STOPPED ? 1 : 0;
            }
            std::memcpy(packet.GetData(), packets[i].data(), packets[i].size());
            packet.SetLength(packets[i].size());
            if (coder.Code(0, &packet, CODE_FLAG_NONE) == CR_READY) {
                target.StreamAudio(0, static_cast<CAudioBuffer*>(coder.GetOutput()));
                coder.GetOutput()->Flush();
            }
        }
        std::sort(pending.begin(), pending.end());
        state.counters["pending_ms_p50"] = pending[pending.size() / 2];
        state.counters["pending_ms_p99"] = pending[pending.size() * 99 / 100];
        state.counters["pending_ms_max"] = pending.back();
        state.counters["underruns"] = underruns;
    }
}
BENCHMARK(BM_SteadyStateQueuedAudio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
