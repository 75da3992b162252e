// The coder's work queue, driven through scripted stages: the order stages run in, what
// their results turn into, and what survives an error.
#include "ScriptedCoder.h"
#include "coder/VideoBuffer.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// One scripted run. The keys of codeResults are {step, stage} pairs, and each deque gives up one
// result per call: {{0, 0}, {0x84, 0x82}} makes the first stage answer 0x84 on its first call and
// 0x82 on its second. A stage without an entry passes its output on as ready.
struct QueueCase {
    const char* name;
    const char* method;
    std::map<std::pair<int, int>, std::deque<int>> codeResults;
    // In these cases a run that reaches a last step with one stage ends in CR_READY, while a last
    // step with several stages leaves CR_MOREDATA, even when each of its calls carried f1.
    eCoderResult want;
    // An entry gives step.stage, the kind of call, an index and the flags: "1.2 code 0 f1" is
    // stage 2 of step 1 with the last-piece bit set. For a combination stage the index tells which
    // input arrived.
    Calls calls;
};

// GoogleTest finds this overload through the namespace of QueueCase and prints the name in a
// failure message instead of the raw bytes of the struct.
void PrintTo(const QueueCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoderQueueOrder : public testing::TestWithParam<QueueCase> {};

TEST_P(CoderQueueOrder, StagesRunInQueueOrder)
{
    const QueueCase& c = GetParam();
    // The coder works on this very object, so the calls can be read from it after the run. It is
    // declared first so that it outlives the coder.
    tStageScript script;
    script.codeResults = c.codeResults;
    CScriptedCoder coder(script);
    ASSERT_TRUE(coder.Setup(c.method));
    CVideoBuffer packet;
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), c.want);
    EXPECT_EQ(script.calls, c.calls);
}

// The last-piece flag of a call follows the result of the stage that fed it, not the flag that
// stage received. In the call-again case 0.0 answers 0x84, so 1.0 gets f0; 1.0 itself ends ready,
// so 2.1 and 2.0 get f1. Only then does 0.0 run again, with its own flag unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoderQueueOrder,
    testing::Values(
        QueueCase{"ChainOfThree", "[S][S][S]", {}, CR_READY, {"0.0 code 0 f1", "1.0 code 0 f1", "2.0 code 0 f1"}},
        // Outputs are pushed to the front in link order, so the last link runs first.
        QueueCase{"ThreeOutputsGiveThreeStagesLastLinkFirst",
                  "[S:o=3][S]",
                  {},
                  CR_MOREDATA,
                  {"0.0 code 0 f1", "1.2 code 0 f1", "1.1 code 0 f1", "1.0 code 0 f1"}},
        // 0x84: run again, but only after the stages it fed.
        QueueCase{"CallAgainRunsAfterTheLinkedStages",
                  "[S][S:o=2][S]",
                  {{{0, 0}, {0x84, 0x82}}},
                  CR_MOREDATA,
                  {"0.0 code 0 f1", "1.0 code 0 f0", "2.1 code 0 f1", "2.0 code 0 f1", "0.0 code 0 f1",
                   "1.0 code 0 f1", "2.1 code 0 f1", "2.0 code 0 f1"}},
        QueueCase{"MoreDataStopsTheChain", "[S][S]", {{{0, 0}, {0x08}}}, CR_MOREDATA, {"0.0 code 0 f1"}},
        // Passed on without ready: the next stage is told it is not the last piece.
        QueueCase{"PassOnWithoutReady",
                  "[S][S]",
                  {{{0, 0}, {0x88}}},
                  CR_READY,
                  {"0.0 code 0 f1", "1.0 code 0 f0"}},
        QueueCase{"CombinationStageTakesEveryOutput",
                  "[S:o=2][C]",
                  {},
                  CR_READY,
                  {"0.0 code 0 f1", "1.0 code 1 f1", "1.0 code 0 f1"}},
        QueueCase{"OnlyTheSelectedOutputPasses", "[P:o=2][S]", {}, CR_MOREDATA, {"0.0 code 0 f1", "1.0 code 0 f1"}}),
    [](const testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

struct ResultCase {
    int result;
    eCoderResult want;
};

class CoderStageResults : public testing::TestWithParam<ResultCase> {};

// The failing stage runs while two more items wait in the queue; none of them may survive.
TEST_P(CoderStageResults, OnlyAcceptedResultsGoOnAndAnEndEmptiesTheQueue)
{
    const ResultCase& c = GetParam();
    tStageScript script;
    // Stage 2 of step 1 is the last link of 0.0 and therefore runs first, which leaves the items
    // for 1.1 and 1.0 still queued when it returns the result under test.
    script.codeResults[{1, 2}] = {c.result};
    CScriptedCoder coder(script);
    ASSERT_TRUE(coder.Setup("[S:o=3][S]"));
    CVideoBuffer packet;
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), c.want) << std::hex << c.result;
    EXPECT_EQ(script.calls, (Calls{"0.0 code 0 f1", "1.2 code 0 f1"})) << std::hex << c.result;
    script.calls.clear();
    // A surviving item would show up here as a code call for 1.1 or 1.0. The end of frame still
    // visits all four stages in forward order, so a failed packet does not shut any of them out.
    EXPECT_EQ(coder.EndFrame(), CR_MOREDATA);
    EXPECT_EQ(script.calls, (Calls{"0.0 end 0 f1", "1.0 end 0 f1", "1.1 end 0 f1", "1.2 end 0 f1"}));
}

