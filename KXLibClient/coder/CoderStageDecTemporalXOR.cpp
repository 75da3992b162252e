/*
 * Codes a buffer as the byte-wise XOR against the one before it, and restores it again.
 * TemporalXOR_Code serves both directions: a counter of zero or more goes to Encode, a negative
 * one decodes. Both end by making the plain data the new reference through KeepReference, so the
 * two sides stay in step only while inputs are handled in order with none left out, until a key
 * restarts the chain. The stage itself only decodes, and it keeps its reference across frames.
 */
#include "coder/CoderStageDecTemporalXOR.h"

#include "coder/AudioBuffer.h"
#include "coder/BufferInfoText.h"
#include "coder/VideoBuffer.h"
#include "log/KXLog.h"
#include "osa/ByteReader.h"
#include "osa/OSAString.h"

#include <cstring>

namespace {

// CreateCopy is called on the concrete buffer type, so the kind is found by cast; a buffer that is
// neither video nor audio gives null, and KeepReference then fails.
std::unique_ptr<CDataBuffer> CopyOf(const CDataBuffer& buffer)
{
    if (const auto* video = dynamic_cast<const CVideoBuffer*>(&buffer))
        return video->CreateCopy();
    if (const auto* audio = dynamic_cast<const CAudioBuffer*>(&buffer))
        return audio->CreateCopy();
    return nullptr;
}

// The reference becomes a copy of `data`; one of another length is replaced.
bool KeepReference(std::unique_ptr<CDataBuffer>& reference, const CDataBuffer& data)
{
    if (reference && reference->GetLength() == data.GetLength())
        return reference->CopyDataOnly(&data);
    std::unique_ptr<CDataBuffer> copy = CopyOf(data);
    if (!copy)
        return false;
    reference = std::move(copy);
    return true;
}

int Encode(int keyCounter, std::unique_ptr<CDataBuffer>& reference, CDataBuffer* input, CDataBuffer* output)
{
    const size_t length = input->GetLength();
    // A difference needs a reference of equal length. With counter 5 and a 100-byte reference, 100
    // input bytes are sent as a difference and 120 as a key.
    const bool key = keyCounter == 0 || !reference || reference->GetLength() != length;
    if (!output->CheckAlloc(length + 1))
        return STAGE_ERROR;
    uint8_t* out = output->GetData();
    const uint8_t* in = input->GetData();
    out[0] = key ? 255 : 0;
    if (key) {
        if (length)
            std::memcpy(out + 1, in, length);
    } else {
        const uint8_t* ref = reference->GetData();
        for (size_t i = 0; i < length; ++i)
            out[i + 1] = static_cast<uint8_t>(in[i] ^ ref[i]);
    }
    output->SetLength(length + 1);
    // The plain input is kept, not the XORed bytes, because that is what the decoder will hold
    // after this buffer.
    if (!KeepReference(reference, *input))
        return STAGE_ERROR;
    return STAGE_PASS_ON | STAGE_READY;
}

} // namespace

int TemporalXOR_Code(int keyCounter, std::unique_ptr<CDataBuffer>& reference, CDataBuffer* input,
                     CDataBuffer* output, eCodeFlags flags)
{
    if (!input || !output)
        return STAGE_ERROR;
    if (keyCounter >= 0)
        return Encode(keyCounter, reference, input, output);

    ByteReader reader(input->GetData(), input->GetLength());
    uint8_t marker = 0;
    if (!reader.u8(marker)) {
        KXLogLine(LOG_LEVEL_WARNING, "Temporal XOR: input without a marker byte");
        return STAGE_ERROR;
    }
    // The marker is already read, so a 101-byte input leaves 100 bytes here; a lone marker leaves
    // 0 and gives an empty output.
    const size_t length = reader.remaining();
    const uint8_t* payload = nullptr;
    reader.view(payload, length);
    if (!output->CheckAlloc(length))
        return STAGE_ERROR;
    uint8_t* out = output->GetData();
    if (marker != 0) {
        if (length)
            std::memcpy(out, payload, length);
    } else if (reference) {
        // A difference longer than the previous output would XOR against bytes that were
        // never part of it.
        if (reference->GetLength() < length || output->GetCapacity() < length) {
            KXLogLine(LOG_LEVEL_WARNING, "Temporal XOR: difference of %zu bytes against a reference of %zu", length,
                      reference->GetLength());
            return STAGE_ERROR;
        }
        const uint8_t* ref = reference->GetData();
        // XOR undoes itself: reference 0x0F and payload 0x3C give 0x33, just as 0x33 ^ 0x0F gave
        // 0x3C. A payload shorter than the reference uses only the reference's first bytes.
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<uint8_t>(ref[i] ^ payload[i]);
    } else if (length) {
        // There is no earlier output to apply the difference to, so the result is zeros, which
        // then become the reference.
        std::memset(out, 0, length);
    }
    output->SetLength(length);
    // Must follow SetLength, since the reference takes over the output's length, and the next
    // difference is measured against it.
    if (!KeepReference(reference, *output))
        return STAGE_ERROR;
    input->Flush();
    // The data go on at once either way; the last-piece flag decides only between ready and more
    // data.
    return STAGE_PASS_ON | ((flags & CODE_FLAG_LAST_PIECE) ? STAGE_READY : STAGE_MORE_DATA);
}

CCoderStage* CCoderStageDecTemporalXOR::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageDecTemporalXOR>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageDecTemporalXOR::ParseParameters(const char* parameters)
{
    const int64_t dataFormat = ReadFormatNumber(parameters ? parameters : "");
    if (dataFormat < 1 || dataFormat > 6)
        return false;
    m_dataFormat = static_cast<int>(dataFormat);
    return true;
}

bool CCoderStageDecTemporalXOR::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !CCoderStage::SetInputFormat(count, formats))
        return false;
    SetDataFormat(*m_outputFormats[0], m_dataFormat);
    return true;
}

int CCoderStageDecTemporalXOR::Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs,
                                    CDataBuffer** outputs)
{
    if (count != 1 || input != 0 || GetOutputCount() < 1 || !inputs || !inputs[0] || !outputs[0])
        return STAGE_ERROR;
    const size_t length = inputs[0]->GetLength();
    m_bytesIn += length;
    m_bytesOut += length;
    return TemporalXOR_Code(-1, m_reference, inputs[0], outputs[0], flags);
}

int CCoderStageDecTemporalXOR::OnEndFrame(int, int count, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    // Code has already passed the data on, so only the shape of the call is checked here.
    const bool given = count == 1 && GetOutputCount() >= 1 && inputs && inputs[0] && outputs[0];
    return given ? STAGE_READY : STAGE_ERROR;
}

bool CCoderStageDecTemporalXOR::GetStageStatistics(std::vector<std::string>& lines) const
{
    const double ratio = m_bytesOut ? static_cast<double>(m_bytesIn) * 100.0 / static_cast<double>(m_bytesOut) : 0.0;
    lines.push_back(stringFormat("   TXOR dec: bytes in %lu, bytes out %lu, ratio %3.2f %%",
                                 static_cast<unsigned long>(m_bytesIn), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
