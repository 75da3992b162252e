// The common part of "LZD" and "ZSD": gathers one self-describing block container over as
// many inputs as it was split into (see BlockGatherer), then decompresses it in one call
// into the output. The parameter is the output's data format (1..6); the stage takes one
// input and gives its output the input's format with that data format.
#pragma once

#include "coder/BlockGatherer.h"
#include "coder/CoderStage.h"

#include <cstdint>

class CCoderStageDecBlock : public CCoderStage {
public:
    bool ParseParameters(const char* parameters) override;
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    // engine thread
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;
    // A frame whose last packets are missing holds part of a container only: handed over,
    // the part would wait for bytes that never come and spoil the frames after it.
    bool SupportsTruncatedFrames() const override { return false; }

protected:
    // statisticsName names the stage in its statistics and log lines ("LZ4 dec").
    CCoderStageDecBlock(eCoderClasses kind, char magic0, char magic1, const char* statisticsName);
    // Decompresses csize bytes into room bytes: the length it produced, or -1 on a
    // library error.
    virtual int64_t Decompress(const uint8_t* in, size_t csize, uint8_t* out, size_t room) const = 0;

    // Creates the stage for audio or video and reads its parameter; null when refused.
    template <typename TStage>
    static CCoderStage* CreateFor(eCoderClasses kind, const char* parameters);

private:
    const char* m_statisticsName;
    int m_dataFormat = 0;
    CBlockGatherer m_gatherer;
    uint64_t m_bytesOut = 0;
};

template <typename TStage>
CCoderStage* CCoderStageDecBlock::CreateFor(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_AUDIO && kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto* stage = new TStage(kind);
    if (!stage->ParseParameters(parameters)) {
        delete stage;
        return nullptr;
    }
    return stage;
}
