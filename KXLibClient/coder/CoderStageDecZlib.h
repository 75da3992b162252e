// "ZD": inflates one continuous raw deflate stream across all packets and frames. The
// parameter is the output's data format (1..6). A fixed-size output (a picture) fills
// from its start each frame; a coded-bytes output grows in steps of 4096 bytes, up to
// what the stream's declared format can need.
#pragma once

#include "coder/CoderStage.h"
#include "coder/InflateStream.h"

#include <cstddef>
#include <cstdint>

class CCoderStageDecZlib : public CCoderStage {
public:
    // Accepts audio and video; null unless the parameter is a data format 1..6.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecZlib(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override { return "[ZE:1]"; }
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    // engine thread
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    // engine thread
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

    static constexpr size_t kGrowth = 4096;

private:
    // Drops what is left of an input that cannot be decoded, and reports it corrupt.
    int Refuse(CDataBuffer* input, size_t left, const char* why);

    int m_dataFormat = 0;
    CInflateStream m_stream; // lives as long as the stage, never reset
    size_t m_fixedPosition = 0; // where a fixed-size output is filled to in this frame
    size_t m_limit = 0;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};