// Results count as whole values, not bit by bit: 0x20 alone is corruption and 0x40 alone is a
// drop, but with 0x02 added, as 0x22 and 0x42, both are errors. 0x06 and 0x8A each combine two of
// the bits 2, 4 and 8, and 0x80 has none of them.
INSTANTIATE_TEST_SUITE_P(Results, CoderStageResults,
                         testing::Values(ResultCase{0x00, CR_ERROR}, ResultCase{0x10, CR_ERROR},
                                         ResultCase{0x80, CR_ERROR}, ResultCase{0x22, CR_ERROR},
                                         ResultCase{0x06, CR_ERROR}, ResultCase{0x8A, CR_ERROR},
                                         ResultCase{0x42, CR_ERROR}, ResultCase{0x20, CR_CORRUPTION},
                                         ResultCase{0x40, CR_DROPPED}));

TEST(CoderQueue, EndFramePassesTheReadyBitOn)
{
    tStageScript script;
    // The first stage ends without the ready bit, so the second is ended with f0. The overall
    // result still comes from the second stage, which ends ready.
    script.endResults[{0, 0}] = {0x08};
    CScriptedCoder coder(script);
    ASSERT_TRUE(coder.Setup("[S][S]"));
    EXPECT_EQ(coder.EndFrame(), CR_READY);
    EXPECT_EQ(script.calls, (Calls{"0.0 end 0 f1", "1.0 end 0 f0"}));
    // Call-again on an end of frame passes the outputs on as code but ends the frame for the
    // stages after it only once the stage has finished.
    script.calls.clear();
    // The earlier 0x08 has been used up, so this entry sets the next end call only; the repeated
    // call of 0.0 falls back to the default and finishes the stage.
    script.endResults[{0, 0}] = {0x84};
    EXPECT_EQ(coder.EndFrame(), CR_READY);
    EXPECT_EQ(script.calls, (Calls{"0.0 end 0 f1", "1.0 code 0 f0", "0.0 end 0 f1", "1.0 end 0 f1"}));
}

TEST(CoderQueue, BadStageIndexOrNoPipelineIsAnError)
{
    tStageScript script;
    CScriptedCoder coder(script);
    CVideoBuffer packet;
    // Before Setup there are no stages to run: code is refused, an end of frame merely has nothing
    // to show, and there is no output buffer.
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_NONE), CR_ERROR);
    EXPECT_EQ(coder.EndFrame(), CR_MOREDATA);
    EXPECT_EQ(coder.GetOutput(), nullptr);
    ASSERT_TRUE(coder.Setup("[S][S]"));
    // The index picks a stage of the first step, which has just one here, so 1 is out of range
    // although the pipeline has a step 1.
    EXPECT_EQ(coder.Code(1, &packet, CODE_FLAG_NONE), CR_ERROR);
    EXPECT_EQ(coder.Code(-1, &packet, CODE_FLAG_NONE), CR_ERROR);
    EXPECT_TRUE(script.calls.empty());
    // The coder hands out the last step's own buffer, so the pointers must be identical.
    EXPECT_EQ(coder.GetOutput(), coder.GetPipeline().GetStep(1)->GetOutput(0));
}

