// The input base on its own, with a sink that records every call: change detection, the
// analogue sticks, the mouse table, the range scaling, pause and out-of-range players.
#include "engine/InputForm.h"
#include "engine/KXInputBase.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// One record shape for every sink call, so a whole sequence can be compared with a plain list. The
// numbers a, b and c change meaning with the call, and the defaulted comparison covers every
// field, including the ones a call leaves at zero.
struct tSinkCall {
    std::string what;
    int player = 0;
    int a = 0; // stick, contents or key
    int b = 0; // bits, pressed mask
    int c = 0; // released mask
    bool on = false;
    std::vector<int> values;
    bool operator==(const tSinkCall&) const = default;
};

// Lets GoogleTest print a readable call when a comparison fails.
std::ostream& operator<<(std::ostream& out, const tSinkCall& call)
{
    out << call.what << "(player " << call.player << ", " << call.a << ", " << call.b << ", " << call.c << ", "
        << call.on << ", {";
    for (int v : call.values)
        out << v << " ";
    return out << "})";
}

// Stands in for the receiver of the input and appends each call in the order it comes, so the
// tests can check what was sent, how often and in which order.
class RecordingSink : public CKXInputSink {
public:
    void SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed) override
    {
        calls.push_back({"joystick", player, stick, bits, 0, pressed, {}});
    }
    void SubmitAnalogueButtonInput(int player, eKXDigitalJoystick buttons, bool pressed) override
    {
        calls.push_back({"buttons", player, 0, buttons, 0, pressed, {}});
    }
    void SubmitAnalogueInputs(int player, eKXInputContents contents, eKXDigitalJoystick pressed,
                              eKXDigitalJoystick released, const int* values) override
    {
        // The values come without a length: there is one for each axis bit in contents, which
        // start at bit 8. 0x0300 has two bits set, so two values are copied, and reading further
        // would run past the sender's array.
        int axes = 0;
        for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis)
            axes += (contents >> (8 + axis)) & 1;
        calls.push_back({"analogue", player, contents, pressed, released, false, {values, values + axes}});
    }
    void SubmitPauseSignal(int player, bool pause) override { calls.push_back({"pause", player, 0, 0, 0, pause, {}}); }
    void SubmitCoinInput(int player, bool pressed) override { calls.push_back({"coin", player, 0, 0, 0, pressed, {}}); }
    void SubmitStartInput(int player, bool pressed) override
    {
        calls.push_back({"start", player, 0, 0, 0, pressed, {}});
    }
    void SubmitKeyboardInput(int player, eKXKeyCode key, bool pressed) override
    {
        calls.push_back({"key", player, key, 0, 0, pressed, {}});
    }
    void SubmitPlayerDisconnected(int player) override { calls.push_back({"gone", player, 0, 0, 0, false, {}}); }
    // Differs from the 0 that a base without a sink reports. It does not limit the base, which
    // also takes player 3.
    int GetMaxPlayers() const override { return 3; }
    void CheckResubmitInputs(uint32_t now) override { calls.push_back({"resubmit", 0, static_cast<int>(now), 0, 0, false, {}}); }

    std::vector<tSinkCall> calls;
};

// Fills in the dispatch methods with nothing, so the tests can create the base and call its Submit
// methods directly.
class TestInputBase : public CKXInputBase {
public:
    using CKXInputBase::CKXInputBase;
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
};

// Sets the three fields that steer the mouse handling and leaves the rest at their defaults.
tKXPacketInputSetup SetupOf(uint16_t style, uint16_t controlTypes, uint16_t flags = 0)
{
    tKXPacketInputSetup setup;
    setup.controlStyle = style;
    setup.controlTypes = controlTypes;
    setup.flags = flags;
    return setup;
}

// Casts raw bits, since the tests combine directions and buttons freely.
const auto J = [](unsigned bits) { return static_cast<eKXDigitalJoystick>(bits); };

