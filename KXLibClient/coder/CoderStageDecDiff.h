// "DRD": the library's own lossless picture decoder. A frame arrives as runs (literal
// pixels, copies at declared offsets in the frame being built or in up to nine previous
// frames, motion vectors, position jumps), decoded packet by packet as they arrive. The
// parameters, as in [DRD:41(0:-1,1:0,0:-h)], declare the run-length mode, options and
// offsets. The input is coded bytes of a picture of format 1, 2, 4 or 5; the output is
// that picture's full frame in the same format.
#pragma once

#include "coder/CoderStage.h"
#include "coder/DiffDesequencer.h"
#include "coder/DiffPacketDecoder.h"
#include "coder/DiffRLEparameters.h"
#include "coder/LastDataStore.h"

#include <memory>

class CCoderStageDecDiff : public CCoderStage {
public:
    // Video only; null when the parameters are refused.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecDiff(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override { return "[DRE:" + m_params.text + "]"; }
    // One input of coded bytes (data format 3) of format 1, 2, 4 or 5.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    // engine thread
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    // engine thread
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

    const CLastDataStore& GetStore() const { return m_store; }

private:
    CDiffRLEparameters m_params;
    CLastDataStore m_store;
    std::unique_ptr<CDiffDesequencer> m_desequencer;
    std::unique_ptr<CDiffPacketDecoder> m_packets; // the write position and the carry-over
    bool m_keyFrameSeen = false; // in the current frame
};