TEST(CoderQueue, BandwidthChangesReachEveryStageOnTheNextRun)
{
    tStageScript script;
    CScriptedCoder coder(script);
    ASSERT_TRUE(coder.Setup("[S][S]"));
    coder.UpdateBandwidthStatus(CODER_BANDWIDTH_NONE);
    // An update only leaves work for the next run. Two updates before that run reach each stage as
    // a single bw call with the later status.
    coder.UpdateBandwidthStatus(CODER_BANDWIDTH_LOWER);
    EXPECT_TRUE(script.calls.empty());
    CVideoBuffer packet;
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), CR_READY);
    // Stage 0.0 hears of the change before it codes the packet, but the packet's output overtakes
    // the change on the way to 1.0, which therefore codes first.
    EXPECT_EQ(script.calls, (Calls{"0.0 bw 2 f0", "0.0 code 0 f1", "1.0 code 0 f1", "1.0 bw 2 f0"}));
}

TEST(CoderQueue, FrameFlagsOfTheInputsAreAndedIntoTheOutputs)
{
    tStageScript script;
    // Step 1's two stages are fed one at a time through the selected output, so the
    // combination stage sees one input of each frame.
    script.selections[{0, 0}] = {1, 0, 0};
    CScriptedCoder coder(script);
    ASSERT_TRUE(coder.Setup("[P:o=2][S][C]"));
    // Looks the output up afresh on each use. Setup must have succeeded before, as GetOutput gives
    // null without a pipeline.
    auto frameFlagOfLastOutput = [&] {
        return static_cast<CVideoBuffer*>(coder.GetOutput())->GetInfo().frameFlag;
    };
    CVideoBuffer packet;
    packet.GetInfo().frameFlag = true;
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE); // feeds the second stage of step 1 only
    packet.GetInfo().frameFlag = false;
    // This frame goes through stage 0 of step 1 with a false flag. The true flag left on the other
    // input cannot outweigh it: true and false give false.
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    EXPECT_FALSE(frameFlagOfLastOutput());
    packet.GetInfo().frameFlag = true;
    // The same stage now carries true, and so does the input fed by the first call, so the result
    // turns true again; an earlier false does not stick.
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    EXPECT_TRUE(frameFlagOfLastOutput());
}

TEST(CoderQueue, TheCoderAnswersForItsStages)
{
    // One stage that refuses combined packets or truncated frames is enough to make the coder
    // refuse them, whereas one adaptive stage is enough to make the coder adaptive.
    const struct {
        const char* method;
        bool combined, truncated, adaptive;
    } cases[] = {
        {"[S][S]", true, true, false},
        {"[S][S:nocombine]", false, true, false},
        {"[S:notruncate][S]", true, false, false},
        {"[S][S:adaptive]", true, true, true},
    };
    for (const auto& c : cases) {
        tStageScript script;
        CScriptedCoder coder(script);
        ASSERT_TRUE(coder.Setup(c.method)) << c.method;
        EXPECT_EQ(coder.SupportsCombinedPackets(), c.combined) << c.method;
        EXPECT_EQ(coder.SupportsTruncatedFrames(), c.truncated) << c.method;
        EXPECT_EQ(coder.SupportsAdaptiveBandwidth(), c.adaptive) << c.method;
    }
}

TEST(CoderReverseInstruction, StepsLastToFirstWithRunsOfEqualStages)
{
    // Bars separate the values of a step's parallel stages. Equal neighbours merge into a count
    // and a value, so [ZE:1], [ZE:1], [LZE] becomes {2,[ZE:1],1,[LZE]}, while [A], [B], [A] keeps
    // three runs. A step whose stages all agree is written once without braces, and stages with no
    // value add nothing.
    const struct {
        const char* method;
        const char* want;
    } cases[] = {
        {"[S:o=3,rev=X][S:rev=[ZE:1]|[ZE:1]|[LZE]]", "{2,[ZE:1],1,[LZE]}X"},
        {"[S:o=3,rev=X][S:rev=[A]|[B]|[A]]", "{1,[A],1,[B],1,[A]}X"},
        {"[S:o=2,rev=[A]][S:rev=[B]]", "[B][A]"},
        {"[S][S:rev=[B]][S]", "[B]"},
        {"[S][S]", ""},
    };
    for (const auto& c : cases) {
        tStageScript script;
        CScriptedCoder coder(script);
        ASSERT_TRUE(coder.Setup(c.method)) << c.method;
        EXPECT_EQ(coder.CreateReverseInstruction(), c.want) << c.method;
    }
}