// The base compares each submission with what it recorded for that player and passes on only
// differences. Of the ten calls here, four change nothing and six reach the sink.
TEST(InputBase, ForwardsOnlyChangesOfCoinStartAndSticks)
{
    RecordingSink sink;
    TestInputBase input(&sink);
    input.SubmitCoinInput(1, true);
    input.SubmitCoinInput(1, true);
    input.SubmitCoinInput(1, false);
    input.SubmitStartInput(0, false); // released already
    input.SubmitStartInput(0, true);
    input.SubmitJoystickInput(2, 1, J(0x0011), true);
    input.SubmitJoystickInput(2, 1, J(0x0001), true);  // held already
    input.SubmitJoystickInput(2, 1, J(0x0100), false); // was not pressed
    // Direction bits are tracked one by one: 0x0011 was pressed, and releasing 0x0010 sends just
    // that bit while 0x0001 stays held.
    input.SubmitJoystickInput(2, 1, J(0x0010), false);
    input.SubmitJoystickInput(2, 2, J(0x0004), true); // stick 2 is recorded too
    const std::vector<tSinkCall> expected = {
        {"coin", 1, 0, 0, 0, true, {}},          {"coin", 1, 0, 0, 0, false, {}},
        {"start", 0, 0, 0, 0, true, {}},         {"joystick", 2, 1, 0x11, 0, true, {}},
        {"joystick", 2, 1, 0x10, 0, false, {}}, {"joystick", 2, 2, 0x04, 0, true, {}},
    };
    EXPECT_EQ(sink.calls, expected);
}

TEST(InputBase, WithoutASinkStateIsStillRecorded)
{
    RecordingSink sink;
    // Starts with no sink, so the first two presses can only end up in the records.
    TestInputBase input(nullptr);
    input.SubmitCoinInput(0, true);
    input.SubmitJoystickInput(0, 0, J(0x0008), true);
    EXPECT_EQ(input.GetMaxPlayers(), 0);
    EXPECT_FALSE(input.SubmitPlayerDisconnected(0));
    input.SetInputSink(&sink);
    EXPECT_EQ(input.GetMaxPlayers(), 3);
    // The same presses again after attaching: they count as held already, so nothing is sent.
    // Attaching a sink does not replay the recorded state either.
    input.SubmitCoinInput(0, true);
    input.SubmitJoystickInput(0, 0, J(0x0008), true);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(input.SubmitPlayerDisconnected(2));
    input.CheckSinkRetransmit(77);
    const std::vector<tSinkCall> expected = {{"gone", 2, 0, 0, 0, false, {}}, {"resubmit", 0, 77, 0, 0, false, {}}};
    EXPECT_EQ(sink.calls, expected);
}

TEST(InputBase, OutOfRangePlayersAndSticksAreRefusedWithoutASinkCall)
{
    RecordingSink sink;
    TestInputBase input(&sink);
    const bool relative[3] = {true, true, true};
    const int moves[3] = {5, 5, 5};
    // Style 6 with every control type enabled would let these mouse moves through, so only the
    // player number can be what stops them.
    input.OnInputSetup(SetupOf(6, 0xFFFF));
    // Valid players are 0 to 3; the list has values directly outside both ends and some further
    // away.
    for (int player : {-2, -1, 4, 1000}) {
        input.SubmitCoinInput(player, true);
        input.SubmitStartInput(player, true);
        input.SubmitJoystickInput(player, 0, J(1), true);
        input.SubmitMouseInput(player, J(1), J(0), moves, relative);
        // No pause was set, so even -1, which the pause calls take as all players, reads false
        // here.
        EXPECT_FALSE(input.GetPauseState(player)) << player;
    }
    // Digital sticks run from 0 to 2. The analogue call is more lenient and maps any other number
    // to the last pair of axes.
    input.SubmitJoystickInput(0, 3, J(1), true);
    input.SubmitJoystickInput(0, -1, J(1), true);
    EXPECT_TRUE(sink.calls.empty());
}

TEST(InputBase, AnalogueSticksAreClampedAndTakeTheirAxes)
{
    struct Case {
        const char* name;
        int stick;
        long x, y;
        int contents;
        std::vector<int> values;
    };
    // Stick n owns bits 8 + 2n and 9 + 2n: stick 1 gives bits 10 and 11, that is 0x0C00. Positions
    // are limited to -32768..32767, so 40000 arrives as 32767.
    const Case cases[] = {
        {"stick 0: axes 0 and 1", 0, 100, -100, 0x0300, {100, -100}},
        {"stick 1: axes 2 and 3", 1, 40000, -40000, 0x0C00, {32767, -32768}},
        {"stick 2: axes 4 and 5", 2, 32767, -32768, 0x3000, {32767, -32768}},
        {"any other stick: axes 4 and 5", 9, 1L << 40, 0, 0x3000, {32767, 0}},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        TestInputBase input(&sink);
        input.SubmitAnalogueJoystickInput(3, c.stick, c.x, c.y);
        ASSERT_EQ(sink.calls.size(), 1u) << c.name;
        // Pressed and released stay zero and bit 7 is clear, so a stick move says nothing about
        // buttons.
        EXPECT_EQ(sink.calls[0], (tSinkCall{"analogue", 3, c.contents, 0, 0, false, c.values})) << c.name;
    }
    TestInputBase detached(nullptr);
    detached.SubmitAnalogueJoystickInput(0, 0, 1, 1); // nothing to call, nothing recorded
}

