// What the lossless video stages cost per frame inside a real decoder, as the engine
// thread runs them: the pixel-run decoder on pictures heavy in runs, in temporal copies
// and in literals, and each block stage against the bare library call on the same data,
// the two taking turns on every frame so that both meet the same machine load (each in
// ms a frame, and "ratio", the stage's time over the library's; the target is at most 1.10).
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "encoders/BlockContainerEncoder.h"
#include "encoders/DeflateStreamEncoder.h"
#include "encoders/DiffFrameEncoder.h"
#include "encoders/TestPictures.h"
#include "StageVsBare.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The engine's packets carry at most this much of a frame.
constexpr size_t kPacketBytes = 1400;

std::unique_ptr<CVideoBuffer> Packet(const Bytes& data)
{
    auto packet = std::make_unique<CVideoBuffer>();
    packet->OverwriteFromData(data.data(), data.size(), true);
    return packet;
}

std::unique_ptr<CDecoder> Decoder(const std::string& method)
{
    auto coder = std::make_unique<CDecoder>();
    if (!coder->Setup(method.c_str()))
        std::abort();
    return coder;
}

// ---- pixel runs -------------------------------------------------------------------------

const char* const kDrdParameters = "42(0:-1,0:-h,1:0,1:1,1:-1)";
constexpr int kSequenceFrames = 8;

struct tDrdStream {
    std::vector<std::vector<std::unique_ptr<CVideoBuffer>>> frames; // packets of each frame
    size_t inputBytes = 0;
};

tDrdStream MakeDrdStream(eTestPicture kind, int width, int height)
{
    CDiffFrameEncoder encoder;
    if (!encoder.Setup(kDrdParameters, 1, width, height))
        std::abort();
    tDrdStream stream;
    for (int i = 0; i < kSequenceFrames; ++i) {
        const Bytes picture = KXMakeTestPicture(kind, 1, width, height, i);
        const Bytes coded = encoder.Encode(picture.data(), i == 0);
        stream.inputBytes += coded.size();
        auto& packets = stream.frames.emplace_back();
        for (const Bytes& part : KXSplitEvery(coded, kPacketBytes))
            packets.push_back(Packet(part));
    }
    return stream;
}

void BM_PixelRunFrame(benchmark::State& state, eTestPicture kind, int width, int height)
{
    const tDrdStream stream = MakeDrdStream(kind, width, height);
    auto coder = Decoder("[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][DRD:" +
                         kDrdParameters + "]");
    size_t frame = 0;
    for (auto _ : state) {
        const auto& packets = stream.frames[frame];
        for (size_t i = 0; i < packets.size(); ++i) {
            uint32_t flags = i + 1 == packets.size() ? uint32_t{CODE_FLAG_LAST_PIECE} : 0u;
            if (frame == 0)
                flags |= CODE_FLAG_KEY_FRAME;
            benchmark::DoNotOptimize(coder->Code(0, packets[i].get(), static_cast<eCodeFlags>(flags)));
        }
        coder->EndFrame();
        frame = (frame + 1) % stream.frames.size();
    }
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
    state.counters["in_bytes_per_frame"] = static_cast<double>(stream.inputBytes) / kSequenceFrames;
}

BENCHMARK_CAPTURE(BM_PixelRunFrame, runs_320x240, eTestPicture::Runs, 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelRunFrame, temporal_320x240, eTestPicture::Temporal, 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelRunFrame, literals_320x240, eTestPicture::Literals, 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelRunFrame, runs_1280x720, eTestPicture::Runs, 1280, 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelRunFrame, temporal_1280x720, eTestPicture::Temporal, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelRunFrame, literals_1280x720, eTestPicture::Literals, 1280, 720)
    ->Unit(benchmark::kMillisecond);

// ---- block stages -----------------------------------------------------------------------

constexpr int kWidth = 1280, kHeight = 720;
const std::string kInput = "[I:[1280,720,1,3]]";

Bytes Picture()
{
    return KXMakeTestPicture(eTestPicture::Runs, 1, kWidth, kHeight, 0);
}

// One whole block a frame, as the engine hands a frame's joined packets to the coder.
std::function<bool()> BlockStage(CDecoder& coder, CVideoBuffer& packet)
{
    return [&coder, &packet] {
        coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
        return coder.EndFrame() == CR_READY;
    };
}