class RecordingSink : public CCoderOutputSink {
public:
    void OnCoderOutput(CCoder*, CDataBuffer*, bool lastPiece) override { pieces.push_back(lastPiece); }
    std::vector<bool> pieces;
};

TEST(CoderEncoderSide, FrameNumberWrapsToOneAndTheKeyStateMovesOn)
{
    tStageScript script;
    CScriptedCoder coder(script);
    RecordingSink sink;
    coder.SetOutputSink(&sink);
    ASSERT_TRUE(coder.Setup("[S:out]"));
    // The largest 16-bit number, so the next finished frame must wrap; it goes to 1 and skips 0.
    coder.SetFrameNo(65535);
    coder.SetKeyState(1);
    CVideoBuffer packet;
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    coder.EndFrame();
    EXPECT_EQ(coder.GetFrameNo(), 1);
    EXPECT_EQ(coder.GetKeyState(), 2);
    coder.Code(0, &packet, CODE_FLAG_NONE); // not the last piece: the frame is not out yet
    coder.EndFrame();
    EXPECT_EQ(coder.GetFrameNo(), 1);
    EXPECT_EQ(coder.GetKeyState(), 2);
    coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    coder.EndFrame();
    EXPECT_EQ(coder.GetFrameNo(), 2);
    EXPECT_EQ(coder.GetKeyState(), 0);
    EXPECT_EQ(sink.pieces, (std::vector<bool>{true, false, true}));
    // The key state's bits travel with every item: 2 while shared, 4 while 2.
    Calls codeCalls;
    for (const std::string& call : script.calls)
        if (call.find(" code ") != std::string::npos)
            codeCalls.push_back(call);
    // The lowest bit is the last-piece flag: 3 is 2 + 1 for key state 1, 4 is key state 2 on an
    // unfinished frame, and 5 is 4 + 1 for the same state on the frame that completes.
    EXPECT_EQ(codeCalls, (Calls{"0.0 code 0 f3", "0.0 code 0 f4", "0.0 code 0 f5"}));

    // Without a sink nothing is sent, so the frame number stays.
    tStageScript quiet;
    CScriptedCoder decoder(quiet);
    ASSERT_TRUE(decoder.Setup("[S:out]"));
    decoder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
    decoder.EndFrame();
    // A new coder starts at frame number 1, which is why 1 here means that nothing was counted.
    EXPECT_EQ(decoder.GetFrameNo(), 1);
}

TEST(CoderEncoderSide, LossAtTheEndOfAPeriodLowersTheBandwidthAndNoLossRaisesIt)
{
    tStageScript script;
    CScriptedCoder coder(script);
    RecordingSink sink;
    kxtest::FakeClock clock(10000);
    coder.SetTimeProvider(&clock);
    coder.SetOutputSink(&sink);
    coder.SetAdaptiveBandwidthParameters(-1, -1, -1.0f);
    ASSERT_TRUE(coder.Setup("[S:out]"));
    CVideoBuffer packet;
    auto sendFrame = [&] {
        coder.Code(0, &packet, CODE_FLAG_LAST_PIECE);
        coder.EndFrame();
    };
    // Clears the whole call list, code and end calls included, so each check sees only what ran
    // since the previous one.
    auto bandwidthCalls = [&] {
        std::vector<std::string> seen;
        for (const std::string& call : script.calls)
            if (call.find(" bw ") != std::string::npos)
                seen.push_back(call);
        script.calls.clear();
        return seen;
    };
    sendFrame(); // the first period ends at once, with nothing lost
    sendFrame();
    EXPECT_EQ(bandwidthCalls(), (Calls{"0.0 bw 1 f0"}));
    // One lost in the eleven packets of the next period: at or above the 5 % threshold.
    coder.AddLostPackets(1);
    // The second frame above already belongs to this period. With these nine and the final one
    // that makes eleven packets, and one lost of eleven is about 9 %.
    for (int i = 0; i < 9; ++i) {
        clock.Advance(100);
        sendFrame();
    }
    EXPECT_TRUE(bandwidthCalls().empty());
    // The tenth step brings the clock to 11000, one second after the period began, and the lower
    // bandwidth reaches the stage within that same frame.
    clock.Advance(100);
    sendFrame();
    EXPECT_EQ(bandwidthCalls(), (Calls{"0.0 bw 2 f0"}));
}

} // namespace
