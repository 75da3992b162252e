/*
 * Drives PlatformController without hardware: a test edits the maps of FakeSource, moves a fake
 * clock, calls ScanControllers and reads from RecordingListener what was announced. Input is
 * picked up at each scan, but a device without input is only looked for once 1000 ms have passed
 * since the last check, so the clock decides whether it is seen. Take empties the record, so an
 * expectation covers just the calls since the previous Take. The last two tests need no registry
 * and check the static conversions of axis and trigger values.
 */
#include "connection/PlatformController.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// A source whose devices the test sets by hand.
class FakeSource : public ControllerSource {
public:
    // Merges this source's pad into a state that may already hold another source's input. The
    // packet number rises only if the pad differs from the state handed in, while the form is
    // returned either way, so a pad at rest still counts as giving input. Without a pad the state
    // is left untouched.
    InputFormSet CombineState(GamepadIndex index, VLINPUT_STATE& state) const override
    {
        const auto pad = pads.find(index);
        if (pad == pads.end())
            return {};
        if (pad->second != state.gamepad) {
            ++state.packetNumber;
            CombineGamepads(state.gamepad, pad->second);
        }
        return {form};
    }
    void ProcessEvents() override { ++eventPasses; }
    // A device that gives input is connected; one may also be connected without any.
    bool IsConnected(GamepadIndex index) const override { return connected.count(index) || pads.count(index); }
    void LogControllers(KXLogLevel level) const override { loggedAt.push_back(level); }
    void AddTypeIsRemote(const std::string& name) override { remoteNames.push_back(name); }

    std::map<GamepadIndex, VLINPUT_GAMEPAD> pads;
    std::map<GamepadIndex, bool> connected;
    INPUT_FORM form = INPUT_FORM_GAMEPAD;
    int eventPasses = 0;
    // Mutable because LogControllers is const yet has to record its level.
    mutable std::vector<KXLogLevel> loggedAt;
    std::vector<std::string> remoteNames;
};

