/*
 * Decodes one CELT packet per call into a PCM block of fixed size, appended to the output buffer.
 * ParseParameters has to come before SetInputFormat, because the frame size goes into the mode,
 * the decoder and the block size built there. Code refuses to run while there is no decoder, and
 * OnEndFrame re-arms the decoder reset that a key frame triggers.
 */
#include "coder/CoderStageAudioDecCelt.h"

#include "coder/AudioBuffer.h"
#include "coder/BufferInfoText.h"
#include "log/KXLog.h"
#include "osa/OSAString.h"

#include <climits>
#include <cstring>
#include <string_view>

namespace {

constexpr int32_t kMinFrameSize = 64;
constexpr int32_t kMaxFrameSize = 512;
constexpr int32_t kMaxByteCount = 1500;
constexpr int32_t kMinRate = 32000;
constexpr int32_t kMaxRate = 96000;

} // namespace

void CCoderStageAudioDecCelt::tDecoderDeleter::operator()(OpusCustomDecoder* decoder) const
{
    opus_custom_decoder_destroy(decoder);
}

CCoderStage* CCoderStageAudioDecCelt::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageAudioDecCelt>();
    // A stage whose parameters are refused is freed here by its unique_ptr; otherwise release()
    // makes the caller the owner.
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

CCoderStageAudioDecCelt::CCoderStageAudioDecCelt() : CCoderStage(CODER_CLASS_AUDIO)
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "Celt: Decoder created");
}

CCoderStageAudioDecCelt::~CCoderStageAudioDecCelt() = default;

bool CCoderStageAudioDecCelt::ParseParameters(const char* parameters)
{
    const std::string_view text = parameters ? parameters : "";
    KXLogLine(LOG_LEVEL_IMPORTANT, "Celt: Configured : '%s'", parameters ? parameters : "");
    size_t used = 0;
    const int64_t frameSize = ReadFormatNumber(text, &used);
    // The comma is required: in "256,180" the first number ends at index 3, where the comma
    // stands, and the byte count is read from index 4. "256" alone leaves nothing at that index
    // and is refused.
    if (used >= text.size() || text[used] != ',')
        return false;
    const int64_t byteCount = ReadFormatNumber(text.substr(used + 1));
    if (frameSize % 2 != 0 || frameSize < kMinFrameSize || frameSize > kMaxFrameSize || byteCount < 0 ||
        byteCount > kMaxByteCount)
        return false;
    // Both members change only after both numbers have passed, and the range checks on the 64-bit
    // values make these casts exact.
    m_frameSize = static_cast<int32_t>(frameSize);
    m_byteCount = static_cast<int32_t>(byteCount);
    return true;
}

std::string CCoderStageAudioDecCelt::CreateReverseInstruction() const
{
    return stringFormat("[ACE:%d,%d]", m_frameSize, m_byteCount);
}

bool CCoderStageAudioDecCelt::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    // The decoder is dropped before the mode it refers to. Dropping both up front also means that
    // a refused format leaves no decoder behind, so Code answers STAGE_ERROR instead of decoding
    // with the former settings.
    m_decoder.reset();
    m_mode.reset();
    m_blockBytes = 0;
    if (count != 1) {
        KXLogLine(LOG_LEVEL_ERROR, "Celt: Input format error : Should have only one input, not %d", count);
        return false;
    }
    const auto* input = formats ? dynamic_cast<const CAudioBufferInfo*>(formats[0]) : nullptr;
    if (!input || !CCoderStage::SetInputFormat(count, formats))
        return false;
    // The decoded blocks keep the stream's format, now as what it declared the data to be.
    static_cast<CAudioBufferInfo&>(*m_outputFormats[0]).dataFormat = input->format;

    if (input->dataFormat != KX_AUDIO_CODED || input->format != KX_AUDIO_PCM || input->bitsPerSample != 16 ||
        input->sampleRate < kMinRate || input->sampleRate > kMaxRate) {
        KXLogLine(LOG_LEVEL_ERROR,
                  "Celt: invalid format. Should be raw buffer, 16 bit, PCM output, between 32kHz and 96kHZ ");
        return false;
    }
    // Two bytes per 16-bit sample: a frame size of 256 with 2 channels gives 1024 bytes. The
    // product is taken in 64 bits because the channel count is not checked until libopus creates
    // the decoder; only then is it narrowed into m_blockBytes.
    const int64_t blockBytes = int64_t(m_frameSize) * input->channels * 2;

    int error = OPUS_OK;
    m_mode = CreateCeltMode(input->sampleRate, m_frameSize, &error);
    if (!m_mode) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Celt: internal creation error %d - samples/sec %ul, item %d", error,
                  static_cast<unsigned>(input->sampleRate), m_frameSize);
        return false;
    }
    m_decoder.reset(opus_custom_decoder_create(m_mode.get(), input->channels, &error));
    if (!m_decoder) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Celt: decoder create error internal error %d", error);
        m_mode.reset();
        return false;
    }
    // libopus takes one or two channels only, so a block is at most 2 KB.
    m_blockBytes = static_cast<int32_t>(blockBytes);
    m_scratch.assign(static_cast<size_t>(m_blockBytes) / 2, 0);
    m_keyFrameSeen = false;
    return true;
}

