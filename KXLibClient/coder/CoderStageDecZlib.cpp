/*
 * Inflates a deflate stream that runs on across inputs and frames. Code loops over the input,
 * giving the inflater whatever room the output has: a fixed-size output continues at
 * m_fixedPosition, any other grows at its end up to m_limit. Data that cannot be decoded go
 * through Refuse, which drops the rest of the input. Since m_stream carries its state from one
 * call to the next, inputs must come in order, and OnEndFrame resets just the fill position.
 */
#include "coder/CoderStageDecZlib.h"

#include "coder/BufferInfoText.h"
#include "coder/DecodeLimit.h"
#include "log/KXLog.h"
#include "osa/OSAString.h"

#include <algorithm>
#include <memory>

CCoderStage* CCoderStageDecZlib::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageDecZlib>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageDecZlib::ParseParameters(const char* parameters)
{
    const int64_t dataFormat = ReadFormatNumber(parameters ? parameters : "");
    // An inflater that failed to set up refuses the stage here, so Create returns null.
    if (dataFormat < 1 || dataFormat > 6 || !m_stream.IsValid())
        return false;
    m_dataFormat = static_cast<int>(dataFormat);
    return true;
}

bool CCoderStageDecZlib::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !CCoderStage::SetInputFormat(count, formats))
        return false;
    SetDataFormat(*m_outputFormats[0], m_dataFormat);
    m_limit = KXDecodedSizeLimit(m_inputFormats[0].get());
    return true;
}

int CCoderStageDecZlib::Refuse(CDataBuffer* input, size_t left, const char* why)
{
    KXLogLine(LOG_LEVEL_WARNING, "   Zlib dec: %s; %zu input bytes dropped", why, left);
    input->Flush();
    return STAGE_CORRUPT;
}

int CCoderStageDecZlib::Code(int, int, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (!inputs || !inputs[0] || !outputs || !outputs[0] || outputs[0] == inputs[0])
        return STAGE_ERROR;
    CDataBuffer* input = inputs[0];
    CDataBuffer* out = outputs[0];
    const bool fixed = out->IsFixedSize();
    const uint8_t* in = input->GetData();
    size_t inLeft = in ? input->GetLength() : 0;
    while (inLeft) {
        uint8_t* at;
        size_t room;
        if (fixed) {
            // Once the picture is full the inflater still gets the input, with no room:
            // a frame's last bytes may be only the flush marker, which must not be lost
            // for the stream to go on. Bytes that would need room are dropped.
            const size_t filled = std::min(m_fixedPosition, out->GetLength());
            // The minimum keeps the room below from wrapping around should the position ever lie
            // past the output's length.
            at = out->GetData() + filled;
            room = out->GetLength() - filled;
        } else {
            const size_t length = out->GetLength();
            // Room is topped up once fewer than 4096 bytes are free: capacity 8192 with 5000 used
            // leaves 3192, so 12288 is asked for, or m_limit if that is less.
            if (out->GetCapacity() - length < kGrowth && out->GetCapacity() < m_limit &&
                !out->CheckAlloc(std::min(out->GetCapacity() + kGrowth, m_limit))) {
                input->Flush();
                return STAGE_ERROR;
            }
            room = std::min(out->GetCapacity(), m_limit) - length;
            at = out->GetData() + length;
        }
        const size_t before = inLeft;
        const size_t roomBefore = room;
        // Inflate moves in, inLeft, at and room along, so the drops in inLeft and room tell what
        // was read and written.
        const int result = m_stream.Inflate(in, inLeft, at, room);
        const size_t produced = roomBefore - room;
        m_bytesIn += before - inLeft;
        m_bytesOut += produced;
        // A fixed output keeps its length and only the position moves; for a growing one the
        // length is the position. This comes before the result is examined, so bytes made ahead of
        // an error still count.
        if (fixed)
            m_fixedPosition += produced;
        else
            out->SetLength(out->GetLength() + produced);
        if (result == KX_INFLATE_CORRUPT)
            return Refuse(input, inLeft, "corrupt deflate data");
        if (result == KX_INFLATE_STALLED)
            return Refuse(input, inLeft, "the inflater made no progress");
        if (result == KX_INFLATE_ENDED) {
            if (inLeft)
                return Refuse(input, inLeft, "data after the end of the deflate stream");
            break;
        }
        if (before == inLeft && produced == 0) {
            // Only possible without room: the picture is full, and the rest of the input
            // has no place in it; coded bytes have reached their limit.
            if (!fixed)
                return Refuse(input, inLeft, "the output would pass what the stream's format can need");
            break;
        }
    }
    input->Flush();
    const bool full = fixed && m_fixedPosition >= out->GetLength();
    // A filled picture is ready even without the last-piece flag.
    int result = (flags & CODE_FLAG_LAST_PIECE) || full ? STAGE_READY : STAGE_MORE_DATA;
    // A growing output that is still empty is not passed on; a fixed one with a size is, even if
    // this input added nothing.
    if (out->GetLength() != 0)
        result |= STAGE_PASS_ON;
    return result;
}

int CCoderStageDecZlib::OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer**)
{
    // The next picture fills from its start; m_stream is left alone, as later data may refer back
    // to bytes of earlier frames.
    m_fixedPosition = 0;
    return STAGE_READY;
}

bool CCoderStageDecZlib::GetStageStatistics(std::vector<std::string>& lines) const
{
    const double ratio = m_bytesOut ? static_cast<double>(m_bytesIn) * 100.0 / static_cast<double>(m_bytesOut) : 0.0;
    lines.push_back(stringFormat("   Zlib dec: bytes in %lu, bytes out %lu, ratio %3.2f %%",
                                 static_cast<unsigned long>(m_bytesIn), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