// Writes every call down as one short text.
class RecordingListener : public PlatformControllerListener {
public:
    void OnControllerConnected(GamepadIndex i) override { add("connected " + n(i)); }
    void OnControllerMissing(GamepadIndex i) override { add("missing " + n(i)); }
    void OnControllerDisconnected(GamepadIndex i) override { add("disconnected " + n(i)); }
    void OnControllerButtonPressed(GamepadIndex i, uint32_t b) override { add("pressed " + n(i) + " " + hex(b)); }
    void OnControllerButtonReleased(GamepadIndex i, uint32_t b) override { add("released " + n(i) + " " + hex(b)); }
    void OnControllerLeftStick(GamepadIndex i, int16_t x, int16_t y) override
    {
        add("left stick " + n(i) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnControllerRightStick(GamepadIndex i, int16_t x, int16_t y) override
    {
        add("right stick " + n(i) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnControllerLeftTrigger(GamepadIndex i, uint8_t v) override { add("left trigger " + n(i) + " " + std::to_string(v)); }
    void OnControllerRightTrigger(GamepadIndex i, uint8_t v) override
    {
        add("right trigger " + n(i) + " " + std::to_string(v));
    }

    // The calls since the last Take.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

private:
    static std::string n(GamepadIndex i) { return std::to_string(i.get()); }
    static std::string hex(uint32_t b)
    {
        // "0x", up to eight digits and the terminating zero take 11 characters, so a 32-bit mask
        // fits.
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", b);
        return text;
    }
    void add(std::string call) { calls.push_back(std::move(call)); }
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

VLINPUT_GAMEPAD Buttons(uint32_t buttons)
{
    VLINPUT_GAMEPAD pad;
    pad.buttons = buttons;
    return pad;
}

class ControllerRegistry : public ::testing::Test {
protected:
    ControllerRegistry()
    {
        registry.AddSource(&source);
        registry.SetTimeProvider(&clock);
        registry.SetListener(&listener);
    }

    const GamepadIndex kPad0{0};
    kxtest::FakeClock clock{100000};
    FakeSource source;
    RecordingListener listener;
    // Declared last and therefore destroyed first, while the source, clock and listener whose
    // addresses it was given still exist.
    PlatformController registry;
};

// The checks run at 100000 and 101000 ms. The device plugged in right after the first is passed
// over at 100000 and 100999, and is found once the full 1000 ms are up. Having no pad it gives no
// input, so its state is all zero.
TEST_F(ControllerRegistry, ConnectedWithoutInputJoinsAtTheNextCheckWithAZeroState)
{
    registry.ScanControllers(); // the first check runs: 100000 ms is past the initial 0
    source.connected[GamepadIndex(2)] = true;
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{}) << "within the interval nothing checks";

    clock.Advance(999);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{}) << "999 ms after the last check";
    clock.Advance(1);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"connected 2"});
    EXPECT_EQ(registry.GetGamepadState(GamepadIndex(2)), VLINPUT_STATE{});
    EXPECT_TRUE(registry.IsIndexConnected(GamepadIndex(2)));
}

// The clock stands still here, so what follows the first scan comes from input and not from a
// connection check. A pad with no buttons stays in the map, which makes it a release and not a
// loss of input. The packet number is 1 after the press, 2 after the release, still 2 after the
// unchanged scan and 4 after another press and release.
TEST_F(ControllerRegistry, PressAndReleaseCountChangesFromTheConnection)
{
    source.pads[kPad0] = Buttons(VLINPUT_BUTTON_A);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"connected 0", "pressed 0 0x1000"}));
    EXPECT_EQ(registry.GetGamepadState(kPad0).packetNumber, 1u) << "connecting zeroes the state first";
    EXPECT_EQ(registry.GetGamepadState(kPad0).gamepad, Buttons(VLINPUT_BUTTON_A));

    source.pads[kPad0] = Buttons(0);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"released 0 0x1000"});
    EXPECT_EQ(registry.GetGamepadState(kPad0).packetNumber, 2u);

    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{}) << "an unchanged pad announces nothing";
    EXPECT_EQ(registry.GetGamepadState(kPad0).packetNumber, 2u);

    source.pads[kPad0] = Buttons(VLINPUT_BUTTON_A);
    registry.ScanControllers();
    source.pads[kPad0] = Buttons(0);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"pressed 0 0x1000", "released 0 0x1000"}));
    EXPECT_EQ(registry.GetGamepadState(kPad0).packetNumber, 4u) << "an index already connected rises by two";
}

TEST_F(ControllerRegistry, CombinedChangeIsAnnouncedSticksTriggersThenButtonsAscending)
{
    source.connected[kPad0] = true;
    registry.ScanControllers();
    listener.Take();

    VLINPUT_GAMEPAD pad;
    // The highest bit is named first here, yet buttons are announced from the lowest up, after
    // sticks and triggers. A stick is announced as a pair, so its axis left at 0 appears as well.
    pad.buttons = VLINPUT_BUTTON_GUIDE | VLINPUT_BUTTON_A | VLINPUT_BUTTON_START | VLINPUT_BUTTON_DPAD_UP;
    pad.leftTrigger = 200;
    pad.rightTrigger = 7;
    pad.thumbLX = -32768;
    pad.thumbRY = 32767;
    source.pads[kPad0] = pad;
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"left stick 0 -32768,0", "right stick 0 0,32767", "left trigger 0 200",
                                      "right trigger 0 7", "pressed 0 0x1", "pressed 0 0x10", "pressed 0 0x1000",
                                      "pressed 0 0x10000"}));

    // Only what changed: the left stick's y, one button up and one down.
    pad.thumbLY = 5;
    pad.buttons = (pad.buttons & ~VLINPUT_BUTTON_START) | VLINPUT_BUTTON_B;
    source.pads[kPad0] = pad;
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"left stick 0 -32768,5", "released 0 0x10", "pressed 0 0x2000"}));
}