int CCoderStageAudioDecCelt::Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (input != 0 || count != 1 || GetOutputCount() < 1 || !inputs || !inputs[0] || !outputs || !outputs[0] ||
        !m_decoder)
        return STAGE_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    const size_t packetBytes = in->GetLength();
    if (packetBytes == 0)
        return STAGE_CORRUPT;
    KXLogLine(LOG_LEVEL_NONE, "Celt: Coding packet");

    const size_t block = static_cast<size_t>(m_blockBytes);
    const size_t length = out->GetLength();
    // The new block goes behind what the output already holds, so the packets of one frame end up
    // one after another. The write pointer is taken only after this call, since growing a buffer
    // can move its data.
    if (!out->CheckAlloc(length + block))
        return STAGE_ERROR;

    // Only the first key-frame packet of a frame resets the decoder. Later packets of that frame
    // must continue from the state the first one left, or the sound would break at each packet
    // boundary.
    if ((flags & CODE_FLAG_KEY_FRAME) && !m_keyFrameSeen) {
        opus_custom_decoder_ctl(m_decoder.get(), OPUS_RESET_STATE);
        m_keyFrameSeen = true;
    }

    uint8_t* target = out->GetData() + length;
    const bool aligned = reinterpret_cast<uintptr_t>(target) % alignof(int16_t) == 0;
    int16_t* pcm = aligned ? reinterpret_cast<int16_t*>(target) : m_scratch.data();
    // libopus refuses packets longer than it can hold, so the cap only keeps the cast exact.
    const int decodeBytes = packetBytes > INT_MAX ? INT_MAX : static_cast<int>(packetBytes);
    // The last argument is the room in samples per channel, not in bytes. The only accepted result
    // is a full block; a negative libopus error or a shorter block ends in STAGE_ERROR before the
    // output length moves, so no partial block is added.
    const int samples = opus_custom_decode(m_decoder.get(), in->GetData(), decodeBytes, pcm, m_frameSize);
    if (samples != m_frameSize)
        return STAGE_ERROR;
    if (!aligned)
        std::memcpy(target, m_scratch.data(), block);

    m_bytesIn += packetBytes;
    m_bytesOut += block;
    out->SetLength(length + block);
    in->Flush();
    return STAGE_PASS_ON | STAGE_READY;
}

int CCoderStageAudioDecCelt::OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer**)
{
    m_keyFrameSeen = false;
    return STAGE_READY;
}

bool CCoderStageAudioDecCelt::GetStageStatistics(std::vector<std::string>& lines) const
{
    // Input as a percentage of output: 180 bytes in for 1024 out shows 17.58. Before anything has
    // been decoded the ratio is 0, which avoids a division by zero.
    const double ratio = m_bytesOut ? static_cast<double>(m_bytesIn) * 100.0 / static_cast<double>(m_bytesOut) : 0.0;
    lines.push_back(stringFormat("   CELT decode: bytes in %lu, bytes out %lu, ratio %3.2f %%",
                                 static_cast<unsigned long>(m_bytesIn), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
