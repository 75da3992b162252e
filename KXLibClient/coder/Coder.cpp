/*
 * Builds a pipeline of coding stages from a method string and moves buffers through it with a work
 * queue. Each group in the string becomes a step whose stages read the previous step's output
 * buffers, and links stored with the producing stages say where results go. Code and EndFrame
 * queue items for step 0, then ProcessQueue turns stage results into further items until the queue
 * is empty. Setup must come before Code, and EndFrame closes a frame by updating the frame number,
 * key state and statistics.
 */
#include "coder/Coder.h"

#include "coder/VideoBuffer.h"
#include "log/KXLog.h"
#include "osa/OSAString.h"

#include <cstring>

const char* eCoderResultToString(int result)
{
    switch (result) {
    case CR_ERROR:
        return "CR_ERROR";
    case CR_READY:
        return "CR_READY";
    case CR_MOREDATA:
        return "CR_MOREDATA";
    case CR_CORRUPTION:
        return "CR_CORRUPTION";
    case CR_DROPPED:
        return "CR_DROPPED";
    default:
        return "**UNRECOGNISED**";
    }
}

CCoder::CCoder() : m_pipeline(this) {}

CCoder::~CCoder()
{
    m_pipeline.CleanUp();
}

void CCoder::SetTimeProvider(OSATimeProvider* provider)
{
    m_time.Override(provider);
    m_fps.SetTimeProvider(provider);
}

bool CCoder::Setup(const char* methodString)
{
    // The old pipeline goes before the new string is looked at, so a failed Setup leaves none.
    // Queued items name steps and stages by index and would not fit the new pipeline.
    m_pipeline.CleanUp();
    m_queue.Clear();
    m_stageBufferBytes = 0;
    if (!methodString) {
        m_methodString[0] = '\0';
        return false;
    }
    // Looks at most one character past the limit, which is enough to tell a string that just fits
    // from one that is too long.
    const size_t length = strnlen(methodString, KX_METHOD_STRING_MAX + 1);
    if (length > KX_METHOD_STRING_MAX) {
        KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Method string longer than %zu characters", KX_METHOD_STRING_MAX);
        m_methodString[0] = '\0';
        return false;
    }
    // Resetup passes the kept copy itself.
    if (methodString != m_methodString)
        std::memcpy(m_methodString, methodString, length + 1);
    return BuildPipeline();
}

// A failed build leaves the kept string in place, so it can be tried again here; a null or
// overlong string given to Setup has emptied it.
bool CCoder::Resetup()
{
    return Setup(m_methodString);
}

bool CCoder::BuildPipeline()
{
    CMethodStringReader reader(m_methodString);
    bool ok = true;
    // Each step is wired to the one before it, so steps are built in string order and the first
    // failure ends the loop.
    for (int step = 0; ok; ++step) {
        tMethodGroup group;
        const eMethodStringStatus status = reader.Next(group);
        if (status == METHOD_END)
            break;
        // In these cases continue belongs to the enclosing loop, whose test of ok then stops it.
        switch (status) {
        case METHOD_NO_OPENING_BRACE:
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Method string has no opening brace");
            ok = false;
            continue;
        case METHOD_UNCLOSED:
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Could not parse delimted string");
            ok = false;
            continue;
        case METHOD_NO_METHOD:
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Have not found a method in the string");
            ok = false;
            continue;
        case METHOD_MISSING_COLON:
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : missing ':' after method");
            ok = false;
            continue;
        default:
            break;
        }
        const tCoderStageInfo* row = nullptr;
        for (unsigned i = 0; i < getNumCoderStages() && !row; ++i) {
            const tCoderStageInfo* candidate = getCoderStage(i);
            if (candidate && candidate->name && group.name == candidate->name)
                row = candidate;
        }
        if (!row) {
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : could not find coding stage '%.*s",
                      static_cast<int>(group.name.size()), group.name.data());
            ok = false;
            continue;
        }
        // Stages take their parameters as a C string, so the group's text gets a terminated copy
        // that lasts through the step's setup.
        const std::string parameters(group.parameters);
        if (!SetupOneStep(step, *row, parameters.c_str())) {
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Step setup failed");
            ok = false;
        }
    }
    if (!ok) {
        m_pipeline.CleanUp();
        m_stageBufferBytes = 0;
        return false;
    }
    // Parsing can end without a single step, which counts as failure too.
    return m_pipeline.GetNumSteps() > 0;
}

