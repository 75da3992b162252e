#include "coder/CoderStageDecH264.h"

#include "coder/KXVideoFormats.h"
#include "coder/VideoBuffer.h"
#include "log/KXLog.h"
#include "osa/OSATime.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Clears the busy flag and empties the input on every way out of Code, so that one bad
// input never stops the stream.
class CDecodeScope {
public:
    CDecodeScope(bool& busy, CDataBuffer& input) : m_busy(busy), m_input(input) { m_busy = true; }
    ~CDecodeScope()
    {
        m_input.Flush();
        m_busy = false;
    }
    CDecodeScope(const CDecodeScope&) = delete;
    CDecodeScope& operator=(const CDecodeScope&) = delete;

private:
    bool& m_busy;
    CDataBuffer& m_input;
};

} // namespace

CCoderStage* CCoderStageDecH264::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageDecH264>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageDecH264::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !formats || !formats[0] || formats[0]->IsAudio())
        return false;
    const auto& input = static_cast<const CVideoBufferInfo&>(*formats[0]);
    if (input.format != KX_FORMAT_XRGB || input.dataFormat != KX_FORMAT_DATA)
        return false;
    if (!CCoderStage::SetInputFormat(count, formats))
        return false;
    static_cast<CVideoBufferInfo&>(*m_outputFormats[0]).dataFormat = KX_FORMAT_JSXRGB;
    m_width = input.fullWidth;
    m_height = input.fullHeight;
    m_frameReady = false;
    return m_decoder.Open();
}

int CCoderStageDecH264::Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (m_busy)
        return STAGE_ERROR;
    CDataBuffer* source = inputs ? inputs[0] : nullptr;
    if (!source)
        return STAGE_ERROR;
    CDecodeScope scope(m_busy, *source);

    KXLogTiming(LOG_VIDEO_DECODER_LONGWINDED,
                "Code: CCoderStageDecH264 input: %d numInputs: %d eFlags : %d pSrcBuffer[0] %zu", input, count,
                static_cast<int>(flags), source->GetLength());
    // A stage that never learnt its input format (the first of a method string) has no
    // decoder and no output to read from `outputs`.
    if (input != 0 || count != 1 || !m_decoder.IsOpen() || GetOutputCount() < 1 || !outputs || !outputs[0])
        return STAGE_ERROR;
    if (source->IsAudio() || outputs[0]->IsAudio())
        return STAGE_ERROR;
    return Decode(static_cast<CVideoBuffer&>(*source), static_cast<CVideoBuffer&>(*outputs[0]));
}

int CCoderStageDecH264::Decode(CVideoBuffer& source, CVideoBuffer& output)
{
    const int frameNumber = source.GetInfo().frameNumber;
    KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Code: CCoderStageDecH264 Frame entered decoder (frame no. %d)",
              frameNumber);
    // The decoder's bitstream reader reads ahead past the data; it must find zeros there.
    const size_t length = source.GetLength();
    if (!source.CheckAlloc(length + AV_INPUT_BUFFER_PADDING_SIZE)) {
        KXLogLine(LOG_LEVEL_ERROR, "Code: CCoderStageDecH264 no room to pad a %zu-byte input", length);
        return STAGE_ERROR;
    }
    std::memset(source.GetData() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    const uint32_t start = OSA_ReadMillisecondTimer();
    const tH264DecodeResult decoded = m_decoder.Decode(source.GetData(), length, frameNumber);
    // libavcodec takes a whole input or fails; its error stands where the byte count was.
    KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Code: CCoderStageDecH264 Frame decoded, time: %d result %d (frame no. %d)",
              static_cast<int>(OSA_ReadMillisecondTimer() - start),
              decoded.error < 0 ? decoded.error : static_cast<int>(length), frameNumber);

    if (decoded.error < 0) {
        KXLogLine(LOG_LEVEL_ERROR, "decoder result<0");
        return STAGE_CORRUPT;
    }
    if (decoded.decodeErrorFlags) {
        KXLogLine(LOG_LEVEL_ERROR, "av_frame_get_decode_error_flags, rept. corrupt");
        return STAGE_CORRUPT;
    }
    if (decoded.frameCorrupt) {
        KXLogLine(LOG_LEVEL_ERROR, "m_pDecoderFrame->flags, rept. corrupt");
        return STAGE_CORRUPT;
    }
    if (decoded.loggedCorrupt) {
        KXLogLine(LOG_LEVEL_ERROR, "bCorruptFrame, rept. corrupt. For H264 this can come from error logging.");
        return STAGE_CORRUPT;
    }

    int result = STAGE_MORE_DATA;
    if (decoded.picture) {
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Code: CCoderStageDecH264 Frame available (frame no. %d)", frameNumber);
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "H264 Code: CCoderStageDecH264 : Frame Ready");
        result = STAGE_PASS_ON | STAGE_READY;
        // A picture that cannot be converted still counts as decoded; with nothing new in
        // the output, the end of the frame reports that there is nothing to show.
        if (!m_converter.Convert(*m_decoder.Frame(), m_width, m_height, output.GetData(), output.GetCapacity()))
            return result;
        output.SetLength(static_cast<size_t>(m_width) * m_height * 4);
        // With decoder delay the picture is an earlier input's: it keeps that input's number.
        output.GetInfo().frameNumber = static_cast<int32_t>(m_decoder.FrameNumber());
        m_frameReady = true;
    }
    KXLogLine(LOG_VIDEO_DECODER_SUMMARY, "Decoding frame %d done.", frameNumber);
    KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Code: CCoderStageDecH264 done");
    return result;
}

int CCoderStageDecH264::OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer**)
{
    const bool ready = m_frameReady;
    m_frameReady = false;
    return ready ? STAGE_READY : STAGE_MORE_DATA;
}