TEST(InputBase, MouseRequirementsFollowTheStyleTableAndTheControlTypes)
{
    struct Case {
        const char* name;
        uint16_t style, controlTypes;
        bool drives[3], relative[3];
    };
    // Each axis has two bits in the control types, from bit 4 up: 0x30, 0xC0 and 0x300 for axes 0,
    // 1 and 2. A slot drives its axis only if the style's row uses it and its bits are set, as
    // style 3 shows with slot 2 unused. The relative flags come from the row alone and stay as
    // they are when nothing is enabled.
    const Case cases[] = {
        {"no row for style 7", 7, 0xFFFF, {false, false, false}, {false, false, false}},
        {"style 3, every type", 3, 0xFFFF, {true, true, false}, {false, false, true}},
        {"style 4, axis 0 only", 4, 0x30, {true, false, false}, {true, true, true}},
        {"style 6, axes 1 and 2", 6, 0xC0 | 0x300, {false, true, true}, {true, true, true}},
        {"style 5", 5, 0xFFFF, {true, false, false}, {true, false, true}},
        {"style 11, nothing enabled", 11, 0x0F, {false, false, false}, {true, true, true}},
    };
    for (const Case& c : cases) {
        TestInputBase input(nullptr);
        input.OnInputSetup(SetupOf(c.style, c.controlTypes));
        bool drives[3];
        bool relative[3];
        int axes[3];
        input.GetMouseRequirements(drives, relative, axes);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(drives[i], c.drives[i]) << c.name << " slot " << i;
            EXPECT_EQ(relative[i], c.relative[i]) << c.name << " slot " << i;
            EXPECT_EQ(axes[i], i) << c.name;
        }
    }
    TestInputBase input(nullptr);
    // A style without a row gives a null pointer, so callers have to check before reading it.
    EXPECT_EQ(input.GetMouseRequirementsEnt(7), nullptr);
    ASSERT_NE(input.GetMouseRequirementsEnt(10), nullptr);
    EXPECT_EQ(input.GetMouseRequirementsEnt(10)->controlStyle, 10u);
}

// One mouse event after another on one input base; each row says what reaches the sink.
struct MouseStep {
    const char* name;
    unsigned pressed, released;
    int values[3];
    // How the mouse reports each value, which is separate from what the game's style wants. The
    // base converts when the two differ.
    bool valueIsRelative[3];
    // When false, the step must not reach the sink at all and the expected call below is ignored.
    bool sent;
    tSinkCall call;
};

void RunMouse(const tKXPacketInputSetup& setup, const std::vector<MouseStep>& steps)
{
    RecordingSink sink;
    // One input base serves all steps, so each row builds on the positions and buttons left by the
    // rows before it. Reordering or removing a row changes what the later ones should send.
    TestInputBase input(&sink);
    input.OnInputSetup(setup);
    for (const MouseStep& step : steps) {
        // Empties only the recorded calls; the base keeps its state.
        sink.calls.clear();
        input.SubmitMouseInput(1, J(step.pressed), J(step.released), step.values, step.valueIsRelative);
        if (!step.sent) {
            // The message is built only on failure, when the list has an entry to show.
            EXPECT_TRUE(sink.calls.empty()) << step.name << ": " << sink.calls[0];
            continue;
        }
        ASSERT_EQ(sink.calls.size(), 1u) << step.name;
        EXPECT_EQ(sink.calls[0], step.call) << step.name;
    }
}

// A relative value is sent when it differs from the last one recorded for its axis. After {5, -3},
// the move {5, 4} changes only y, so contents is 0x0200 with the single value 4. An absolute
// position becomes 0, which differs from 5 and 4 and sends both axes. Bit 7 marks a button change,
// so a release with an x move is 0x0080 + 0x0100 = 0x0180. The third value is ignored because slot
// 2 is not driven.
TEST(InputBase, MouseOnARelativeGame)
{
    // Style 4: slots 0 and 1 driven (axes 0, 1), all relative; control types enable all.
    RunMouse(SetupOf(4, 0xFFFF), {
        {"a move sends both axes", 0, 0, {5, -3, 9}, {true, true, true}, true,
         {"analogue", 1, 0x0300, 0, 0, false, {5, -3}}},
        {"the same deltas again: no axis changed", 0, 0, {5, -3, 9}, {true, true, true}, false, {}},
        {"only y moves: it comes first", 0, 0, {5, 4, 0}, {true, true, true}, true,
         {"analogue", 1, 0x0200, 0, 0, false, {4}}},
        {"absolute positions count as no movement", 0, 0, {500, 400, 0}, {false, false, false}, true,
         {"analogue", 1, 0x0300, 0, 0, false, {0, 0}}},
        {"a button press without movement", 1, 0, {0, 0, 0}, {true, true, true}, true,
         {"analogue", 1, 0x0080, 1, 0, false, {}}},
        {"the same button again: nothing", 1, 0, {0, 0, 0}, {true, true, true}, false, {}},
        {"release with movement", 0, 1, {2, 0, 0}, {true, true, true}, true,
         {"analogue", 1, 0x0180, 0, 1, false, {2}}},
    });
}

