/*
 * Turns move-to-front positions back into the bytes they stand for. Create hands out a stage only
 * once its parameter parses, SetInputFormat then puts that data format on the output, and Code
 * decodes each input whole into a second buffer of equal length. No table survives between inputs,
 * so each one decodes on its own.
 */
#include "coder/CoderStageDecMoveToFront.h"

#include "coder/BufferInfoText.h"
#include "osa/OSAString.h"

#include <cstring>
#include <memory>

void MoveToFrontDecode(const uint8_t* in, uint8_t* out, size_t length)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    // Input 2, 2, 0 gives 2, 1, 1: the first 2 makes the table 2, 0, 1, 3, so the second finds 1
    // and moves it to the front, where 0 finds it again.
    for (size_t i = 0; i < length; ++i) {
        const uint8_t t = in[i];
        const uint8_t value = table[t];
        out[i] = value;
        // Entries 0 to t-1 move up one place, over slot t; the ranges overlap, so memcpy would not
        // do. With t = 0 nothing moves, and t = 255 still ends inside the table.
        std::memmove(table + 1, table, t);
        table[0] = value;
    }
}

CCoderStage* CCoderStageDecMoveToFront::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageDecMoveToFront>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageDecMoveToFront::ParseParameters(const char* parameters)
{
    const int64_t dataFormat = ReadFormatNumber(parameters ? parameters : "");
    if (dataFormat < 1 || dataFormat > 6)
        return false;
    m_dataFormat = static_cast<int>(dataFormat);
    return true;
}

bool CCoderStageDecMoveToFront::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !CCoderStage::SetInputFormat(count, formats))
        return false;
    SetDataFormat(*m_outputFormats[0], m_dataFormat);
    return true;
}

int CCoderStageDecMoveToFront::Code(int input, int count, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (!inputs || !inputs[0])
        return STAGE_ERROR;
    const size_t length = inputs[0]->GetLength();
    m_bytesIn += length;
    m_bytesOut += length;
    if (input != 0 || count != 1 || GetOutputCount() < 1 || !outputs[0] || outputs[0] == inputs[0])
        return STAGE_ERROR;
    if (!outputs[0]->CheckAlloc(length))
        return STAGE_ERROR;
    MoveToFrontDecode(inputs[0]->GetData(), outputs[0]->GetData(), length);
    inputs[0]->Flush();
    outputs[0]->SetLength(length);
    return STAGE_PASS_ON | STAGE_READY;
}

bool CCoderStageDecMoveToFront::GetStageStatistics(std::vector<std::string>& lines) const
{
    // Both counters grow by the same length, so this prints 100 after any data and 0 before.
    const double ratio = m_bytesOut ? static_cast<double>(m_bytesIn) * 100.0 / static_cast<double>(m_bytesOut) : 0.0;
    lines.push_back(stringFormat("   MTF dec: bytes in %lu, bytes out %lu, ratio %3.2f %%",
                                 static_cast<unsigned long>(m_bytesIn), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