// A combination row makes one stage that reads all outputs of the previous step. Any other row
// makes one stage per output, so three outputs lead to three stages, with stage i reading input i.
bool CCoder::SetupOneStep(int stepIndex, const tCoderStageInfo& row, const char* parameters)
{
    auto step = std::make_unique<CPipelineStep>(stepIndex);
    step->SetOwningPipeline(&m_pipeline);
    // Runs on across the stages, giving each a contiguous range in the step's output list: stages
    // with 3 and 1 outputs start at 0 and 3.
    int nextOutput = 0;
    bool ok = true;
    if (row.flags & STAGE_TABLE_COMBINATION) {
        // A combination stage first in the pipeline takes the one buffer Code is given.
        const int inputs = stepIndex == 0 ? 1 : m_pipeline.GetStepNumOutputs(stepIndex - 1);
        if (!SetupOneStage(*step, 0, 0, inputs, nextOutput, row, parameters)) {
            KXLogLine(LOG_LEVEL_ERROR, "Could not create combination stage");
            ok = false;
        }
    } else {
        const int stages = stepIndex == 0 ? 1 : m_pipeline.GetStepNumOutputs(stepIndex - 1);
        for (int i = 0; i < stages; ++i) {
            if (!SetupOneStage(*step, i, i, 1, nextOutput, row, parameters)) {
                KXLogLine(LOG_LEVEL_ERROR, "Could not create individual stage");
                ok = false;
            }
        }
    }
    // Until it is added, the step is owned here, so a failure destroys it with its stages and
    // buffers.
    if (ok)
        m_pipeline.AddStep(std::move(step));
    return ok;
}

bool CCoder::SetupOneStage(CPipelineStep& step, int stageIndex, int firstInput, int inputCount, int& nextOutput,
                           const tCoderStageInfo& row, const char* parameters)
{
    CCoderStage* created = CreateStage(m_coderClass, static_cast<unsigned long>(row.stageClass), parameters, row.flags);
    if (!created) {
        KXLogLine(LOG_LEVEL_ERROR, "Could not create stage");
        return false;
    }
    auto record = std::make_unique<CPipelineStage>();
    // The record owns the stage from here on, so the early returns below release it.
    record->stage.reset(created);
    record->stageIndex = stageIndex;
    record->firstInput = firstInput;
    record->inputCount = inputCount;
    created->SetStageIndex(stageIndex);
    created->SetOwningStep(&step);

    const int stepIndex = step.GetIndex();
    // Step 0 has no producer to link to and is not told an input format.
    if (stepIndex > 0) {
        std::vector<tStageOutputFormat> formats;
        if (!m_pipeline.GetOutputFormat(stepIndex - 1, firstInput, inputCount, formats)) {
            KXLogLine(LOG_LEVEL_ERROR, "Could get stage output format");
            return false;
        }
        std::vector<const CDataBufferInfo*> inputFormats;
        for (size_t i = 0; i < formats.size(); ++i) {
            CPipelineStage* source = m_pipeline.GetStage(formats[i].step, formats[i].stage);
            // The link written below indexes the producer's links, so the output number is checked
            // against their count first.
            if (!source || formats[i].output < 0 || static_cast<size_t>(formats[i].output) >= source->links.size()) {
                KXLogLine(LOG_LEVEL_ERROR, "Could not find source stage");
                return false;
            }
            // The last value counts from this stage's own first input, not from the start of the
            // step's input list; QueueLinked adds firstInput back.
            source->links[static_cast<size_t>(formats[i].output)] = {stepIndex, stageIndex, static_cast<int32_t>(i)};
            // Borrowed from formats, which goes out of scope at the end of this block.
            inputFormats.push_back(formats[i].format.get());
        }
        if (!created->SetInputFormat(inputCount, inputFormats.data())) {
            KXLogLine(LOG_LEVEL_ERROR, "Could not set input format");
            return false;
        }
    }

    // Output formats are asked for after the input formats were set, so a stage can derive the one
    // from the other.
    std::vector<std::unique_ptr<CDataBuffer>> buffers;
    for (const auto& format : created->GetOutputFormat()) {
        std::unique_ptr<CDataBuffer> buffer = created->CreateOutputBuffer();
        if (!buffer) {
            KXLogLine(LOG_LEVEL_ERROR, "Could not create stage buffer");
            return false;
        }
        if (!buffer->Create(format.get(), 0)) {
            KXLogLine(LOG_LEVEL_ERROR, "Could not set up output create stage buffer");
            return false;
        }
        // The total covers the whole pipeline, which stops a string that multiplies outputs from
        // step to step. A buffer is counted after its allocation, so the cap can be passed by that
        // one buffer before Setup fails; later growth is not counted.
        m_stageBufferBytes += buffer->GetCapacity();
        if (m_stageBufferBytes > kMaxStageBufferBytes) {
            KXLogLine(LOG_LEVEL_ERROR, "CCoder::Setup : Stage buffers would take more than %zu bytes",
                      kMaxStageBufferBytes);
            return false;
        }
        buffers.push_back(std::move(buffer));
    }
    record->firstOutput = nextOutput;
    record->outputCount = static_cast<int32_t>(buffers.size());
    // One link per output, filled in when the next step is set up.
    record->links.assign(buffers.size(), tStageIOident{});
    nextOutput += record->outputCount;
    // Buffers join the step only after all of them exist, so their positions match firstOutput and
    // a failure adds none.
    for (auto& buffer : buffers)
        step.AddOutput(std::move(buffer));
    step.AddStage(std::move(record));
    return true;
}

