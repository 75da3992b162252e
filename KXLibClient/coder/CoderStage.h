// The base of every coder stage: what the coder needs to wire a stage into its pipeline
// (index, step, input and output formats) and the default answers to its questions.
//
// Stages run on the engine thread, called by their coder.
#pragma once

#include "coder/CoderTypes.h"
#include "coder/DataBuffer.h"

#include <memory>
#include <string>
#include <vector>

class CPipelineStep;

// Sets the data format of a video or audio format record.
void SetDataFormat(CDataBufferInfo& format, int dataFormat);

class CCoderStage {
public:
    explicit CCoderStage(eCoderClasses kind) : m_kind(kind) {}
    virtual ~CCoderStage() = default;
    CCoderStage(const CCoderStage&) = delete;
    CCoderStage& operator=(const CCoderStage&) = delete;

    // A new empty buffer of the stage's media kind, which the coder sizes from an output format.
    virtual std::unique_ptr<CDataBuffer> CreateOutputBuffer() const;
    virtual bool ParseParameters(const char* parameters);
    // The encoder method text that undoes this stage; empty for none.
    virtual std::string CreateReverseInstruction() const { return {}; }
    // Keeps a copy of each input format and, by default, one output of the same format per input.
    virtual bool SetInputFormat(int count, const CDataBufferInfo* const* formats);
    // New copies of the output formats, which the caller owns.
    virtual std::vector<std::unique_ptr<CDataBufferInfo>> GetOutputFormat() const;
    int GetOutputCount() const { return static_cast<int>(m_outputFormats.size()); }
    int GetInputCount() const { return static_cast<int>(m_inputFormats.size()); }

    // engine thread: `inputs` holds this stage's inputs and `outputs` its outputs; `input` and
    // `count` name the inputs this call brings. Returns eStageResult bits.
    virtual int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) = 0;
    // engine thread
    virtual int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs);
    // Told that the link should carry more (raise) or less (lower).
    virtual void OnBandwidthChange(eCoderBandwidthStatus status, int input, int count, eCodeFlags flags,
                                   CDataBuffer** inputs, CDataBuffer** outputs);
    virtual bool SupportsAdaptiveBandwidth() const { return false; }
    // Whether the engine may join a frame's packets into one input.
    virtual bool SupportsCombinedPackets() const { return true; }
    // Whether a frame whose last packets are missing may still be decoded.
    virtual bool SupportsTruncatedFrames() const { return true; }
    // Appends the stage's own statistics lines; false (nothing appended) when it has none.
    virtual bool GetStageStatistics(std::vector<std::string>& lines) const;

    eCoderClasses GetKind() const { return m_kind; }
    int GetStageIndex() const { return m_stageIndex; }
    void SetStageIndex(int index) { m_stageIndex = index; }
    CPipelineStep* GetOwningStep() const { return m_step; }
    void SetOwningStep(CPipelineStep* step) { m_step = step; }
    // The one output passed on when the table flags hold STAGE_TABLE_SELECTED_OUTPUT.
    int GetSelectedOutput() const { return m_selectedOutput; }
    uint64_t GetTableFlags() const { return m_tableFlags; }
    void SetTableFlags(uint64_t flags) { m_tableFlags = flags; }

protected:
    // The input formats' copies, replaced by every SetInputFormat.
    std::vector<std::unique_ptr<CDataBufferInfo>> m_inputFormats;
    std::vector<std::unique_ptr<CDataBufferInfo>> m_outputFormats;
    int m_selectedOutput = 0;

private:
    eCoderClasses m_kind;
    int m_stageIndex = 0;
    CPipelineStep* m_step = nullptr;
    uint64_t m_tableFlags = 0;
};
