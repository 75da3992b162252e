/*
 * Builds stages that do no coding: each turns its parameter text into settings once, in its
 * constructor, and afterwards answers Code and OnEndFrame from queues in the tStageScript. The
 * script is shared by reference between the coder, its stages and the test, and its queues are
 * looked up by step and stage index. A call is written down before its result is taken, and when a
 * queue runs dry the script's default answers instead.
 */
#include "ScriptedCoder.h"

#include "coder/VideoBuffer.h"

#include <sstream>

namespace {

const tCoderStageInfo kRows[] = {
    {1, "S", 0},
    {2, "C", STAGE_TABLE_COMBINATION},
    {3, "P", STAGE_TABLE_SELECTED_OUTPUT},
};

// An empty text gives no parts and a trailing separator adds none, while an empty part in the
// middle is kept: "a||b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, at))
        parts.push_back(part);
    return parts;
}

class CScriptedStage : public CCoderStage {
public:
    CScriptedStage(eCoderClasses kind, tStageScript& script, const std::string& parameters)
        : CCoderStage(kind), m_script(script)
    {
        for (const std::string& option : Split(parameters, ',')) {
            // rfind with position 0 tests for a prefix only, so "out" is not taken for "o=".
            // Options that match no branch are ignored.
            if (option.rfind("o=", 0) == 0)
                m_outputs = std::stoi(option.substr(2));
            else if (option.rfind("rev=", 0) == 0)
                m_reverse = Split(option.substr(4), '|');
            else if (option == "out")
                m_output = true;
            else if (option == "nocombine")
                m_combined = false;
            else if (option == "notruncate")
                m_truncated = false;
            else if (option == "adaptive")
                m_adaptive = true;
        }
        // First in the pipeline, the stage declares a coded video stream itself.
        CVideoBufferInfo format;
        format.width = format.fullWidth = 16;
        format.height = format.fullHeight = 16;
        format.format = KX_FORMAT_XRGB;
        format.dataFormat = KX_FORMAT_DATA;
        for (int i = 0; i < m_outputs; ++i)
            m_outputFormats.push_back(format.Duplicate());
    }

    // The base class must accept the input first. The formats made so far, including those from
    // the constructor, are then replaced by copies of the first input's format, one per output. On
    // refusal the method returns before clearing them.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override
    {
        if (!CCoderStage::SetInputFormat(count, formats) || count < 1)
            return false;
        m_outputFormats.clear();
        for (int i = 0; i < m_outputs; ++i)
            m_outputFormats.push_back(formats[0]->Duplicate());
        return true;
    }

    std::string CreateReverseInstruction() const override
    {
        if (m_reverse.empty())
            return {};
        const size_t at = static_cast<size_t>(GetStageIndex());
        // With fewer instructions than stages the last one repeats: for rev=a|b, stage index 2
        // gives b.
        return m_reverse[at < m_reverse.size() ? at : m_reverse.size() - 1];
    }

    int Code(int input, int, eCodeFlags flags, CDataBuffer**, CDataBuffer** outputs) override
    {
        Record("code", input, flags);
        // operator[] adds an empty queue for a step and stage the test did not script; the
        // selected output then stays as it was.
        auto& selections = m_script.selections[Key()];
        if (!selections.empty()) {
            m_selectedOutput = selections.front();
            selections.pop_front();
        }
        // Only the first output is handed on, emptied to length zero, so the receiver sees the
        // call but no bytes.
        if (m_output && GetOutputCount() > 0) {
            outputs[0]->SetLength(0);
            GetOwningStep()->Output(outputs[0], (flags & CODE_FLAG_LAST_PIECE) != 0);
        }
        return Next(m_script.codeResults[Key()], m_script.defaultCode);
    }

    int OnEndFrame(int input, int, eCodeFlags flags, CDataBuffer**, CDataBuffer**) override
    {
        Record("end", input, flags);
        return Next(m_script.endResults[Key()], m_script.defaultEnd);
    }

    void OnBandwidthChange(eCoderBandwidthStatus status, int, int, eCodeFlags flags, CDataBuffer**,
                           CDataBuffer**) override
    {
        Record("bw", static_cast<int>(status), flags);
    }

    bool SupportsCombinedPackets() const override { return m_combined; }
    bool SupportsTruncatedFrames() const override { return m_truncated; }
    bool SupportsAdaptiveBandwidth() const override { return m_adaptive; }

private:
    std::pair<int, int> Key() const { return {GetOwningStep()->GetIndex(), GetStageIndex()}; }
    void Record(const char* what, int value, eCodeFlags flags)
    {
        m_script.calls.push_back(std::to_string(GetOwningStep()->GetIndex()) + "." + std::to_string(GetStageIndex()) +
                                 " " + what + " " + std::to_string(value) + " f" + std::to_string(flags));
    }
    static int Next(std::deque<int>& results, int fallback)
    {
        if (results.empty())
            return fallback;
        const int result = results.front();
        results.pop_front();
        return result;
    }

    // Held by reference, so the script must outlive the stage.
    tStageScript& m_script;
    int m_outputs = 1;
    std::vector<std::string> m_reverse;
    bool m_output = false;
    bool m_combined = true;
    bool m_truncated = true;
    bool m_adaptive = false;
};

} // namespace

CCoderStage* CScriptedCoder::CreateStage(eCoderClasses kind, unsigned long, const char* parameters,
                                         uint64_t tableFlags)
{
    const std::string text = parameters ? parameters : "";
    // The word is searched for in the whole text, so a rev= value that contains it refuses the
    // stage too.
    if (text.find("fail") != std::string::npos)
        return nullptr;
    auto* stage = new CScriptedStage(kind, m_script, text);
    stage->SetTableFlags(tableFlags);
    return stage;
}

const tCoderStageInfo* CScriptedCoder::getCoderStage(unsigned index) const
{
    return index < sizeof kRows / sizeof kRows[0] ? &kRows[index] : nullptr;
}

unsigned CScriptedCoder::getNumCoderStages() const
{
    return sizeof kRows / sizeof kRows[0];
}
