/*
 * Puts received bytes into a pipeline unchanged, under a format taken from the bracketed parameter
 * text. Create hands out a stage only after ParseParameters has filled m_outputFormats.
 * SetInputFormat then checks just the number of inputs, and Code copies each piece to the first
 * output.
 */
#include "coder/CoderStageInput.h"

#include "coder/AudioBuffer.h"
#include "coder/MethodString.h"
#include "coder/VideoBuffer.h"

#include <string_view>

CCoderStage* CCoderStageInput::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageInput>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageInput::ParseParameters(const char* parameters)
{
    const std::string_view text = parameters ? parameters : "";
    if (text.empty() || text[0] != '[')
        return false;
    // One group and nothing after it.
    if (FindGroupEnd(text) != text.size())
        return false;
    // Strips the outer brackets, so [320,240,1,3] is parsed as 320,240,1,3.
    const std::string_view inside = text.substr(1, text.size() - 2);
    if (GetKind() == CODER_CLASS_AUDIO) {
        auto format = std::make_unique<CAudioBufferInfo>();
        if (!format->ConvertFromString(inside))
            return false;
        // The old format goes only once the new text has parsed, so a refused text leaves it in
        // place.
        m_outputFormats.clear();
        m_outputFormats.push_back(std::move(format));
    } else {
        auto format = std::make_unique<CVideoBufferInfo>();
        if (!format->ConvertFromString(inside))
            return false;
        m_outputFormats.clear();
        m_outputFormats.push_back(std::move(format));
    }
    return true;
}

bool CCoderStageInput::SetInputFormat(int count, const CDataBufferInfo* const*)
{
    return count == 1;
}

int CCoderStageInput::Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (input != 0 || count != 1 || GetOutputCount() < 1 || !inputs || !inputs[0] || !outputs[0])
        return STAGE_ERROR;
    // CopyDataOnly is used because it copies whatever the input's format is, while the output
    // keeps the declared one.
    if (!outputs[0]->CopyDataOnly(inputs[0]))
        return STAGE_ERROR;
    // Each piece is passed on at once; only the last piece of a frame also reports READY.
    return STAGE_PASS_ON | ((flags & CODE_FLAG_LAST_PIECE) ? STAGE_READY : STAGE_MORE_DATA);
}
