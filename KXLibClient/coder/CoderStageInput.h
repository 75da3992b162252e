// "I": declares the stream's format and passes the received data into the pipeline. Its
// parameters are one bracketed format text, as in [I:[320,240,1,3]].
#pragma once

#include "coder/CoderStage.h"

class CCoderStageInput : public CCoderStage {
public:
    // Accepts audio and video; null when the parameters are refused.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageInput(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    // Accepts one input; the output keeps the format the parameters declared.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
};
