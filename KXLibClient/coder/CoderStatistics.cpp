// The coder's figures and texts: bandwidth state, statistics and the reverse instruction.
#include "coder/Coder.h"

#include "osa/OSAString.h"

#include <algorithm>

// An empty pipeline asks for step -1, which GetStep answers with null, so the result is null too.
CDataBuffer* CCoder::GetOutput() const
{
    const CPipelineStep* last = m_pipeline.GetStep(m_pipeline.GetNumSteps() - 1);
    return last ? last->GetOutput(0) : nullptr;
}

namespace {

// Stops at the first stage that fails the predicate. Records without a stage are skipped, and a
// pipeline with no stages gives true.
template <typename Predicate>
bool AllStages(const CCoderStagePipeline& pipeline, Predicate predicate)
{
    for (int s = 0; s < pipeline.GetNumSteps(); ++s) {
        for (int i = 0; i < pipeline.GetStepNumStages(s); ++i) {
            const CPipelineStage* record = pipeline.GetStage(s, i);
            if (record && record->stage && !predicate(*record->stage))
                return false;
        }
    }
    return true;
}

} // namespace

bool CCoder::SupportsCombinedPackets() const
{
    return AllStages(m_pipeline, [](const CCoderStage& stage) { return stage.SupportsCombinedPackets(); });
}

bool CCoder::SupportsTruncatedFrames() const
{
    return AllStages(m_pipeline, [](const CCoderStage& stage) { return stage.SupportsTruncatedFrames(); });
}

// The double negation turns "all" into "at least one": true as soon as one stage supports it, and
// false for an empty pipeline.
bool CCoder::SupportsAdaptiveBandwidth() const
{
    return !AllStages(m_pipeline, [](const CCoderStage& stage) { return !stage.SupportsAdaptiveBandwidth(); });
}

// Negative arguments select the defaults of 1000 ms and 0.05. A zero minIncreasePeriodMs is kept,
// and Output then never raises the bandwidth. Larger periods are cut to 0x7FFFFFFF before they are
// narrowed to 32 bits.
void CCoder::SetAdaptiveBandwidthParameters(long measurePeriodMs, long minIncreasePeriodMs, float lossThreshold)
{
    m_measurePeriodMs = measurePeriodMs < 0 ? 1000u : static_cast<uint32_t>(std::min(measurePeriodMs, 0x7FFFFFFFL));
    m_minIncreasePeriodMs =
        minIncreasePeriodMs < 0 ? 1000u : static_cast<uint32_t>(std::min(minIncreasePeriodMs, 0x7FFFFFFFL));
    m_lossThreshold = lossThreshold < 0.0f ? 0.05f : lossThreshold;
}

void CCoder::UpdateBandwidthStatus(eCoderBandwidthStatus status)
{
    if (status != CODER_BANDWIDTH_RAISE && status != CODER_BANDWIDTH_LOWER)
        return;
    // Only the stages of the first step get an item. Without any step the count is -1 and nothing
    // is queued.
    const int stages = m_pipeline.GetStepNumStages(0);
    for (int i = 0; i < stages; ++i) {
        tCodeQueueItem item;
        item.type = status == CODER_BANDWIDTH_RAISE ? CODE_ITEM_BANDWIDTH_UP : CODE_ITEM_BANDWIDTH_DOWN;
        item.stage = i;
        item.flags = CODE_FLAG_NONE;
        m_queue.PushFront(item);
    }
}

void CCoder::Output(CDataBuffer* buffer, bool lastPiece)
{
    if (!buffer)
        return;
    // Bytes are counted even without a sink, while the packet count and loss measurement below
    // need one.
    m_frameOutputBytes += buffer->GetLength();
    if (!m_sink)
        return;
    if (lastPiece)
        m_frameOutput = true;
    // Every buffer handed on is one packet on the wire, which is what the peer's loss
    // figures count.
    ++m_packets;
    const uint32_t now = m_time.GetTime();
    // Unsigned subtraction keeps the elapsed time right when the 32-bit clock wraps: from
    // 0xFFFFFFFB to 5 is 10.
    if (now - m_periodStart >= m_measurePeriodMs) {
        if (m_packets > 0) {
            const double loss = static_cast<double>(m_lostPackets) / static_cast<double>(m_packets);
            // Practically no loss may raise the bandwidth, and loss at the threshold or above
            // lowers it; anything between changes nothing. With a threshold of 0.05 and 100
            // packets, 3 lost leave it alone and 6 lost lower it.
            if (loss <= 1e-5) {
                if (m_minIncreasePeriodMs != 0 && now - m_lastIncrease >= m_minIncreasePeriodMs) {
                    UpdateBandwidthStatus(CODER_BANDWIDTH_RAISE);
                    // Only a raise restarts this wait; lowering the bandwidth leaves it running.
                    m_lastIncrease = now;
                }
            } else if (loss >= m_lossThreshold) {
                UpdateBandwidthStatus(CODER_BANDWIDTH_LOWER);
            }
        }
        // The counts restart even when no change was made, so each period is judged by its own
        // packets.
        m_periodStart = now;
        m_packets = 0;
        m_lostPackets = 0;
    }
    m_sink->OnCoderOutput(this, buffer, lastPiece);
}

void CCoder::ClearStats()
{
    // The frame count must go to 0 together with the totals, since the averages divide one by the
    // other. The frame rate figures and the loss measurement are left running.
    m_frames = 0;
    m_frameInputBytes = 0;
    m_frameOutputBytes = 0;
    m_totalInputBytes = 0;
    m_totalOutputBytes = 0;
    m_maxFrameInputBytes = 0;
    m_maxFrameOutputBytes = 0;
    m_timer.Reset();
    m_frameInputStats.Reset();
    m_frameOutputStats.Reset();
}