eCoderResult CCoder::Code(int stage, CDataBuffer* input, eCodeFlags flags)
{
    m_timer.Start();
    // Counted before the stages run, so input that turns out corrupt still adds to the frame's
    // bytes.
    if (input)
        m_frameInputBytes += input->GetLength();
    tCodeQueueItem item;
    item.type = CODE_ITEM_CODE;
    item.step = 0;
    item.stage = stage;
    item.input = 0;
    item.count = 1;
    item.flags = flags;
    m_queue.Append(item);
    const eCoderResult result = ProcessQueue(input);
    m_timer.Stop();
    return result;
}

eCoderResult CCoder::EndFrame()
{
    m_timer.Start();
    const int stages = m_pipeline.GetStepNumStages(0);
    for (int i = 0; i < stages; ++i) {
        tCodeQueueItem item;
        item.type = CODE_ITEM_END_FRAME;
        item.stage = i;
        item.flags = CODE_FLAG_LAST_PIECE;
        m_queue.Append(item);
    }
    // Step 0 gets a null buffer here, so its OnEndFrame must not expect data; PropagateMetadata
    // checks for this.
    const eCoderResult result = ProcessQueue(nullptr);

    if (m_frameOutput) {
        m_frameOutput = false;
        // The number wraps from 65535 to 1 and so skips 0.
        m_frameNo = m_frameNo == 65535 ? 1 : static_cast<uint16_t>(m_frameNo + 1);
        // Each key state lasts for one output frame: 1 adds CODE_FLAG_SHARED to the stage calls, 2
        // adds CODE_FLAG_KEY_FRAME, and 0 adds neither.
        if (m_keyState == 1)
            m_keyState = 2;
        else if (m_keyState == 2)
            m_keyState = 0;
    }
    m_timer.Stop();

    // A frame without input stays out of the averages and the frame rate; its output bytes are
    // dropped by the reset below.
    if (m_frameInputBytes > 0) {
        ++m_frames;
        m_totalInputBytes += m_frameInputBytes;
        m_totalOutputBytes += m_frameOutputBytes;
        m_maxFrameInputBytes = std::max(m_maxFrameInputBytes, m_frameInputBytes);
        m_maxFrameOutputBytes = std::max(m_maxFrameOutputBytes, m_frameOutputBytes);
        m_frameInputStats.AddSample(m_frameInputBytes);
        m_frameOutputStats.AddSample(m_frameOutputBytes);
        m_fps.FrameArrived();
    }
    m_frameInputBytes = 0;
    m_frameOutputBytes = 0;
    return result;
}