// The pad connects at 100000 and is missing from 101000. At 106000 that is exactly 5000 ms, not
// enough, and as that scan used up the interval the next check is due at 107000, where it
// disconnects. In the second round it is missing at 109000 and back at 112000, which drops the
// time-out, so nothing follows 10000 ms later.
TEST_F(ControllerRegistry, UnpluggedPadGoesMissingThenDisconnectsUnlessItReturns)
{
    source.pads[kPad0] = Buttons(0);
    source.connected[kPad0] = true;
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"connected 0"});

    // Unplugged: seen at the next check, within 1000 ms.
    source.pads.erase(kPad0);
    // The source's IsConnected looks at both maps, so leaving either entry would keep the pad
    // connected.
    source.connected.erase(kPad0);
    clock.Advance(1000);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"missing 0"});
    EXPECT_EQ(registry.GetGamepadState(kPad0), VLINPUT_STATE{});

    clock.Advance(5000);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{}) << "exactly 5000 ms missing is not yet over the time-out";
    clock.Advance(1000);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"disconnected 0"});

    // Gone again, and back 3000 ms later: only a new connection.
    source.connected[kPad0] = true;
    clock.Advance(1000);
    registry.ScanControllers();
    source.connected.erase(kPad0);
    clock.Advance(1000);
    registry.ScanControllers();
    source.connected[kPad0] = true;
    clock.Advance(3000);
    registry.ScanControllers();
    clock.Advance(10000);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"connected 0", "missing 0", "connected 0"}));
}

// The time missing has to be an unsigned difference. 0xFFFFFFFF - 1000 plus 4000 wraps to 2999, a
// smaller number than the start, yet only 4000 ms have passed; when the clock shows 4000 the
// difference is 5001, over the limit of 5000.
TEST_F(ControllerRegistry, MissingAcrossTheClockWrapTimesOutByDifference)
{
    source.connected[kPad0] = true;
    clock.Set(0xFFFFFFFFu - 2000);
    registry.ScanControllers();
    source.connected.erase(kPad0);
    clock.Advance(1000); // 0xFFFFFFFF - 1000
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), (Calls{"connected 0", "missing 0"}));

    clock.Advance(4000); // wrapped to 2999, 4000 ms missing
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{});
    clock.Advance(1001); // 5001 ms missing
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"disconnected 0"});
}

// The last check was at 100000, so at 50000 an unsigned difference is huge and exceeds the
// interval. Otherwise the device would stay unseen until the clock had climbed back to 101000.
TEST_F(ControllerRegistry, ClockGoingBackwardsChecksAtOnce)
{
    registry.ScanControllers();
    source.connected[GamepadIndex(3)] = true;
    clock.Set(50000);
    registry.ScanControllers();
    EXPECT_EQ(listener.Take(), Calls{"connected 3"});
}

// A listener that joins late is told of the indices already connected, so it does not have to ask
// for them. Index -1 comes before 2 although it was added second.
TEST_F(ControllerRegistry, SetListenerReplaysTheConnectedIndicesAscending)
{
    source.connected[GamepadIndex(2)] = true;
    source.connected[GamepadIndex(-1)] = true;
    registry.ScanControllers();
    RecordingListener second;
    registry.SetListener(&second);
    EXPECT_EQ(second.Take(), (Calls{"connected -1", "connected 2"}));
    // The second listener is a local that dies before the registry, so it must not stay
    // registered. Null is accepted and means no listener.
    registry.SetListener(nullptr);
    source.pads[kPad0] = Buttons(VLINPUT_BUTTON_X);
    registry.ScanControllers(); // nobody to tell; the state is still kept
    EXPECT_EQ(registry.GetGamepadState(kPad0).gamepad, Buttons(VLINPUT_BUTTON_X));
}