// Here the record holds a position: 100 + 10 = 110 and 200 - 20 = 180. In the last row x is at
// 32767 already, so adding 5000 is cut back to the same value and left out, while y jumps from
// -32768 to 0 and is sent alone.
TEST(InputBase, MouseOnAnAbsoluteGame)
{
    // Style 3: slots 0 and 1 absolute; relative values add to the recorded position.
    RunMouse(SetupOf(3, 0xFFFF), {
        {"absolute position", 0, 0, {100, 200, 0}, {false, false, false}, true,
         {"analogue", 1, 0x0300, 0, 0, false, {100, 200}}},
        {"relative moves add to it", 0, 0, {10, -20, 0}, {true, true, false}, true,
         {"analogue", 1, 0x0300, 0, 0, false, {110, 180}}},
        {"clamped to 16 bits", 0, 0, {100000, -100000, 0}, {false, false, false}, true,
         {"analogue", 1, 0x0300, 0, 0, false, {32767, -32768}}},
        {"pinned at the edge: unchanged", 0, 0, {5000, 0, 0}, {true, false, false}, true,
         {"analogue", 1, 0x0200, 0, 0, false, {0}}},
    });
}

// The dropped move is still recorded: after {5, 5}, the step {6, 5} with a press sends only x,
// because y already counts as 5. Contents is then 0x0180, the button bit and axis 0.
TEST(InputBase, MouseMovesThatNeedAButtonChange)
{
    // Flags bit 0: movement is taken only together with a button change.
    RunMouse(SetupOf(4, 0xFFFF, 1), {
        {"movement alone is dropped", 0, 0, {5, 5, 0}, {true, true, true}, false, {}},
        {"movement and a press go together", 2, 0, {6, 5, 0}, {true, true, true}, true,
         {"analogue", 1, 0x0180, 2, 0, false, {6}}},
    });
    // Without a row for the style even the button press is not sent.
    RunMouse(SetupOf(7, 0xFFFF), {{"style without a row", 1, 0, {5, 5, 5}, {true, true, true}, false, {}}});
    // Style 4 would drive axes 0 and 1, but 0x30 enables only axis 0, so one value is sent.
    RunMouse(SetupOf(4, 0x30), {{"axis 1 not enabled", 0, 0, {5, 5, 5}, {true, true, true}, true,
                               {"analogue", 1, 0x0100, 0, 0, false, {5}}}});
}

TEST(InputBase, PauseSetsEveryPlayerAndTellsTheSinkPlayerZeroForAll)
{
    RecordingSink sink;
    TestInputBase input(&sink);
    // Player -1 stands for everyone; the sink gets a single call, with player 0 in its place.
    input.SubmitPauseSignal(-1, true);
    for (int player = 0; player < 4; ++player)
        EXPECT_TRUE(input.GetPauseState(player)) << player;
    EXPECT_TRUE(input.GetPauseState(-1));
    // Clearing the records keeps the pause flag.
    input.ResetInputData();
    EXPECT_TRUE(input.GetPauseState(2));
    // Naming one player still changes all of them: player 0 is released as well, while the sink is
    // told the number given, 2.
    input.SubmitPauseSignal(2, false);
    EXPECT_FALSE(input.GetPauseState(0));
    const std::vector<tSinkCall> expected = {{"pause", 0, 0, 0, 0, true, {}}, {"pause", 2, 0, 0, 0, false, {}}};
    EXPECT_EQ(sink.calls, expected);
}

TEST(InputBase, ResetClearsTheRecordsSoTheNextPressIsSentAgain)
{
    RecordingSink sink;
    TestInputBase input(&sink);
    input.SubmitCoinInput(0, true);
    // Without this the second press would be dropped as held already. Clearing sends nothing
    // itself, so exactly two calls are expected.
    input.ResetInputData();
    input.SubmitCoinInput(0, true);
    EXPECT_EQ(sink.calls.size(), 2u);
}