namespace {

// Just these combinations are valid. STAGE_CALL_AGAIN without STAGE_PASS_ON is refused, matching
// ProcessQueue, which repeats an item only when both are set.
bool IsAcceptedResult(int result)
{
    switch (result) {
    case STAGE_READY:
    case STAGE_MORE_DATA:
    case STAGE_PASS_ON | STAGE_READY:
    case STAGE_PASS_ON | STAGE_CALL_AGAIN:
    case STAGE_PASS_ON | STAGE_MORE_DATA:
        return true;
    default:
        return false;
    }
}

} // namespace

// Runs items until the queue is empty. Every error exit clears the queue first, so leftovers of a
// failed run cannot mix with the next call's items.
eCoderResult CCoder::ProcessQueue(CDataBuffer* input)
{
    if (m_queue.GetCount() == 0)
        return CR_MOREDATA;
    const int lastStep = m_pipeline.GetNumSteps() - 1;
    bool lastStepReady = false;
    CDataBuffer* firstStepInputs[1] = {input};

    tCodeQueueItem item;
    while (m_queue.GetHead(item)) {
        CPipelineStep* step = m_pipeline.GetStep(item.step);
        CPipelineStage* record = step ? step->GetStage(item.stage) : nullptr;
        if (!record || !record->stage) {
            m_queue.Clear();
            return CR_ERROR;
        }
        CDataBuffer** inputs = firstStepInputs;
        int inputsHeld = 1;
        if (item.step > 0) {
            CPipelineStep* previous = m_pipeline.GetStep(item.step - 1);
            inputsHeld = record->inputCount;
            // Keeps the stage's input range inside the previous step's output list before a
            // pointer is formed into it.
            if (!previous || record->firstInput < 0 || inputsHeld < 0 ||
                record->firstInput + inputsHeld > previous->GetNumOutputs()) {
                m_queue.Clear();
                return CR_ERROR;
            }
            inputs = previous->GetOutputs() + record->firstInput;
        }
        // Items count inputs across the whole step, while a stage counts its own: item input 4 for
        // a stage whose firstInput is 3 becomes 1.
        const int input = item.input - record->firstInput;
        if (input < 0 || item.count < 0 || input + item.count > inputsHeld) {
            m_queue.Clear();
            return CR_ERROR;
        }
        CDataBuffer** outputs = step->GetOutputs() + record->firstOutput;

        // The key bits go to this stage call only. Passed-on flags are built from item.flags, so
        // each item gets the bits from the current key state.
        uint32_t flagBits = item.flags;
        if (m_keyState == 1)
            flagBits |= CODE_FLAG_SHARED;
        else if (m_keyState == 2)
            flagBits |= CODE_FLAG_KEY_FRAME;
        const eCodeFlags flags = static_cast<eCodeFlags>(flagBits);

        CCoderStage& stage = *record->stage;
        int result = STAGE_ERROR;
        switch (item.type) {
        case CODE_ITEM_CODE:
            result = stage.Code(input, item.count, flags, inputs, outputs);
            break;
        case CODE_ITEM_END_FRAME:
            result = stage.OnEndFrame(input, item.count, flags, inputs, outputs);
            break;
        case CODE_ITEM_BANDWIDTH_UP:
        case CODE_ITEM_BANDWIDTH_DOWN:
            stage.OnBandwidthChange(item.type == CODE_ITEM_BANDWIDTH_UP ? CODER_BANDWIDTH_RAISE : CODER_BANDWIDTH_LOWER,
                                    input, item.count, flags, inputs, outputs);
            result = STAGE_READY;
            break;
        default:
            m_queue.Clear();
            return CR_ERROR;
        }

        if (result == STAGE_CORRUPT) {
            m_queue.Clear();
            return CR_CORRUPTION;
        }
        if (result == STAGE_DROPPED) {
            m_queue.Clear();
            return CR_DROPPED;
        }
        if (!IsAcceptedResult(result)) {
            m_queue.Clear();
            return CR_ERROR;
        }
        const bool ready = (result & STAGE_READY) != 0;
        // The repeat goes to the front before the results do, and those then land ahead of it.
        // Later steps thus consume this output before the stage runs again and reuses its buffers.
        if (result == (STAGE_PASS_ON | STAGE_CALL_AGAIN))
            m_queue.PushFront(item);

        // Has to happen before the queued consumers run, as they read the flag from these output
        // buffers.
        PropagateMetadata(*record, inputs, inputsHeld, outputs);

        // The last-piece mark is not inherited: it is set anew from whether this stage reported
        // ready.
        const eCodeFlags passedFlags =
            static_cast<eCodeFlags>((item.flags & ~uint32_t(CODE_FLAG_LAST_PIECE)) | (ready ? CODE_FLAG_LAST_PIECE : 0u));
        // The end of frame is appended at the back while data from the same call goes to the
        // front, so a stage's final output reaches the next step ahead of the end. A stage that
        // asks to be called again holds the end back until its last call.
        if (item.type == CODE_ITEM_END_FRAME && !(result & STAGE_CALL_AGAIN))
            QueueLinked(*record, CODE_ITEM_END_FRAME, passedFlags, false);
        if (item.type == CODE_ITEM_BANDWIDTH_UP || item.type == CODE_ITEM_BANDWIDTH_DOWN)
            QueueLinked(*record, item.type, item.flags, false);
        if (result & STAGE_PASS_ON)
            QueueLinked(*record, CODE_ITEM_CODE, passedFlags, true);

        // With several stages in the last step no single result stands for the whole, so the run
        // then ends as CR_MOREDATA.
        if (ready && item.step == lastStep && step->GetNumStages() == 1)
            lastStepReady = true;
    }
    return lastStepReady ? CR_READY : CR_MOREDATA;
}

