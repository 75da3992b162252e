// What the H.264 stage costs a frame, decode plus conversion into R, G, B, 255, against
// the same work done by libavcodec and libswscale directly on the same stream. The
// stream is what a game server sends: libx264, low latency, a moving picture.
//
// BM_H264StageVsBare runs both on every frame in turn and reports each in ms a frame and
// their ratio (stage / bare). The conversion benchmarks show the own converter alone
// against libswscale on one decoded picture.
#include "coder/Decoder.h"
#include "coder/H264Decoder.h"
#include "coder/H264LogHook.h"
#include "coder/LegacyColorConverter.h"
#include "coder/VideoBuffer.h"
#include "encoders/H264Encoder.h"
#include "encoders/H264Pictures.h"
#include "StageVsBare.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kStreamFrames = 120;

// The coded stream for a size, made once.
const std::vector<tH264Packet>& Stream(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<tH264Packet>> streams;
    auto found = streams.find({width, height});
    if (found != streams.end())
        return found->second;
    KXInstallAvLogHook();
    tH264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.preset = "veryfast";
    // About what a game server spends on the size: 0.1 bit a pixel at 60 pictures a second.
    settings.bitRate = width * height * 6;
    CH264Encoder encoder;
    std::vector<tH264Packet> packets;
    if (encoder.Open(settings)) {
        for (int i = 0; i < kStreamFrames; ++i) {
            const std::vector<uint8_t> picture = KXMakeMovingPicture(width, height, i);
            encoder.Encode(picture.data(), static_cast<size_t>(width) * 4, eH264SourceLayout::RGBA, false, packets);
        }
        encoder.Flush(packets);
    } else {
        std::fprintf(stderr, "h264 bench: %s\n", encoder.LastError().c_str());
    }
    return streams.emplace(std::make_pair(width, height), std::move(packets)).first->second;
}

// libavcodec and libswscale as an application would call them: one decoder thread, the
// decoded picture converted to RGBA at its own size.
class CBareDecoder {
public:
    CBareDecoder(int width, int height) : m_width(width), m_height(height), m_rgba(size_t(width) * height * 4)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        avcodec_open2(m_context, codec, nullptr);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~CBareDecoder()
    {
        sws_freeContext(m_sws);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    bool Decode(const std::vector<uint8_t>& data)
    {
        m_packet->data = const_cast<uint8_t*>(data.data());
        m_packet->size = static_cast<int>(data.size());
        if (avcodec_send_packet(m_context, m_packet) < 0)
            return false;
        bool converted = false;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height,
                                         static_cast<AVPixelFormat>(m_frame->format), m_width, m_height,
                                         AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* planes[4] = {m_rgba.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {m_width * 4, 0, 0, 0};
            converted = sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) > 0;
        }
        return converted;
    }
    const AVFrame* Frame() const { return m_frame; }

private:
    int m_width, m_height;
    std::vector<uint8_t> m_rgba;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
};

// As the engine submits a frame: copied into its reused packet buffer, coded, ended.
bool StageDecode(CDecoder& coder, CVideoBuffer& packet, const std::vector<uint8_t>& data)
{
    packet.OverwriteFromData(data.data(), data.size(), true);
    coder.Code(0, &packet, CODE_FLAG_NONE);
    return coder.EndFrame() == CR_READY;
}

void BM_H264StageVsBare(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<tH264Packet>& packets = Stream(width, height);
    if (packets.size() < 2) {
        state.SkipWithError("no stream");
        return;
    }
    const std::string method = "[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][HD]";
    CDecoder coder;
    if (!coder.Setup(method.c_str())) {
        state.SkipWithError("the stage did not set up");
        return;
    }
    CBareDecoder bare(width, height);
    CVideoBuffer packet;
    size_t next = 0;
    const std::vector<uint8_t>* data = nullptr;
    kxbench::tStageVsBare run;
    // The stream starts over at its key frame, which both decoders take in their stride.
    run.next = [&] {
        data = &packets[next].data;
        next = (next + 1) % packets.size();
    };
    run.stage = [&] { return StageDecode(coder, packet, *data); };
    run.bare = [&] { return bare.Decode(*data); };
    run.failure = "a frame did not decode";
    kxbench::RunStageVsBare(state, run);
}
BENCHMARK(BM_H264StageVsBare)->Args({320, 240})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// One decoded picture of the stream, for the conversion benchmarks.
class CDecodedPicture {
public:
    CDecodedPicture(int width, int height)
    {
        m_decoder.Open();
        for (const tH264Packet& packet : Stream(width, height)) {
            std::vector<uint8_t> padded(packet.data);
            padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            if (m_decoder.Decode(padded.data(), packet.data.size(), 0).picture)
                return;
        }
    }
    const AVFrame* Frame() const { return m_decoder.Frame(); }

private:
    CH264Decoder m_decoder;
};

void BM_H264ConvertOwn(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    CDecodedPicture decoded(width, height);
    const AVFrame* frame = decoded.Frame();
    if (!frame) {
        state.SkipWithError("no picture");
        return;
    }
    const tYUVPlanes planes{frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                            frame->linesize[2], frame->width, frame->height, 1, 1};
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    for (auto _ : state) {
        legacyColorConverter(planes, width, height, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_H264ConvertOwn)->Args({320, 240})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_H264ConvertSwscale(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    CDecodedPicture decoded(width, height);
    const AVFrame* frame = decoded.Frame();
    if (!frame) {
        state.SkipWithError("no picture");
        return;
    }
    SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, frame->data, frame->linesize, 0, height, planes, strides);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_H264ConvertSwscale)->Args({320, 240})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

} // namespace
