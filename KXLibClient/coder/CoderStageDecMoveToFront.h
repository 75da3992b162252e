// "MFD": undoes a move-to-front transform of bytes; the table starts afresh for every
// input. The parameter is the output's data format (1..6).
#pragma once

#include "coder/CoderStage.h"

#include <cstdint>

class CCoderStageDecMoveToFront : public CCoderStage {
public:
    // Accepts audio and video; null unless the parameter is a data format 1..6.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecMoveToFront(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override { return "[MFE]"; }
    // One input; the output takes its format with the data format of the parameter.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

private:
    int m_dataFormat = 0;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};

// The inverse transform of `length` bytes from `in` into `out` (which may not overlap it).
void MoveToFrontDecode(const uint8_t* in, uint8_t* out, size_t length);
