// A coder whose stages follow a script, so tests can drive the work queue through exactly
// the results they want and read back the order in which the stages ran.
//
// Stage names: "S" a plain stage, "C" a combination stage (takes every output of the step
// before), "P" a stage of which only the selected output is passed on. Parameters, joined
// by commas: o=<outputs>, rev=<reverse instruction per stage index, split by |>, out (hand
// each coded output to the coder's Output), nocombine, notruncate, adaptive, fail (refused).
#pragma once

#include "coder/Coder.h"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct tStageScript {
    // Every call, as "<step>.<stage> <code|end|bw> <input> f<flags>" (bw: the status).
    std::vector<std::string> calls;
    // Results for Code and OnEndFrame per (step, stage), used up one by one.
    std::map<std::pair<int, int>, std::deque<int>> codeResults;
    std::map<std::pair<int, int>, std::deque<int>> endResults;
    // Per (step, stage): the output to select before each Code call of a "P" stage.
    std::map<std::pair<int, int>, std::deque<int>> selections;
    int defaultCode = 0x82;
    int defaultEnd = 0x02;
};

class CScriptedCoder : public CCoder {
public:
    explicit CScriptedCoder(tStageScript& script) : m_script(script) {}

    CCoderStage* CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                             uint64_t tableFlags) override;
    const tCoderStageInfo* getCoderStage(unsigned index) const override;
    unsigned getNumCoderStages() const override;

    CCoderStagePipeline& GetPipelineForTest() { return const_cast<CCoderStagePipeline&>(GetPipeline()); }

private:
    tStageScript& m_script;
};