double CCoder::GetAverageCodeTimeMS() const
{
    return m_frames ? m_timer.GetTotalTimeMS() / static_cast<double>(m_frames) : 0.0;
}

double CCoder::GetMaxCodeTimeMS() const
{
    return m_timer.GetMaxTimeMS();
}

void CCoder::GetStatisticsText(std::vector<std::string>& lines) const
{
    const double inBytes = static_cast<double>(m_totalInputBytes);
    const double outBytes = static_cast<double>(m_totalOutputBytes);
    const double frames = static_cast<double>(m_frames);
    const double fps = m_fps.Get(STATS_MEAN);

    lines.emplace_back("Coder statistics");
    lines.emplace_back("");
    lines.push_back(stringFormat("Input bytes: %zu, Output bytes: %zu", static_cast<size_t>(m_totalInputBytes),
                                 static_cast<size_t>(m_totalOutputBytes)));
    // Divides the smaller total by the larger, so the figure stays at or below 100 in either
    // direction: 250 bytes in and 1000 out give 25 %, and so does the reverse. Two nonzero totals
    // also keep the division defined.
    if (m_totalInputBytes && m_totalOutputBytes)
        lines.push_back(stringFormat("Ratio: %3.2f %%", std::min(inBytes, outBytes) * 100.0 / std::max(inBytes, outBytes)));
    lines.push_back(stringFormat("Fps: %3.1f, avg. code time %3.3lf ms, max. code time %3.3lf ms", fps,
                                 GetAverageCodeTimeMS(), GetMaxCodeTimeMS()));
    if (fps > 0.0 && m_frames > 0) {
        constexpr double kMegabit = 1048576.0;
        const double inMbits = inBytes * 8.0 / kMegabit;
        const double outMbits = outBytes * 8.0 / kMegabit;
        // Running time is estimated from the mean frame rate: 120 frames at 30 fps count as 4
        // seconds. At 60 Hz the same frames would take 2, so the second figure is twice the first.
        const double seconds = frames / fps;
        const double seconds60 = frames / 60.0;
        lines.push_back(stringFormat("Input Mbps: %5.3f (%5.3f @60Hz), Output Mbps: %5.3f (%5.3f @60Hz)",
                                     inMbits / seconds, inMbits / seconds60, outMbits / seconds, outMbits / seconds60));
    }
    const auto perFrame = [&](const char* label, double total, uint64_t largest) {
        const double average = m_frames ? total / frames : 0.0;
        // The switch to KB comes above 1000 bytes but the divisor is 1024, so an average of 1010
        // prints as 0.99.
        if (average > 1000.0)
            return stringFormat("%sAvg KB/f: %6.2f, Max frame bytes: %zu", label, average / 1024.0,
                                static_cast<size_t>(largest));
        return stringFormat("%sAvg B/f: %6.1f, Max frame bytes: %zu", label, average, static_cast<size_t>(largest));
    };
    lines.push_back(perFrame("Input:  ", inBytes, m_maxFrameInputBytes));
    lines.push_back(perFrame("Output: ", outBytes, m_maxFrameOutputBytes));
    lines.emplace_back("");

    for (int s = 0; s < m_pipeline.GetNumSteps(); ++s) {
        for (int i = 0; i < m_pipeline.GetStepNumStages(s); ++i) {
            const CPipelineStage* record = m_pipeline.GetStage(s, i);
            std::vector<std::string> own;
            // A stage that returns false gets no section at all, not even a heading.
            if (!record || !record->stage || !record->stage->GetStageStatistics(own))
                continue;
            lines.emplace_back("");
            lines.emplace_back("  ---");
            lines.emplace_back("");
            lines.push_back(stringFormat("  Step %u Stage %d stats:", static_cast<unsigned>(s), i));
            lines.emplace_back("");
            lines.insert(lines.end(), own.begin(), own.end());
        }
    }
}

std::string CCoder::CreateReverseInstruction() const
{
    std::string result;
    // Walks from the last step to the first, because what was applied last has to be undone first.
    for (int s = m_pipeline.GetNumSteps() - 1; s >= 0; --s) {
        std::vector<std::string> instructions;
        for (int i = 0; i < m_pipeline.GetStepNumStages(s); ++i) {
            const CPipelineStage* record = m_pipeline.GetStage(s, i);
            // One record without a stage voids the whole text, not just its own step.
            if (!record || !record->stage)
                return {};
            std::string instruction = record->stage->CreateReverseInstruction();
            // Stages with nothing to reverse are left out, and a step where that holds for all of
            // them adds nothing.
            if (!instruction.empty())
                instructions.push_back(std::move(instruction));
        }
        if (instructions.empty())
            continue;
        const bool allEqual =
            std::all_of(instructions.begin(), instructions.end(), [&](const std::string& t) { return t == instructions[0]; });
        // A step whose instructions agree is written once, without braces or a count.
        if (allEqual) {
            result += instructions[0];
            continue;
        }
        // Runs of equal instructions: {count,instruction,count,instruction}.
        std::string step = "{";
        // Only neighbours are merged, which keeps the stage order: X, X, Y gives {2,X,1,Y}, while
        // X, Y, X gives {1,X,1,Y,1,X}.
        for (size_t i = 0; i < instructions.size();) {
            size_t run = 1;
            while (i + run < instructions.size() && instructions[i + run] == instructions[i])
                ++run;
            if (i > 0)
                step += ",";
            step += std::to_string(run) + "," + instructions[i];
            i += run;
        }
        step += "}";
        result += step;
    }
    return result;
}