void RunBlockStage(benchmark::State& state, CDecoder& coder, CVideoBuffer& packet, std::function<bool()> bare,
                   size_t frameBytes)
{
    kxbench::tStageVsBare run;
    run.stage = BlockStage(coder, packet);
    run.bare = std::move(bare);
    run.failure = "a frame did not decode";
    kxbench::RunStageVsBare(state, run);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

void BM_LZ4StageVsBare(benchmark::State& state)
{
    const Bytes data = Picture();
    const Bytes block = CBlockContainerEncoder::LZ4(data);
    Bytes out(data.size());
    auto coder = Decoder(kInput + "[LZD:1]");
    const auto packet = Packet(block);
    RunBlockStage(state, *coder, *packet, [&] {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data() + 10), reinterpret_cast<char*>(out.data()),
                                   static_cast<int>(block.size() - 10), static_cast<int>(out.size())) ==
               static_cast<int>(out.size());
    }, data.size());
}
BENCHMARK(BM_LZ4StageVsBare)->Unit(benchmark::kMicrosecond);

void BM_ZstandardStageVsBare(benchmark::State& state)
{
    const Bytes data = Picture();
    const Bytes block = CBlockContainerEncoder::Zstandard(data);
    Bytes out(data.size());
    auto coder = Decoder(kInput + "[ZSD:1]");
    const auto packet = Packet(block);
    RunBlockStage(state, *coder, *packet, [&] {
        return ZSTD_decompress(out.data(), out.size(), block.data() + 10, block.size() - 10) == out.size();
    }, data.size());
}
BENCHMARK(BM_ZstandardStageVsBare)->Unit(benchmark::kMicrosecond);

// The deflate stream never ends, so each frame is the same picture sync-flushed again:
// the 32 KiB window holds none of the previous 3.6 MB frame, so every frame costs alike.
struct tDeflateFrames {
    std::vector<Bytes> frames;
};

tDeflateFrames DeflateFrames(const Bytes& data, int count)
{
    CDeflateStreamEncoder encoder;
    tDeflateFrames out;
    for (int i = 0; i < count; ++i)
        out.frames.push_back(encoder.Encode(data));
    return out;
}

// Inflates the frames in turn into one picture-sized room with a raw stream, restarting
// the stream after the last.
class CInflateLibraryLoop {
public:
    explicit CInflateLibraryLoop(const tDeflateFrames& frames, size_t room) : m_frames(frames), m_out(room)
    {
        inflateInit2(&m_stream, -15);
    }
    ~CInflateLibraryLoop() { inflateEnd(&m_stream); }
    bool Frame()
    {
        if (m_next == m_frames.frames.size()) {
            inflateReset(&m_stream);
            m_next = 0;
        }
        const Bytes& in = m_frames.frames[m_next++];
        m_stream.next_in = const_cast<Bytef*>(in.data());
        m_stream.avail_in = static_cast<uInt>(in.size());
        m_stream.next_out = m_out.data();
        m_stream.avail_out = static_cast<uInt>(m_out.size());
        return inflate(&m_stream, Z_SYNC_FLUSH) == Z_OK;
    }

private:
    const tDeflateFrames& m_frames;
    Bytes m_out;
    z_stream m_stream{};
    size_t m_next = 0;
};

constexpr int kDeflateFrames = 64;

void BM_ZlibStageVsBare(benchmark::State& state)
{
    const Bytes data = Picture();
    const tDeflateFrames frames = DeflateFrames(data, kDeflateFrames);
    CInflateLibraryLoop loop(frames, data.size());
    std::vector<std::unique_ptr<CVideoBuffer>> packets;
    for (const Bytes& frame : frames.frames)
        packets.push_back(Packet(frame));
    auto coder = Decoder(kInput + "[ZD:1]");
    size_t next = 0;
    kxbench::tStageVsBare run;
    run.stage = [&] {
        coder->Code(0, packets[next++].get(), CODE_FLAG_LAST_PIECE);
        return coder->EndFrame() == CR_READY;
    };
    run.bare = [&] { return loop.Frame(); };
    // The stream has no end: a new coder starts it again, outside the timing.
    run.next = [&] {
        if (next == packets.size()) {
            coder = Decoder(kInput + "[ZD:1]");
            next = 0;
        }
    };
    run.failure = "a frame did not decode";
    kxbench::RunStageVsBare(state, run);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibStageVsBare)->Unit(benchmark::kMicrosecond);

} // namespace
