/*
 * Holds the steps, stages and buffers of a coder and answers lookups by index. Calls from a stage
 * travel upwards, from step to pipeline to coder, for the frame number, timestamp, stream number
 * and finished output. Each level tolerates a missing owner by returning 0 or dropping the call.
 * AddStage and AddStep set the back pointers this path relies on.
 */
#include "coder/CoderStagePipeline.h"

#include "coder/Coder.h"

uint16_t CPipelineStep::GetFrameNo() const
{
    return m_pipeline ? m_pipeline->GetFrameNo() : 0;
}

uint16_t CPipelineStep::GetFrameTimestamp() const
{
    return m_pipeline ? m_pipeline->GetFrameTimestamp() : 0;
}

uint32_t CPipelineStep::GetStreamNo() const
{
    return m_pipeline ? m_pipeline->GetStreamNo() : 0;
}

void CPipelineStep::Output(CDataBuffer* buffer, bool lastPiece)
{
    if (m_pipeline)
        m_pipeline->Output(buffer, lastPiece);
}

CPipelineStage* CPipelineStep::GetStage(int index) const
{
    if (index < 0 || index >= GetNumStages())
        return nullptr;
    return m_stages[static_cast<size_t>(index)].get();
}

CDataBuffer* CPipelineStep::GetOutput(int index) const
{
    if (index < 0 || index >= GetNumOutputs())
        return nullptr;
    return m_outputs[static_cast<size_t>(index)].get();
}

void CPipelineStep::AddStage(std::unique_ptr<CPipelineStage> stage)
{
    // A record may be added without a stage, so the back pointer is set only when there is one.
    if (stage->stage)
        stage->stage->SetOwningStep(this);
    m_stages.push_back(std::move(stage));
}

void CPipelineStep::AddOutput(std::unique_ptr<CDataBuffer> buffer)
{
    // The raw pointer is taken before the move empties buffer. Both lists must grow together, so
    // that an index means the same buffer in each.
    m_outputPointers.push_back(buffer.get());
    m_outputs.push_back(std::move(buffer));
}

CPipelineStep* CCoderStagePipeline::GetStep(int step) const
{
    if (step < 0 || step >= GetNumSteps())
        return nullptr;
    return m_steps[static_cast<size_t>(step)].get();
}

int CCoderStagePipeline::GetStepNumStages(int step) const
{
    // The -1 for a missing step also lets a loop bounded by this count simply not run.
    const CPipelineStep* s = GetStep(step);
    return s ? s->GetNumStages() : -1;
}

int CCoderStagePipeline::GetStepNumOutputs(int step) const
{
    const CPipelineStep* s = GetStep(step);
    if (!s)
        return -1;
    // Adds up the stage records' outputCount, not the buffers that AddOutput has stored.
    int outputs = 0;
    for (int i = 0; i < s->GetNumStages(); ++i)
        outputs += s->GetStage(i)->outputCount;
    return outputs;
}

CPipelineStage* CCoderStagePipeline::GetStage(int step, int stage) const
{
    const CPipelineStep* s = GetStep(step);
    return s ? s->GetStage(stage) : nullptr;
}

bool CCoderStagePipeline::GetOutputFormat(int step, int first, int count,
                                          std::vector<tStageOutputFormat>& formats) const
{
    formats.clear();
    const CPipelineStep* s = GetStep(step);
    if (!s || first < 0 || count < 0)
        return false;
    // With two stages of two outputs each, first 1 and count 2 take output 1 of stage 0 and output
    // 0 of stage 1, the step's outputs 1 and 2.
    int output = 0; // across the step's stages in stage order
    for (int i = 0; i < s->GetNumStages() && output < first + count; ++i) {
        const CPipelineStage* record = s->GetStage(i);
        // Without the stage its formats are unknown, and the numbering of all later outputs would
        // shift.
        if (!record->stage)
            return false;
        auto stageFormats = record->stage->GetOutputFormat();
        for (size_t k = 0; k < stageFormats.size(); ++k, ++output) {
            if (output < first || output >= first + count)
                continue;
            formats.push_back({std::move(stageFormats[k]), step, i, static_cast<int32_t>(k)});
        }
    }
    // A range running past the step's end gives fewer formats than asked and so false, though
    // those found stay in the list.
    return static_cast<int>(formats.size()) == count;
}

void CCoderStagePipeline::AddStep(std::unique_ptr<CPipelineStep> step)
{
    step->SetOwningPipeline(this);
    m_steps.push_back(std::move(step));
}

uint16_t CCoderStagePipeline::GetFrameNo() const
{
    return m_coder ? m_coder->GetFrameNo() : 0;
}

uint16_t CCoderStagePipeline::GetFrameTimestamp() const
{
    return m_coder ? m_coder->GetFrameTimestamp() : 0;
}

uint32_t CCoderStagePipeline::GetStreamNo() const
{
    return m_coder ? m_coder->GetStreamNo() : 0;
}

void CCoderStagePipeline::Output(CDataBuffer* buffer, bool lastPiece)
{
    if (m_coder)
        m_coder->Output(buffer, lastPiece);
}
