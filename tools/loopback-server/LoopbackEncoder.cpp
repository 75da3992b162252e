/*
 * Turns source frames into the AV data packets a decoder expects. ParseParameters reads the
 * decoder's method string, makes the matching frame coder and declares the output format; Code
 * then codes a frame and cuts the result into packets for the owning pipeline step.
 * CLoopbackEncoder creates these stages and lets others ask what source format the first one
 * needs.
 */
#include "LoopbackEncoder.h"

#include "coder/AudioBuffer.h"
#include "coder/CoderStagePipeline.h"
#include "coder/VideoBuffer.h"
#include "engine/KXPacketMedia.h"
#include "log/KXLog.h"
#include "osa/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace {

const tCoderStageInfo kLoopbackStages[] = {
    {CLoopbackEncoder::kStageClass, "LB", 0},
};

} // namespace

// Two formats are kept apart here: declared stays as the method string gives it and describes the
// output, while m_source may be changed by the coder's factory, as CELT does with its block size,
// and describes what Code must be fed.
bool CLoopbackStage::ParseParameters(const char* parameters)
{
    m_decoderMethod = parameters ? parameters : "";
    tLoopbackSourceFormat declared;
    if (!KXLoopbackSourceFormat(m_decoderMethod, GetKind(), m_settings.audioBlockSamples, declared)) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: '%s' does not start with an input stage it can feed",
                  m_decoderMethod.c_str());
        return false;
    }
    m_source = declared;
    m_encoder = KXMakeLoopbackFrameEncoder(m_decoderMethod, m_settings, m_source);
    if (!m_encoder)
        return false;

    // The stream as the decoder's input stage declares it, whatever the coder codes from.
    m_outputFormats.clear();
    if (GetKind() == CODER_CLASS_AUDIO) {
        auto format = std::make_unique<CAudioBufferInfo>();
        format->channels = declared.channels;
        format->bitsPerSample = declared.bitsPerSample;
        format->sampleRate = declared.sampleRate;
        format->format = KX_AUDIO_PCM;
        format->dataFormat = KX_AUDIO_CODED;
        m_outputFormats.push_back(std::move(format));
    } else {
        auto format = std::make_unique<CVideoBufferInfo>();
        format->width = format->fullWidth = declared.width;
        format->height = format->fullHeight = declared.height;
        format->format = declared.format;
        format->dataFormat = KX_FORMAT_DATA;
        m_outputFormats.push_back(std::move(format));
    }
    return true;
}

// Codes one frame and outputs it as one or more packets. Returns STAGE_ERROR for a wrong call, a
// wrong frame length or a failed step.
int CLoopbackStage::Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (input != 0 || count != 1 || !inputs || !inputs[0] || !outputs || !outputs[0] || !m_encoder)
        return STAGE_ERROR;
    const CDataBuffer& frame = *inputs[0];
    if (frame.GetLength() != m_source.FrameBytes()) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: a source frame of %zu bytes where %zu were expected",
                  frame.GetLength(), m_source.FrameBytes());
        return STAGE_ERROR;
    }
    // The first frame is always a key frame, since a decoder has nothing earlier to build on.
    const bool key = m_framesCoded == 0 || (flags & (CODE_FLAG_KEY_FRAME | CODE_FLAG_SHARED));
    if (!m_encoder->Encode(frame.GetData(), frame.GetLength(), key, m_coded)) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: coding frame %llu failed",
                  static_cast<unsigned long long>(m_framesCoded));
        return STAGE_ERROR;
    }
    // Counted only on success, so if coding the first frame fails, the next attempt is still a key
    // frame.
    ++m_framesCoded;

    // Rounds up: if a packet held 1000 bytes, 2500 would take 3 packets. An empty result still
    // sends one packet, with just the header.
    const size_t packets = std::max<size_t>(1, (m_coded.size() + kMaxDataPerPacket - 1) / kMaxDataPerPacket);
    // Tested before the first Output, so a frame that is too large sends no packets at all rather
    // than a part.
    if (packets > kMaxPacketsPerFrame) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: a coded frame of %zu bytes needs %zu packets, more than %zu",
                  m_coded.size(), packets, kMaxPacketsPerFrame);
        return STAGE_ERROR;
    }
    CPipelineStep* step = GetOwningStep();
    if (!step)
        return STAGE_ERROR;
    const bool frameFlag = GetKind() == CODER_CLASS_VIDEO;
    CDataBuffer& packet = *outputs[0];
    for (size_t i = 0; i < packets; ++i) {
        const size_t from = i * kMaxDataPerPacket;
        // The inner min keeps the unsigned subtraction from going below zero; the last packet gets
        // whatever remains.
        const size_t size = std::min(kMaxDataPerPacket, m_coded.size() - std::min(from, m_coded.size()));
        tKXPacketAVdataHeader header;
        header.frameNumber = step->GetFrameNo();
        header.timestamp = step->GetFrameTimestamp();
        // Only the low three bits of the stream number are passed on, so stream 9 would be marked
        // 1.
        header.flags = KXMakeAVFlags(frameFlag, key, step->GetStreamNo() & 7u, 0, static_cast<unsigned>(i), true);
        header.packetCount = static_cast<uint16_t>(packets);
        const size_t total = header.WireSize() + size;
        if (!packet.CheckAlloc(total))
            return STAGE_ERROR;
        ByteWriter writer(packet.GetData(), packet.GetCapacity());
        KXWriteAVdataHeader(writer, header);
        writer.bytes(m_coded.data() + from, size);
        if (!writer.ok())
            return STAGE_ERROR;
        packet.SetLength(writer.size());
        // The same buffer is refilled on the next turn, so Output must be done with its bytes on
        // return. The second argument marks the frame's last packet.
        step->Output(&packet, i + 1 == packets);
    }
    return STAGE_READY;
}

// Null until the pipeline has a loopback stage in first place. The pointer leads into that stage,
// so it must not outlive it.
const tLoopbackSourceFormat* CLoopbackEncoder::SourceFormat() const
{
    const CPipelineStage* record = GetPipeline().GetStage(0, 0);
    const auto* stage = record ? dynamic_cast<const CLoopbackStage*>(record->stage.get()) : nullptr;
    return stage ? &stage->SourceFormat() : nullptr;
}

// Ownership passes to the caller on success; a stage whose parameters are refused is freed here
// and null returned.
CCoderStage* CLoopbackEncoder::CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                                           uint64_t tableFlags)
{
    if (stageClass != static_cast<unsigned long>(kStageClass))
        return nullptr;
    auto stage = std::make_unique<CLoopbackStage>(kind, m_settings);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    stage->SetTableFlags(tableFlags);
    return stage.release();
}

const tCoderStageInfo* CLoopbackEncoder::getCoderStage(unsigned index) const
{
    return index < getNumCoderStages() ? &kLoopbackStages[index] : nullptr;
}

unsigned CLoopbackEncoder::getNumCoderStages() const
{
    return sizeof kLoopbackStages / sizeof kLoopbackStages[0];
}
