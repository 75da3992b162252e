// The shape of a coder: steps of stages, each step owning the output buffers of its
// stages, and the links from each output to the stage input of the next step it feeds.
//
// Built by the coder's Setup and used on the engine thread.
#pragma once

#include "coder/CoderStage.h"
#include "coder/CoderTypes.h"
#include "coder/DataBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCoder;
class CCoderStagePipeline;

// One stage within a step.
struct CPipelineStage {
    int32_t stageIndex = 0;
    std::unique_ptr<CCoderStage> stage;
    // Which outputs of the previous step (numbered across its stages in stage order) feed it.
    int32_t firstInput = 0;
    int32_t inputCount = 0;
    // Where its buffers start in the step's output list.
    int32_t firstOutput = 0;
    int32_t outputCount = 0;
    std::vector<tStageIOident> links; // one per output
};

class CPipelineStep {
public:
    explicit CPipelineStep(int32_t index) : m_index(index) {}
    virtual ~CPipelineStep() = default;
    CPipelineStep(const CPipelineStep&) = delete;
    CPipelineStep& operator=(const CPipelineStep&) = delete;

    // Forwarded from the coder, for stages that stamp what they make.
    virtual uint16_t GetFrameNo() const;
    virtual uint16_t GetFrameTimestamp() const;
    virtual uint32_t GetStreamNo() const;
    // Encoder side: a stage hands a finished buffer to the coder's sink.
    virtual void Output(CDataBuffer* buffer, bool lastPiece);

    int32_t GetIndex() const { return m_index; }
    int GetNumStages() const { return static_cast<int>(m_stages.size()); }
    // null when out of range.
    CPipelineStage* GetStage(int index) const;
    int GetNumOutputs() const { return static_cast<int>(m_outputs.size()); }
    // The step's output buffers of all its stages in stage order, as the stages take them.
    CDataBuffer** GetOutputs() { return m_outputPointers.data(); }
    CDataBuffer* GetOutput(int index) const;
    void SetOwningPipeline(CCoderStagePipeline* pipeline) { m_pipeline = pipeline; }

    void AddStage(std::unique_ptr<CPipelineStage> stage);
    void AddOutput(std::unique_ptr<CDataBuffer> buffer);

private:
    int32_t m_index;
    std::vector<std::unique_ptr<CPipelineStage>> m_stages;
    std::vector<std::unique_ptr<CDataBuffer>> m_outputs;
    std::vector<CDataBuffer*> m_outputPointers; // the same buffers, for the stages' calls
    CCoderStagePipeline* m_pipeline = nullptr;
};

// A format a step's output carries, and the stage output that makes it.
struct tStageOutputFormat {
    std::unique_ptr<CDataBufferInfo> format;
    int32_t step = -1;
    int32_t stage = -1;
    int32_t output = -1; // within that stage
};

class CCoderStagePipeline {
public:
    explicit CCoderStagePipeline(CCoder* coder) : m_coder(coder) {}
    CCoderStagePipeline(const CCoderStagePipeline&) = delete;
    CCoderStagePipeline& operator=(const CCoderStagePipeline&) = delete;

    int GetNumSteps() const { return static_cast<int>(m_steps.size()); }
    // null when out of range.
    CPipelineStep* GetStep(int step) const;
    // -1 past the end.
    int GetStepNumStages(int step) const;
    // The sum of the step's stages' output counts, -1 past the end.
    int GetStepNumOutputs(int step) const;
    // null when out of range.
    CPipelineStage* GetStage(int step, int stage) const;
    // Copies of the formats of the step's outputs first .. first + count - 1, each with the
    // stage output that makes it. False when the range does not lie within the step.
    bool GetOutputFormat(int step, int first, int count, std::vector<tStageOutputFormat>& formats) const;
    void AddStep(std::unique_ptr<CPipelineStep> step);
    // Deletes every step with its stages and buffers.
    void CleanUp() { m_steps.clear(); }

    uint16_t GetFrameNo() const;
    uint16_t GetFrameTimestamp() const;
    uint32_t GetStreamNo() const;
    void Output(CDataBuffer* buffer, bool lastPiece);

private:
    std::vector<std::unique_ptr<CPipelineStep>> m_steps;
    CCoder* m_coder;
};