// Both sources have a pad for index -1: the buttons are joined and both forms kept, so neither
// source overwrites the other.
TEST_F(ControllerRegistry, SourcesMergePerIndexWithTheirForms)
{
    FakeSource remote;
    remote.form = INPUT_FORM_TV_REMOTE;
    registry.AddSource(&remote);
    const GamepadIndex shared(-1);
    source.pads[shared] = Buttons(VLINPUT_BUTTON_A);
    remote.pads[shared] = Buttons(VLINPUT_BUTTON_DPAD_LEFT);
    registry.ScanControllers();
    EXPECT_EQ(registry.GetGamepadState(shared).gamepad, Buttons(VLINPUT_BUTTON_A | VLINPUT_BUTTON_DPAD_LEFT));
    EXPECT_EQ(registry.GetGamepadForms(shared), (InputFormSet{INPUT_FORM_GAMEPAD, INPUT_FORM_TV_REMOTE}));
    EXPECT_EQ(registry.GetGamepadForms(GamepadIndex(1)), InputFormSet{}) << "an index without a state";
    EXPECT_EQ(source.eventPasses, 1);
    EXPECT_EQ(remote.eventPasses, 1);

    registry.AddTypeIsRemote("Sofa Remote");
    EXPECT_EQ(source.remoteNames, std::vector<std::string>{"Sofa Remote"});
    EXPECT_EQ(remote.remoteNames, std::vector<std::string>{"Sofa Remote"});
    registry.LogAllControllers();
    EXPECT_EQ(source.loggedAt, std::vector<KXLogLevel>{LOG_LEVEL_IMPORTANT});
    EXPECT_EQ(source.eventPasses, 2) << "logging scans first";
    // The fixture's registry outlives this local source, so it has to let go of it here.
    registry.RemoveSource(&remote);
}

// No scan is involved. The first call for index 1 announces the connection before its own change;
// the two after it find the index connected and announce only themselves.
TEST_F(ControllerRegistry, DirectChangesMarkTheIndexConnectedFirst)
{
    registry.SetControllerButtonPressed(GamepadIndex(1), VLINPUT_BUTTON_Y);
    registry.SetControllerLeftStick(GamepadIndex(1), 10, -10);
    registry.SetControllerRightTrigger(GamepadIndex(1), 255);
    EXPECT_EQ(listener.Take(), (Calls{"connected 1", "pressed 1 0x8000", "left stick 1 10,-10", "right trigger 1 255"}));
}

TEST(ControllerRegistryConversions, Float32ToVLInput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        bool negate;
        bool negative;
        bool positive;
        int16_t axis;
    } cases[] = {
        {-1.0f, false, true, false, -32768}, {1.0f, false, false, true, 32767},
        {-1.0f, true, true, false, 32767},   {1.0f, true, false, true, -32768},
        {-2.5f, false, true, false, -32768}, {0.5f, false, false, false, 16383},
        {-0.5f, false, false, false, -16383}, {0.75f, true, false, true, -24575},
        {0.0f, true, false, false, 0},       {nan, false, false, false, 0},
        {nan, true, false, false, 0},
    };
    for (const auto& c : cases) {
        const tVLInputAxis got = PlatformController::ConvertFloat32ToVLInput(c.value, c.negate);
        EXPECT_EQ(got.negative, c.negative) << c.value << " negate " << c.negate;
        EXPECT_EQ(got.positive, c.positive) << c.value << " negate " << c.negate;
        EXPECT_EQ(got.axis, c.axis) << c.value << " negate " << c.negate;
    }
}

// The result is cut, not rounded: 0.5 * 255 = 127.5 gives 127, and 0.999 gives 254. Values outside
// 0 to 1 are clamped. NaN has to come out as 0 explicitly, because converting it to an integer is
// undefined.
TEST(ControllerRegistryConversions, Float32ToVLInputTrigger)
{
    const struct {
        float value;
        uint8_t trigger;
    } cases[] = {{-0.1f, 0}, {0.0f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255}, {7.0f, 255},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PlatformController::ConvertFloat32ToVLInputTrigger(c.value), c.trigger) << c.value;
}

} // namespace
