// "FD": passes one input in n and drops the others. Its parameter is n (below 2 counts as 2).
#pragma once

#include "coder/CoderStage.h"

#include <cstdint>

class CCoderStageFrameDecimate : public CCoderStage {
public:
    // Accepts audio and video.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageFrameDecimate(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    // Needs exactly one input; restarts the cycle.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

    int GetInterval() const { return m_interval; }

private:
    int m_interval = 2;
    int m_counter = 0;
    // Kept for the statistics text; nothing in the client counts into them.
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};
