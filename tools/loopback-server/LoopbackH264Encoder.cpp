#include "LoopbackH264Encoder.h"

#include "LoopbackEncoder.h"

#include "coder/KXVideoFormats.h"
#include "encoders/H264Encoder.h"
#include "log/KXLog.h"

#include <algorithm>

namespace {

// libx264's own threads for one stream: enough for 1280 x 720 at 60 frames a second
// without taking every core of a machine that runs tests side by side.
constexpr int kEncoderThreads = 4;

class CLoopbackH264Encoder : public CLoopbackFrameEncoder {
public:
    bool Open(const tLoopbackCodingSettings& settings, const tLoopbackSourceFormat& format)
    {
        tH264EncoderSettings h264;
        h264.width = format.width;
        h264.height = format.height;
        h264.frameRate = std::max(1, settings.frameRate);
        // The rate control lets a picture fill about two pictures' share of the bit rate;
        // that much must still fit the packets one frame may take.
        const long long frameRoom = static_cast<long long>(CLoopbackStage::kMaxPacketsPerFrame) *
                                    static_cast<long long>(CLoopbackStage::kMaxDataPerPacket) * 8;
        const long long most = frameRoom * h264.frameRate / 4;
        h264.bitRate = static_cast<int>(std::clamp<long long>(settings.videoBitRate, 100'000, std::min<long long>(most, 1'000'000'000)));
        h264.lowLatency = true;
        h264.keyInterval = 0; // the stage says when
        h264.threads = kEncoderThreads;
        if (!m_encoder.Open(h264)) {
            KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: the H.264 encoder did not open: %s",
                      m_encoder.LastError().c_str());
            return false;
        }
        m_bytes = static_cast<size_t>(format.width) * static_cast<size_t>(format.height) * 4;
        return true;
    }

    bool Encode(const uint8_t* frame, size_t length, bool key, std::vector<uint8_t>& coded) override
    {
        if (length != m_bytes)
            return false;
        m_packets.clear();
        const tH264EncoderSettings& settings = m_encoder.Settings();
        if (!m_encoder.Encode(frame, static_cast<size_t>(settings.width) * 4, eH264SourceLayout::RGBA, key,
                              m_packets)) {
            KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: H.264 encoding failed: %s", m_encoder.LastError().c_str());
            return false;
        }
        // Low latency: the picture's own access unit, and nothing held back.
        if (m_packets.size() != 1) {
            KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: the H.264 encoder gave %zu access units for one picture",
                      m_packets.size());
            return false;
        }
        if (key && !m_packets[0].keyFrame)
            KXLogLine(LOG_LEVEL_WARNING, "LoopbackServer: a key frame was asked for and not made");
        coded = std::move(m_packets[0].data);
        return !coded.empty();
    }

private:
    CH264Encoder m_encoder;
    std::vector<tH264Packet> m_packets;
    size_t m_bytes = 0;
};

} // namespace

std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackH264Encoder(std::string_view decoderMethod,
                                                                 const tLoopbackCodingSettings& settings,
                                                                 tLoopbackSourceFormat& format)
{
    std::vector<tMethodGroup> steps;
    if (format.kind != CODER_CLASS_VIDEO || !format.coded || format.format != KX_FORMAT_XRGB ||
        !KXLoopbackStepsAfterInput(decoderMethod, steps) || steps.size() != 1 || steps[0].name != "HD")
        return nullptr;
    format.format = KX_FORMAT_JSXRGB;
    auto encoder = std::make_unique<CLoopbackH264Encoder>();
    if (!encoder->Open(settings, format))
        return nullptr;
    return encoder;
}