TEST(InputBase, KeysSetupFocusAndThreadIdentity)
{
    RecordingSink sink;
    TestInputBase input(&sink);
    // Keys go straight on to the sink and the result reports success.
    EXPECT_TRUE(input.SubmitKey(1, KX_KEY_ESC, true));
    tKXPacketInputSetup setup;
    setup.cursorType = 7;
    EXPECT_TRUE(input.OnInputSetup(setup));
    EXPECT_EQ(input.GetCursorType(), 7);
    EXPECT_FALSE(input.CanSupportFocus());
    EXPECT_FALSE(input.HasFocus());
    // The state is stored even though this base says it cannot support focus.
    input.SetFocusState(true);
    EXPECT_TRUE(input.HasFocus());
    // The key is the only call, so neither the setup nor the focus change is passed on to the
    // sink.
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], (tSinkCall{"key", 1, KX_KEY_ESC, 0, 0, true, {}}));

    // Marks the calling thread, here the one that runs the tests.
    CKXInputBase::MarkAsInputThread();
    EXPECT_TRUE(CKXInputBase::IsThisInputThread());
    bool elsewhere = true;
    // Starts as true, so the new thread has to write false for the test to pass. The join comes
    // before the read, which makes that write visible.
    std::thread([&] { elsewhere = CKXInputBase::IsThisInputThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(InputBase, RangeScaling)
{
    struct Case {
        int value, min, max, scaled;
    };
    // The range is stretched to -32768..32767: 128 of 255 is 128 * 257 - 32768 = 128. Values
    // outside the range are limited to it first. With min equal to max there is nothing to scale
    // by, so the value is only limited to 16 bits: 12 stays 12. The last row has a range wider
    // than an int can hold, so its width must be worked out in a larger type.
    const Case cases[] = {
        {0, 0, 255, -32768}, {255, 0, 255, 32767}, {128, 0, 255, 128}, {-10, 0, 255, -32768},
        {99999, 5, 5, 32767}, {-99999, 5, 5, -32768}, {12, 5, 5, 12},   {INT32_MAX, INT32_MIN, 0, 32767},
    };
    for (const Case& c : cases) {
        // A copy, because the scaling also writes its result back through the argument.
        int value = c.value;
        EXPECT_EQ(CKXInputBase::ScaleAbsoluteRange(value, c.min, c.max), c.scaled) << c.value << " over " << c.min
                                                                                   << ".." << c.max;
        EXPECT_EQ(value, c.scaled);
    }
    int value = 5;
    // Halfway through 0..10 lands halfway through 100..200.
    EXPECT_FLOAT_EQ(CKXInputBase::ScaleRange(value, 0, 10, 100, 200), 150.0f);
    EXPECT_EQ(value, 150);
    // An empty source range returns 0 and leaves the argument alone, unlike ScaleAbsoluteRange,
    // which still limits it.
    EXPECT_FLOAT_EQ(CKXInputBase::ScaleRange(value, 3, 3, 0, 1), 0.0f);
    EXPECT_EQ(value, 150);

    TestInputBase input(nullptr);
    // A direction counts only beyond 2000 either way, so exactly 2000 is still centred. Negative y
    // means up.
    EXPECT_EQ(input.DigitalStateFromAnalogueRange(2001, -2001), KX_JOY_RIGHT | KX_JOY_UP);
    EXPECT_EQ(input.DigitalStateFromAnalogueRange(-2001, 2001), KX_JOY_LEFT | KX_JOY_DOWN);
    EXPECT_EQ(input.DigitalStateFromAnalogueRange(2000, -2000), 0);
}

TEST(InputForm, Names)
{
    EXPECT_EQ(toString(INPUT_FORM_MOUSE), "INPUT_FORM_MOUSE");
    EXPECT_EQ(toString(NUM_INPUT_FORMS), "NUM_INPUT_FORMS");
    // Values past both ends of the enum must get the fallback name.
    EXPECT_EQ(toString(static_cast<INPUT_FORM>(9)), "INPUT_FORM_UNKNOWN");
    EXPECT_EQ(toString(static_cast<INPUT_FORM>(-1)), "INPUT_FORM_UNKNOWN");
}

TEST(InputData, ClearingKeepsThePauseFlag)
{
    // Sets the highest stick and axis the tests use, so a clear that stopped early would show.
    tInputData data;
    data.joystick[2] = 7;
    data.analogue[5] = -3;
    data.coin = 1;
    data.paused = 1;
    ClearInputData(data);
    EXPECT_EQ(data.joystick[2], 0);
    EXPECT_EQ(data.analogue[5], 0);
    EXPECT_EQ(data.coin, 0);
    EXPECT_EQ(data.paused, 1);
}

} // namespace