void CCoder::QueueLinked(const CPipelineStage& record, int type, eCodeFlags flags, bool toFront)
{
    size_t first = 0;
    size_t end = record.links.size();
    // Such a stage feeds only the consumer of its selected output; a selection out of range queues
    // nothing.
    if (record.stage && (record.stage->GetTableFlags() & STAGE_TABLE_SELECTED_OUTPUT)) {
        const int selected = record.stage->GetSelectedOutput();
        if (selected < 0 || static_cast<size_t>(selected) >= end)
            return;
        first = static_cast<size_t>(selected);
        end = first + 1;
    }
    for (size_t i = first; i < end; ++i) {
        const tStageIOident& link = record.links[i];
        // A negative step marks an output that nothing reads.
        if (link.step < 0)
            continue;
        const CPipelineStage* target = m_pipeline.GetStage(link.step, link.stage);
        tCodeQueueItem item;
        item.type = type;
        item.step = link.step;
        item.stage = link.stage;
        // Items name the input within the target step's input list.
        item.input = (target ? target->firstInput : 0) + link.input;
        item.count = 1;
        item.flags = flags;
        // Pushing to the front reverses the order: links 0, 1 and 2 are taken as 2, 1, 0.
        if (toFront)
            m_queue.PushFront(item);
        else
            m_queue.Append(item);
    }
}

void CCoder::PropagateMetadata(const CPipelineStage& record, CDataBuffer* const* inputs, int inputCount,
                               CDataBuffer* const* outputs)
{
    // Only the first input is tested for null and for audio, and it decides for the whole stage.
    if (inputCount <= 0 || record.outputCount <= 0 || !inputs[0] || inputs[0]->IsAudio())
        return;
    bool frameFlag = true;
    // The flag is the AND over the stage's video inputs, not just those the item names, so one
    // unflagged input clears it on every video output. A null or non-video input fails the cast
    // and has no say.
    for (int i = 0; i < inputCount; ++i) {
        if (const auto* video = dynamic_cast<const CVideoBuffer*>(inputs[i]))
            frameFlag = frameFlag && video->GetInfo().frameFlag;
    }
    for (int i = 0; i < record.outputCount; ++i) {
        if (auto* video = dynamic_cast<CVideoBuffer*>(outputs[i]))
            video->GetInfo().frameFlag = frameFlag;
    }
}
