// The method-string grammar and the decoder's stage table, each error with its own line.
#include "coder/Decoder.h"
#include "coder/MethodString.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result is the index just past the closing bracket, so it is also the length of the group. In
// "[A:x(y]z]" the open parenthesis is ignored and the first ']' ends the group at 7, while the
// nested pair in "[A:x[y]z]" moves the end to 9. Text that doesn't begin with an opening bracket,
// and a group that never closes, both give npos.
TEST(FindGroupEnd, CountsOnlyBracketsOfTheGroupsOwnKind)
{
    const struct {
        const char* text;
        size_t want;
    } cases[] = {
        {"[A:x[y]z]", 9},     {"[A:x(y]z]", 7},    {"[A:[320,240,1,3]][HD]", 17},
        {"(a[b)c]", 5},       {"<<>>", 4},         {"{x}", 3},
        {"[", std::string_view::npos}, {"[[]", std::string_view::npos}, {"x[]", std::string_view::npos},
        {"", std::string_view::npos},  {")", std::string_view::npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindGroupEnd(c.text), c.want) << c.text;
}

// A refused string expects 0 steps, even if its first groups were good: a failed setup leaves no
// partial pipeline.
struct SetupCase {
    const char* name;
    std::string method;
    bool ok;
    int steps;
    const char* logged; // a line the setup must log, or null
};

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderSetup : public testing::TestWithParam<SetupCase> {};

TEST_P(DecoderSetup, AcceptsOrRefusesWithItsLine)
{
    const SetupCase& c = GetParam();
    // Created before the setup runs, as the lines it looks for are logged during that call.
    kxtest::LogCapture log;
    CDecoder coder;
    EXPECT_EQ(coder.Setup(c.method.c_str()), c.ok);
    EXPECT_EQ(coder.GetPipeline().GetNumSteps(), c.steps);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << testing::PrintToString(log.Lines());
    }
    // A refused setup must leave no output buffer for a caller to pick up.
    if (!c.ok) {
        EXPECT_EQ(coder.GetOutput(), nullptr);
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. The lengths are exact: "[I:[320,240,1,3]]" has 17 characters, so 239 more make 256,
// one too many. In the longest string that fits, 21 characters, 232 zeros and the final "3]" make
// 255.
INSTANTIATE_TEST_SUITE_P(
    Grammar, DecoderSetup,
    testing::Values(
        SetupCase{"Empty", "", false, 0, nullptr},
        SetupCase{"NoOpeningBrace", "I:1", false, 0, "CCoder::Setup : Method string has no opening brace"},
        SetupCase{"OtherBracketAtTopLevel", "(I:[320,240,1])", false, 0,
                  "CCoder::Setup : Method string has no opening brace"},
        SetupCase{"TextAfterTheLastGroup", "[I:[320,240,1]]x", false, 0,
                  "CCoder::Setup : Method string has no opening brace"},
        SetupCase{"BlankBetweenGroups", "[I:[320,240,1]] [FD:2]", false, 0,
                  "CCoder::Setup : Method string has no opening brace"},
        SetupCase{"NoMethod", "[:x]", false, 0, "CCoder::Setup : Have not found a method in the string"},
        SetupCase{"EmptyGroup", "[]", false, 0, "CCoder::Setup : Have not found a method in the string"},
        SetupCase{"MissingColon", "[ZD;1]", false, 0, "CCoder::Setup : missing ':' after method"},
        SetupCase{"Unclosed", "[ZD:1", false, 0, "CCoder::Setup : Could not parse delimted string"},
        SetupCase{"UnclosedInner", "[I:[320,240,1]", false, 0, "CCoder::Setup : Could not parse delimted string"},
        SetupCase{"UnknownStage", "[XYZ:1]", false, 0, "CCoder::Setup : could not find coding stage 'XYZ"},
        SetupCase{"NamesAreCaseSensitive", "[i:[320,240,1]]", false, 0, "CCoder::Setup : could not find coding stage 'i"},
        SetupCase{"LaterStepFailsAndTakesAllWithIt", "[I:[320,240,1,3]][NOPE]", false, 0,
                  "CCoder::Setup : could not find coding stage 'NOPE"},
        // The table names it but no factory makes it.
        SetupCase{"TableOnlyStage", "[I:[320,240,1,3]][T]", false, 0,
                  "Cannot create decoder 600. This game will not start."},
        // The factory makes the audio stage only for an audio coder.
        SetupCase{"AudioStageInAVideoCoder", "[I:[320,240,1,3]][ACD:256,180]", false, 0, "Could not create stage"},
        SetupCase{"StepSetupFailed", "[I:[320,240,1,3]][TXD:9]", false, 0, "CCoder::Setup : Step setup failed"},
        SetupCase{"TooLong", "[I:[320,240,1,3]]" + std::string(239, 'x'), false, 0,
                  "CCoder::Setup : Method string longer than 255 characters"},
        SetupCase{"InputStage", "[I:[320,240,1,3]]", true, 1, "Decoder::CreateStage : 2 100 '[320,240,1,3]' 10"},
        SetupCase{"ThreeSteps", "[I:[320,240,1,3]][TXD:3][MFD:3]", true, 3, nullptr},
        // 255 characters exactly still fit.
        SetupCase{"LongestThatFits", "[I:[320,240,1,3]][FD:" + std::string(232, '0') + "3]", true, 2, nullptr}),
    [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST(DecoderSetup, TooLongIsRefusedAtOneCharacterPast)
{
    // One decoder is used throughout, so the refusal has to clear the pipeline and method string
    // left by the successful setup before it.
    CDecoder coder;
    const std::string fits = "[I:[320,240,1,3]][FD:" + std::string(232, '0') + "3]";
    ASSERT_EQ(fits.size(), 255u);
    EXPECT_TRUE(coder.Setup(fits.c_str()));
    EXPECT_EQ(std::string(coder.GetMethodString()), fits);
    const std::string tooLong = "[I:[320,240,1,3]][FD:" + std::string(233, '0') + "3]";
    EXPECT_FALSE(coder.Setup(tooLong.c_str()));
    EXPECT_EQ(coder.GetPipeline().GetNumSteps(), 0);
    // Empty but not null: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(coder.GetMethodString(), "");
    EXPECT_FALSE(coder.Setup(nullptr));
}

TEST(DecoderSetup, ResetupBuildsTheSamePipelineAgain)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][MFD:3]"));
    // Only checked for null and not compared after the second setup, so the test leaves open
    // whether the buffer keeps its address.
    CDataBuffer* before = coder.GetOutput();
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(coder.Resetup());
    EXPECT_EQ(coder.GetPipeline().GetNumSteps(), 2);
    EXPECT_STREQ(coder.GetMethodString(), "[I:[320,240,1,3]][MFD:3]");
}

// The order is part of what is checked and doesn't follow the class numbers: 150 comes after 300.
// A new stage needs a row here and a new count in three places: the size check, the loop and the
// index past the end.
TEST(DecoderStageTable, ElevenRowsInTheirOrder)
{
    CDecoder coder;
    ASSERT_EQ(coder.getNumCoderStages(), 11u);
    const struct {
        int stageClass;
        const char* name;
        uint64_t flags;
    } want[] = {{100, "I", 0x10}, {205, "ZD", 0x18},  {225, "LZD", 0x18}, {226, "ZSD", 0x18},
                {230, "TXD", 0},  {231, "MFD", 0},    {210, "DRD", 0},    {220, "HD", 0},
                {300, "ACD", 0x10}, {150, "FD", 0}, {600, "T", 0x10}};
    for (unsigned i = 0; i < 11; ++i) {
        const tCoderStageInfo* row = coder.getCoderStage(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->stageClass, want[i].stageClass) << i;
        EXPECT_STREQ(row->name, want[i].name) << i;
        EXPECT_EQ(row->flags, want[i].flags) << i;
    }
    // The first index past the table gives null rather than a row.
    EXPECT_EQ(coder.getCoderStage(11), nullptr);
}

TEST(DecoderStageTable, FactoryRefusesUnknownClassesAndKeepsTheTableFlags)
{
    kxtest::LogCapture log;
    CDecoder coder;
    // Class 999 has no table row, yet it gets the same message as class 600, which has a row but
    // no factory.
    EXPECT_EQ(coder.CreateStage(CODER_CLASS_VIDEO, 999, "", 0), nullptr);
    EXPECT_TRUE(log.Contains("Cannot create decoder 999. This game will not start."));
    // The caller owns the stage that the factory returns, hence the unique_ptr.
    std::unique_ptr<CCoderStage> stage(coder.CreateStage(CODER_CLASS_VIDEO, 150, "3", 0x18));
    ASSERT_NE(stage, nullptr);
    // The table's own row for 150 has flags 0, so 0x18 can only have come from the argument: the
    // stage keeps what it was given.
    EXPECT_EQ(stage->GetTableFlags(), 0x18u);
    // The class is logged in decimal and the flags in hexadecimal, so 0x18 appears as 18.
    EXPECT_TRUE(log.Contains("Decoder::CreateStage : 2 150 '3' 18"));
}

} // namespace
