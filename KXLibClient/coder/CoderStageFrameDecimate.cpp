/*
 * Thins a stream by copying the first input of each cycle of m_interval to the output and emptying
 * the output for the rest. ParseParameters sets the cycle length, SetInputFormat restarts the
 * counter and Code moves it on with each call it accepts. The input is flushed whether it was
 * passed on or dropped.
 */
#include "coder/CoderStageFrameDecimate.h"

#include "coder/BufferInfoText.h"
#include "osa/OSAString.h"

#include <memory>

CCoderStage* CCoderStageFrameDecimate::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageFrameDecimate>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageFrameDecimate::ParseParameters(const char* parameters)
{
    // A null parameter reads as empty text.
    const int32_t n = FormatFieldSaturated(ReadFormatNumber(parameters ? parameters : ""));
    m_interval = n < 2 ? 2 : n;
    return true;
}

bool CCoderStageFrameDecimate::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !CCoderStage::SetInputFormat(count, formats))
        return false;
    m_counter = 0;
    return true;
}

int CCoderStageFrameDecimate::Code(int input, int count, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (count != 1 || input != 0 || GetOutputCount() < 1 || !inputs || !inputs[0] || !outputs[0])
        return STAGE_ERROR;
    const int before = m_counter;
    // The counter moves before the copy is tried, so a failed copy still uses up its place in the
    // cycle. With an interval of 3 it runs 0, 1, 2, 0, and the inputs met at 0 are passed on.
    m_counter = m_counter + 1 >= m_interval ? 0 : m_counter + 1;
    if (before == 0) {
        const bool copied = outputs[0]->Copy(inputs[0]);
        inputs[0]->Flush();
        return copied ? (STAGE_PASS_ON | STAGE_MORE_DATA) : STAGE_ERROR;
    }
    // Without this the output would still show the length of the last input passed on.
    outputs[0]->SetLength(0);
    inputs[0]->Flush();
    return STAGE_DROPPED;
}

int CCoderStageFrameDecimate::OnEndFrame(int, int count, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    const bool given = count == 1 && GetOutputCount() >= 1 && inputs && inputs[0] && outputs[0];
    return given ? STAGE_READY : STAGE_ERROR;
}

bool CCoderStageFrameDecimate::GetStageStatistics(std::vector<std::string>& lines) const
{
    const double ratio = m_bytesIn ? static_cast<double>(m_bytesOut) * 100.0 / static_cast<double>(m_bytesIn) : 0.0;
    lines.push_back(stringFormat("   Decimate(%d) enc: bytes in %lu, bytes out %lu, ratio %3.2f %%", m_interval,
                                 static_cast<unsigned long>(m_bytesIn), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
