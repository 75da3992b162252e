/*
 * Supplies what a stage gets when it overrides nothing: parameters are accepted unread, every
 * input yields one output of the same format, and frame ends and bandwidth changes cause no work.
 * The decoding stages call this SetInputFormat from their own and then adjust the copied output
 * format, which GetOutputFormat hands out as fresh copies.
 */
#include "coder/CoderStage.h"

#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"

void SetDataFormat(CDataBufferInfo& format, int dataFormat)
{
    if (auto* video = dynamic_cast<CVideoBufferInfo*>(&format))
        video->dataFormat = dataFormat;
    else if (auto* audio = dynamic_cast<CAudioBufferInfo*>(&format))
        audio->dataFormat = dataFormat;
}

std::unique_ptr<CDataBuffer> CCoderStage::CreateOutputBuffer() const
{
    if (m_kind == CODER_CLASS_AUDIO)
        return std::make_unique<CAudioBuffer>();
    return std::make_unique<CVideoBuffer>();
}

bool CCoderStage::ParseParameters(const char*)
{
    return true;
}

bool CCoderStage::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count < 0 || (count > 0 && !formats))
        return false;
    std::vector<std::unique_ptr<CDataBufferInfo>> inputs;
    std::vector<std::unique_ptr<CDataBufferInfo>> outputs;
    for (int i = 0; i < count; ++i) {
        if (!formats[i])
            return false;
        inputs.push_back(formats[i]->Duplicate());
        outputs.push_back(formats[i]->Duplicate());
    }
    // Both lists are built aside and moved in only after the whole input has been accepted, so a
    // null entry halfway through leaves the earlier formats as they were.
    m_inputFormats = std::move(inputs);
    m_outputFormats = std::move(outputs);
    return true;
}

std::vector<std::unique_ptr<CDataBufferInfo>> CCoderStage::GetOutputFormat() const
{
    std::vector<std::unique_ptr<CDataBufferInfo>> formats;
    formats.reserve(m_outputFormats.size());
    for (const auto& format : m_outputFormats)
        formats.push_back(format->Duplicate());
    return formats;
}

int CCoderStage::OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer**)
{
    return STAGE_READY;
}

void CCoderStage::OnBandwidthChange(eCoderBandwidthStatus, int, int, eCodeFlags, CDataBuffer**, CDataBuffer**) {}

bool CCoderStage::GetStageStatistics(std::vector<std::string>&) const
{
    return false;
}
