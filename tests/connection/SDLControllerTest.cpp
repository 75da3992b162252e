// The SDL controller source against SDL's own virtual joysticks (no display or device
// nodes needed), with the client's mapping table loaded, and against a fake SDLImpl for
// what no virtual joystick can show: a failed open, empty names, generic mappings.
#include "connection/PlatformController.h"
#include "connection/SDLController.h"
#include "osa/KXPlatform.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// The virtual gamepad's layout as SDL maps it: buttons in SDL's own order, axes left x/y,
// right x/y, the two triggers.
constexpr int kVirtualButtons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
// SDL_CONTROLLER_AXIS_MAX is already a count, 6, so nothing is added to it, while the button count
// above is the last index plus one, 15.
constexpr int kVirtualAxes = SDL_CONTROLLER_AXIS_MAX;

// Runs a real SDLController behind a PlatformController. Attach, Button and Axis change a virtual
// device, Scan lets the registry take the change in, and Pad reads the outcome back from the
// registry. A change shows up only after a Scan, so each check needs one before it.
class SDLVirtualPads : public ::testing::Test {
protected:
    SDLVirtualPads()
    {
        // The focus override is static and outlives the fixture, so it is cleared at both ends.
        // One left behind by another test would make presses and motion disappear here.
        KXPlatform::ClearFakeInputFocus();
        registry.AddSource(&sdl);
        registry.SetTimeProvider(&clock);
    }
    ~SDLVirtualPads() override
    {
        KXPlatform::ClearFakeInputFocus();
        for (auto& [id, joystick] : joysticks)
            SDL_JoystickClose(joystick);
        // Walks from the end because detaching a device moves the later ones down: removing index
        // 0 first would turn index 1 into 0 and the loop would step over it.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i))
                SDL_JoystickDetachVirtual(i);
    }

    // Attaches a virtual joystick and returns its instance id.
    SDLJoystickID Attach(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                         uint16_t vendor = 0, uint16_t product = 0, int buttons = kVirtualButtons,
                         int axes = kVirtualAxes, int hats = 0)
    {
        // The type decides how the pad starts out: a game controller gets a mapping from SDL
        // itself, while SDL_JOYSTICK_TYPE_UNKNOWN lets a test attach a pad that has none until one
        // is added.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        // The device index returned here holds only until the device list changes, so it is
        // exchanged at once for the instance id, which stays with the pad for as long as it is
        // attached. The joystick has to be opened because the virtual setters take a handle.
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device, 0) << SDL_GetError();
        SDL_Joystick* joystick = SDL_JoystickOpen(device);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        const SDLJoystickID id(SDL_JoystickInstanceID(joystick));
        joysticks[id] = joystick;
        return id;
    }
    void Detach(SDLJoystickID id)
    {
        SDL_JoystickClose(joysticks[id]);
        // Without the erase the destructor would close the same handle a second time.
        joysticks.erase(id);
        // Device indices shift as pads come and go, so the device is looked up again by its
        // instance id.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id.get())
                SDL_JoystickDetachVirtual(i);
    }
    void Button(SDLJoystickID id, int button, bool down)
    {
        // The setter only records the state. SDL turns it into an event at its next joystick
        // update, which is why a Scan has to follow.
        SDL_JoystickSetVirtualButton(joysticks[id], button, down ? 1 : 0);
    }
    void Axis(SDLJoystickID id, int axis, int16_t value) { SDL_JoystickSetVirtualAxis(joysticks[id], axis, value); }
    void Scan(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            registry.ScanControllers();
            // The clock moves after each scan, so repeated scans do not all run at the same time.
            // Tests that ask for several scans use them to show that a message is logged once and
            // not once per scan.
            clock.Advance(1000);
        }
    }
    // Index -1 reads the state shared by the remotes, 0 to 3 the player slots.
    VLINPUT_GAMEPAD Pad(int index) { return registry.GetGamepadState(GamepadIndex(index)).gamepad; }

    // Declared first so that it exists before the controller and catches what is logged during its
    // construction, and is destroyed last.
    kxtest::LogCapture log;
    SDLController sdl;
    kxtest::FakeClock clock;
    // The registry is given the addresses of sdl and clock. Declared after them, it is destroyed
    // before them and its pointers stay good throughout.
    PlatformController registry;
    std::map<SDLJoystickID, SDL_Joystick*> joysticks;
};

TEST_F(SDLVirtualPads, FourPadsTakeTheSlotsAndAFifthWaitsUntilItIsAddedAgain)
{
    std::vector<SDLJoystickID> ids;
    for (const char* name : {"Pad One", "Pad Two", "Pad Three", "Pad Four", "Pad Five"})
        ids.push_back(Attach(name));
    Scan();
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_TRUE(sdl.IsConnected(GamepadIndex(slot))) << "slot " << slot;
        EXPECT_EQ(sdl.FindGamepadIndexForController(ids[slot]), GamepadIndex(slot)) << "slot " << slot;
    }
    // Five pads arrive in one scan for four slots, so the last in order of attachment goes without
    // and is logged once.
    EXPECT_EQ(sdl.FindGamepadIndexForController(ids[4]), SDLController::kNoGamepad);
    EXPECT_EQ(log.Count("but I couldn't allocate a controller slot to it"), 1u);

    Detach(ids[1]);
    Scan();
    // A departure leaves a hole: slot 1 is empty and nothing moves down into it, unlike when a pad
    // is declared a remote.
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(1)));
    EXPECT_EQ(sdl.FindGamepadIndexForController(ids[4]), SDLController::kNoGamepad)
        << "a pad left out is not picked up when a slot frees";
    // A slot is handed out when a pad arrives. The new pad therefore gets slot 1, although the
    // fifth one has been attached for longer.
    const SDLJoystickID again = Attach("Pad Six");
    Scan();
    EXPECT_EQ(sdl.FindGamepadIndexForController(again), GamepadIndex(1)) << "the lowest free slot";
}

TEST_F(SDLVirtualPads, ANameWithRemoteFeedsTheSharedIndexAsATvRemote)
{
    // The upper-case word shows that the name is matched without regard to case and anywhere in
    // the text.
    const SDLJoystickID remote = Attach("Living Room REMOTE");
    Scan();
    EXPECT_TRUE(sdl.IsConnected(GamepadIndex(-1)));
    // A remote takes no player slot, so slot 0 stays free for a gamepad.
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(0)));
    Button(remote, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    Scan();
    EXPECT_EQ(Pad(-1).buttons, VLINPUT_BUTTON_DPAD_LEFT);
    EXPECT_EQ(registry.GetGamepadForms(GamepadIndex(-1)), InputFormSet{INPUT_FORM_TV_REMOTE});
    // A keyboard in the name counts as a TV remote too; a name with neither word is a gamepad.
    EXPECT_EQ(sdl.GetControllerType("Wireless KEYBOARD"), INPUT_FORM_TV_REMOTE);
    EXPECT_EQ(sdl.GetControllerType("Shield Remote"), INPUT_FORM_TV_REMOTE);
    EXPECT_EQ(sdl.GetControllerType("Arcade Stick"), INPUT_FORM_GAMEPAD);
}

TEST_F(SDLVirtualPads, DeclaringAPadARemoteMovesItAndShufflesTheHigherSlotsDown)
{
    const SDLJoystickID a = Attach("Pad A");
    const SDLJoystickID b = Attach("Pad B");
    const SDLJoystickID c = Attach("Pad C");
    Scan();
    ASSERT_EQ(sdl.FindGamepadIndexForController(c), GamepadIndex(2));

    // The name is given in a different case from the attached one, and the log shows it in lower
    // case. The log line is there at once, while the move is checked after the next scan.
    registry.AddTypeIsRemote("PAD b");
    EXPECT_EQ(log.Count("Remote: Adding previously unknown remote 'pad b'"), 1u);
    Scan();
    EXPECT_EQ(sdl.FindGamepadIndexForController(a), GamepadIndex(0));
    EXPECT_EQ(sdl.FindGamepadIndexForController(b), SDLController::kRemoteGamepad);
    // Removing b from slot 1 moves c from 2 to 1, so the players stay numbered without a gap. Pad
    // a sits below the gap and keeps its slot.
    EXPECT_EQ(sdl.FindGamepadIndexForController(c), GamepadIndex(1));
    EXPECT_EQ(log.Count("Shuffled remaining controllers down."), 1u);
    EXPECT_EQ(log.Count("SDL Remote : Index : "), 1u);

    // The shuffle has to carry the link from instance id to slot along with the pad, or this press
    // would still land in slot 2.
    Button(c, SDL_CONTROLLER_BUTTON_Y, true);
    Scan();
    EXPECT_EQ(Pad(1).buttons, VLINPUT_BUTTON_Y);
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(2)));

    // A third spelling gives the same lower-case name, so the count of log lines stays at 1.
    registry.AddTypeIsRemote("pad B");
    EXPECT_EQ(log.Count("Remote: Adding previously unknown remote"), 1u) << "a name already known";
}

TEST_F(SDLVirtualPads, AxesHaveUpPositiveAndTriggersScaleTo255)
{
    const SDLJoystickID pad = Attach("Pad");
    Scan();
    // SDL counts y downwards, so both y axes change sign. Negating -32768 gives 32768, which does
    // not fit in int16_t, so full up becomes 32767; full down becomes -32768 to reach the whole
    // range, and 100 is simply -100. On the trigger, -32513 lies 255 above the bottom and SDL
    // reports about half of that, 127, which is less than one step of the 0..255 scale and gives
    // 0.
    const struct {
        const char* name;
        int axis;
        int16_t in;
        int expected;
        // A lambda without captures converts to a function pointer, which lets each row name the
        // field it reads.
        int (*read)(const VLINPUT_GAMEPAD&);
    } cases[] = {
        {"left y full up", SDL_CONTROLLER_AXIS_LEFTY, -32768, 32767, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbLY); }},
        {"left y full down", SDL_CONTROLLER_AXIS_LEFTY, 32767, -32768, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbLY); }},
        {"left y 100", SDL_CONTROLLER_AXIS_LEFTY, 100, -100, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbLY); }},
        {"left x as it comes", SDL_CONTROLLER_AXIS_LEFTX, -32768, -32768, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbLX); }},
        {"right x as it comes", SDL_CONTROLLER_AXIS_RIGHTX, 1234, 1234, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbRX); }},
        {"right y full up", SDL_CONTROLLER_AXIS_RIGHTY, -32768, 32767, [](const VLINPUT_GAMEPAD& p) { return int(p.thumbRY); }},
        // A virtual trigger axis runs -32768..32767; SDL reports it as 0..32767.
        {"left trigger 32767", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 255, [](const VLINPUT_GAMEPAD& p) { return int(p.leftTrigger); }},
        {"left trigger 127", SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32513, 0, [](const VLINPUT_GAMEPAD& p) { return int(p.leftTrigger); }},
        {"right trigger 32767", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 255, [](const VLINPUT_GAMEPAD& p) { return int(p.rightTrigger); }},
    };
    // Axes are not put back between rows. That does no harm, since a row sets and reads only its
    // own axis.
    for (const auto& c : cases) {
        Axis(pad, c.axis, c.in);
        Scan();
        EXPECT_EQ(c.read(Pad(0)), c.expected) << c.name;
    }
}

TEST_F(SDLVirtualPads, ButtonsMapToTheirBitsAndGuideActsAsBack)
{
    const SDLJoystickID pad = Attach("Pad");
    Scan();
    // Indexed by SDL button number. Entries 4 and 5, back and guide, both expect the back bit.
    const uint32_t expected[kVirtualButtons] = {
        VLINPUT_BUTTON_A,          VLINPUT_BUTTON_B,           VLINPUT_BUTTON_X,           VLINPUT_BUTTON_Y,
        VLINPUT_BUTTON_BACK,       VLINPUT_BUTTON_BACK,        VLINPUT_BUTTON_START,       VLINPUT_BUTTON_LEFT_THUMB,
        VLINPUT_BUTTON_RIGHT_THUMB, VLINPUT_BUTTON_LEFT_SHOULDER, VLINPUT_BUTTON_RIGHT_SHOULDER, VLINPUT_BUTTON_DPAD_UP,
        VLINPUT_BUTTON_DPAD_DOWN,  VLINPUT_BUTTON_DPAD_LEFT,   VLINPUT_BUTTON_DPAD_RIGHT,
    };
    // SDL holds back a quick release of the guide button for a moment, so each step
    // waits for its state.
    for (int button = 0; button < kVirtualButtons; ++button) {
        Button(pad, button, true);
        // The scan sits inside the condition so that every try lets SDL deliver what it held back.
        // Comparing the whole word also shows that no second bit came along.
        EXPECT_TRUE(kxtest::WaitUntil([&] {
            Scan();
            return Pad(0).buttons == expected[button];
        })) << "SDL button " << button << " gave 0x" << std::hex << Pad(0).buttons;
        Button(pad, button, false);
        // The word must be back at 0 before the next button. Back and guide share a bit, so a back
        // button still held would make the guide press look as if it had worked.
        EXPECT_TRUE(kxtest::WaitUntil([&] {
            Scan();
            return Pad(0).buttons == 0;
        })) << "SDL button " << button << " released";
    }
}

TEST_F(SDLVirtualPads, WithoutFocusPressesAndMotionAreIgnoredButReleasesCount)
{
    const SDLJoystickID pad = Attach("Pad");
    Scan();
    // Pressed while the program still has focus, so that there is a held button to release later.
    Button(pad, SDL_CONTROLLER_BUTTON_B, true);
    Scan();
    ASSERT_EQ(Pad(0).buttons, VLINPUT_BUTTON_B);

    KXPlatform::SetFakeInputFocus(false);
    Button(pad, SDL_CONTROLLER_BUTTON_A, true);
    Axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    Scan();
    // B stays down and A is not added: losing focus drops new presses without clearing what is
    // already held.
    EXPECT_EQ(Pad(0).buttons, VLINPUT_BUTTON_B);
    EXPECT_EQ(Pad(0).thumbLX, 0);
    // A release has to get through without focus, otherwise the button would stay stuck down after
    // the player switches away.
    Button(pad, SDL_CONTROLLER_BUTTON_B, false);
    Scan();
    EXPECT_EQ(Pad(0).buttons, 0u) << "a held button is released without focus";

    KXPlatform::ClearFakeInputFocus();
    // SDL reports an axis only when its value changes, and it already stands at 20000 from the
    // ignored motion. Setting 20000 again would send no event, hence 20001.
    Axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 20001);
    Scan();
    EXPECT_EQ(Pad(0).thumbLX, 20001);
}

TEST_F(SDLVirtualPads, AnUnmappedVendor3250PadGetsAMappingOnceAndArrivesAsAController)
{
    // The type gives the pad no mapping, so one has to be generated from its vendor and product.
    // The comma in the name matters because commas separate the fields of a mapping string.
    const SDLJoystickID pad =
        Attach("Game, Controller", SDL_JOYSTICK_TYPE_UNKNOWN, 0x3250, 0x1002, /*buttons*/ 11, /*axes*/ 6, /*hats*/ 1);
    Scan(4);
    // The vendor and product stand in the GUID with the low byte first: 3250 appears as 5032 and
    // 1002 as 0210.
    EXPECT_EQ(log.Count("Adding generated mapping for \"Game, Controller\", vendor:product 3250:1002: "
                        "ff000000503200000210000000007600,Game Controller,platform:Linux,a:b0,b:b1,x:b3,y:b2,"),
              1u)
        << "name check cleared, commas out of the name";
    // One line over four scans: a pad whose mapping was looked up once is not asked about again.
    EXPECT_EQ(log.Count("Error getting mapping for joystick \"Game, Controller\""), 1u);
    EXPECT_EQ(log.Count("SDL: Added controller mapping 'ff000000503200000210000000007600"), 1u);
    // The pad takes a slot without being attached again; adding the mapping is enough to bring it
    // in as a controller.
    ASSERT_EQ(sdl.FindGamepadIndexForController(pad), GamepadIndex(0));

    Button(pad, 3, true); // y:b2 and x:b3 are crossed on this pad
    Scan();
    // Raw button 3 is Y on the default virtual layout, so getting X proves that the generated
    // mapping is the one in use.
    EXPECT_EQ(Pad(0).buttons, VLINPUT_BUTTON_X);
}

TEST_F(SDLVirtualPads, AnUnknownVendorStaysUnmappedAndIsNotAnnouncedAgain)
{
    const SDLJoystickID pad = Attach("Mystery Stick", SDL_JOYSTICK_TYPE_UNKNOWN, 0x1234, 0x5678, 8, 2, 1);
    // Scans again after the first failure, so a message repeated on every scan would push the
    // counts below past 1.
    Scan(4);
    EXPECT_EQ(log.Count("Could not create a mapping for \"Mystery Stick\", unknown vendor:product 1234:5678"), 1u);
    EXPECT_EQ(log.Count("Error getting mapping for joystick \"Mystery Stick\""), 1u);
    EXPECT_EQ(sdl.FindGamepadIndexForController(pad), SDLController::kNoGamepad);
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(0)));
}

TEST_F(SDLVirtualPads, LoggedControllersNameTheirSlots)
{
    Attach("Pad A");
    Attach("Sofa Remote");
    Scan();
    // Drops the lines logged when the pads arrived, so the counts cover only the listing asked for
    // next.
    log.Clear();
    registry.LogAllControllers();
    // The expected text stops before the instance id, because SDL keeps counting ids upwards and
    // the number depends on which tests ran earlier.
    EXPECT_EQ(log.Count("IMPORTANT : KXLog : SDL Controller : Player:  0 Index : "), 1u);
    EXPECT_EQ(log.Count("IMPORTANT : KXLog : SDL Remote : Index : "), 1u);
    // The controller name comes first and the joystick name in brackets; for this pad they are the
    // same.
    EXPECT_EQ(log.Count("Pad A (Pad A) - "), 1u);
}

TEST_F(SDLVirtualPads, MappingsFromTheFrontEndAreCheckedAndAnnounceUnmappedPads)
{
    EXPECT_FALSE(SDLController::AddMapping("not a mapping", true));
    EXPECT_EQ(log.Count("SDL: Could not add controller mapping (error -1 / '"), 1u);

    // No other test here uses this vendor, so the mapping added below concerns this pad alone.
    const SDLJoystickID pad = Attach("Odd Pad", SDL_JOYSTICK_TYPE_UNKNOWN, 0x0bad, 0x0001, 4, 2, 0);
    Scan();
    ASSERT_EQ(sdl.FindGamepadIndexForController(pad), SDLController::kNoGamepad);
    // The virtual device's GUID without its name check.
    EXPECT_TRUE(SDLController::AddMapping("ff000000ad0b00000100000000007600,Odd Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux", true));
    // AddMapping is static and changes SDL's own table, not this controller object. The pad,
    // attached all along, is picked up by an ordinary scan.
    Scan();
    EXPECT_EQ(sdl.FindGamepadIndexForController(pad), GamepadIndex(0)) << "the pad came back as a controller";
}

// A replacement library with devices set by the test.
class FakeSDL : public SDLImpl {
public:
    // The position in the devices vector is the device index, and id is the instance id. The tests
    // keep the two different, for example id 7 at index 0, so that code mixing them up fails.
    struct tDevice {
        int id = 0;
        std::string name;
        std::string mapping;
        bool openFails = false;
    };

    // Hands out events in the order they were queued and returns false once there are none left,
    // which is how SDL ends a polling loop.
    bool PollEvent(SDL_Event& event) override
    {
        if (events.empty())
            return false;
        event = events.front();
        events.pop_front();
        return true;
    }
    int NumJoysticks() override { return static_cast<int>(devices.size()); }
    SDL_GameController* GameControllerOpen(SDLJoystickIndex index) override
    {
        if (!valid(index) || devices[index.get()].openFails)
            return nullptr;
        // The handle is a number made to look like a pointer: index 0 gives 16, index 1 gives 32,
        // so it is never null. It must not be dereferenced. It encodes a position in devices, so
        // entries must not be moved or removed while a handle is in use, and opening a device
        // twice gives the same value.
        return reinterpret_cast<SDL_GameController*>(static_cast<uintptr_t>(index.get() + 1) * 16);
    }
    bool IsGameController(SDLJoystickIndex index) override { return valid(index); }
    std::string JoystickNameForIndex(SDLJoystickIndex index) override { return valid(index) ? devices[index.get()].name : ""; }
    std::string JoystickGetGUIDString(SDLJoystickIndex) override { return "03000000000000000000000000000000"; }
    std::string GameControllerMappingForDeviceIndex(SDLJoystickIndex index) override
    {
        return valid(index) ? devices[index.get()].mapping : "";
    }
    SDLJoystickID GetJoystickIDFromController(SDL_GameController* c) override { return SDLJoystickID(device(c).id); }
    std::string GameControllerName(SDL_GameController* c) override { return device(c).name; }
    // Only counts. The handle stays usable, and the tests compare the count to find out whether
    // each open was matched by a close.
    void GameControllerClose(SDL_GameController*) override { ++closed; }
    std::string GameControllerMapping(SDL_GameController* c) override { return device(c).mapping; }
    uint16_t JoystickGetDeviceVendor(SDLJoystickIndex) override { return 0; }
    uint16_t JoystickGetDeviceProduct(SDLJoystickIndex) override { return 0; }
    SDL_Joystick* GameControllerGetJoystick(SDL_GameController* c) override
    {
        // Joystick and controller share one handle value, which lets JoystickName cast it back and
        // find the device.
        return reinterpret_cast<SDL_Joystick*>(c);
    }
    // The prefix keeps the joystick name apart from the controller name in log lines.
    std::string JoystickName(SDL_Joystick* j) override { return "joy:" + device(reinterpret_cast<SDL_GameController*>(j)).name; }

    void Added(int index)
    {
        SDL_Event e{};
        e.type = SDL_CONTROLLERDEVICEADDED;
        // In an added event SDL puts the device index into which; in the removed and button events
        // below the same field holds the instance id.
        e.cdevice.which = index;
        events.push_back(e);
    }
    void Removed(int id)
    {
        SDL_Event e{};
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = id;
        events.push_back(e);
    }
    void ButtonEvent(int id, int button, bool down)
    {
        SDL_Event e{};
        // Only the event type tells a press from a release, as the state field is not filled in.
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = id;
        e.cbutton.button = static_cast<Uint8>(button);
        events.push_back(e);
    }

    std::vector<tDevice> devices;
    std::deque<SDL_Event> events;
    int closed = 0;

private:
    bool valid(SDLJoystickIndex index) const { return index.get() >= 0 && index.get() < int(devices.size()); }
    tDevice& device(SDL_GameController* c)
    {
        // Reverses GameControllerOpen: 32 / 16 - 1 is index 1. There is no range check, so the
        // handle must come from there.
        return devices[reinterpret_cast<uintptr_t>(c) / 16 - 1];
    }
};

// Holds no controller, because a test has to fill fake.devices first and then build its own
// SDLController on the fake. The fake belongs to the fixture and so outlives that local
// controller.
class SDLFakeLibrary : public ::testing::Test {
protected:
    kxtest::LogCapture log;
    FakeSDL fake;
};

TEST_F(SDLFakeLibrary, AControllerThatCannotBeOpenedTakesNoSlot)
{
    fake.devices = {{7, "Pad", "", true}};
    SDLController sdl(fake, nullptr);
    fake.Added(0);
    fake.Added(5); // a device index SDL no longer knows
    sdl.ProcessEvents();
    EXPECT_EQ(log.Count("Cannot find controller for added event : 0"), 1u);
    EXPECT_EQ(log.Count("Cannot find controller for added event : 5"), 1u);
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(0)));
    // No slot was tied to id 7, so this press has nowhere to go.
    fake.ButtonEvent(7, SDL_CONTROLLER_BUTTON_A, true);
    sdl.ProcessEvents();
    VLINPUT_STATE state;
    // CombineState returns the forms that contributed, and an empty set goes with a state left as
    // it was.
    EXPECT_TRUE(sdl.CombineState(GamepadIndex(0), state).empty()) << "events of an unknown id change nothing";
    EXPECT_EQ(state, VLINPUT_STATE{});
}

TEST_F(SDLFakeLibrary, EmptyNamesAreGamepadsAndAreReportedWhenTypesAreExamined)
{
    fake.devices = {{7, "", ""}, {9, "Pad", ""}};
    SDLController sdl(fake, nullptr);
    fake.Added(0);
    fake.Added(1);
    fake.Added(1); // SDL said so twice: one slot, one handle
    sdl.ProcessEvents();
    EXPECT_EQ(sdl.FindGamepadIndexForController(SDLJoystickID(7)), GamepadIndex(0));
    EXPECT_EQ(sdl.FindGamepadIndexForController(SDLJoystickID(9)), GamepadIndex(1));
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(2)));
    // The repeated arrival opened a second handle for a pad already in a slot, and that one has to
    // be closed again.
    EXPECT_EQ(fake.closed, 1);
    EXPECT_EQ(log.Count("Allocated joystick 7 to gamepad 0 ( (joy:) - No mapping found)"), 1u);

    // Declaring a remote name makes the controller examine the types of all its pads at the next
    // ProcessEvents. A pad without a name cannot be matched, so it is reported and left where it
    // is.
    sdl.AddTypeIsRemote("Sofa Remote");
    sdl.ProcessEvents();
    EXPECT_EQ(log.Count("ERROR : KXLog : Missing controller name when iterating through controllers : 0 / SDL 7"), 1u);
    EXPECT_EQ(log.Count("ERROR : KXLog : SDL Controller : Player:  0 Index :  7 : "), 1u);
    EXPECT_EQ(sdl.FindGamepadIndexForController(SDLJoystickID(7)), GamepadIndex(0)) << "kept in its slot";

    fake.Removed(7);
    // The first removal closes the handle and raises the count from 1 to 2. The second finds no
    // record, so it is only logged and closes nothing.
    fake.Removed(7);
    sdl.ProcessEvents();
    EXPECT_EQ(log.Count("Controller 7 departed, but I couldn't find any record of it existing"), 1u);
    EXPECT_EQ(fake.closed, 2);
    EXPECT_FALSE(sdl.IsConnected(GamepadIndex(0)));
    EXPECT_TRUE(sdl.IsConnected(GamepadIndex(1)));
}

TEST_F(SDLFakeLibrary, ControllersOnGenericMappingsAreLoggedAsWarnings)
{
    // Devices 3 and 5 have mappings with * in the name field, while device 4 has one under its own
    // name. The listing is asked for at IMPORTANT, and the two generic ones are raised to WARNING.
    // The remote is recognised by its name and gets no player number.
    fake.devices = {
        {3, "Generic Pad", "03000000000000000000000000006800,*,(HIDMapping) a:b0,b:b1,platform:Linux"},
        {4, "Known Pad", "03000000aaaa0000bbbb000000000000,Known Pad,a:b0,b:b1,platform:Linux"},
        {5, "Fallback Remote", "03000000000000000000000000000000,*,(DefaultMapping) a:b0,platform:Linux"},
    };
    SDLController sdl(fake, nullptr);
    fake.Added(0);
    fake.Added(1);
    fake.Added(2);
    sdl.ProcessEvents();
    log.Clear();
    sdl.LogControllers(LOG_LEVEL_IMPORTANT);
    EXPECT_EQ(log.Count("WARNING : KXLog : SDL Controller : Player:  0 Index :  3 : Generic Pad (joy:Generic Pad) - "), 1u);
    EXPECT_EQ(log.Count("IMPORTANT : KXLog : SDL Controller : Player:  1 Index :  4 : Known Pad"), 1u);
    EXPECT_EQ(log.Count("WARNING : KXLog : SDL Remote : Index :  5 : Fallback Remote"), 1u);
}

TEST_F(SDLFakeLibrary, RemotesMergeIntoTheSharedIndex)
{
    fake.devices = {{1, "Remote One", ""}, {2, "Remote Two", ""}};
    SDLController sdl(fake, nullptr);
    fake.Added(0);
    fake.Added(1);
    // Events are taken in order, so each press follows the arrival of its remote. Queued before
    // it, the press would belong to an unknown id and be lost.
    fake.ButtonEvent(1, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    fake.ButtonEvent(2, SDL_CONTROLLER_BUTTON_A, true);
    sdl.ProcessEvents();
    VLINPUT_STATE state;
    EXPECT_EQ(sdl.CombineState(GamepadIndex(-1), state), InputFormSet{INPUT_FORM_TV_REMOTE});
    // Each remote holds one button and the shared index shows both, so the remotes are merged and
    // neither replaces the other.
    EXPECT_EQ(state.gamepad.buttons, VLINPUT_BUTTON_DPAD_UP | VLINPUT_BUTTON_A);
    EXPECT_NE(state.packetNumber, 0u);
    EXPECT_EQ(log.Count("Allocated joystick 1 to remote ("), 1u);
}

TEST(SDLButtons, ConversionBothWays)
{
    for (int button = 0; button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++button) {
        const uint32_t bit = SDLController::ConvertSDLButtonToVLInput(static_cast<uint8_t>(button));
        // Stops here on a zero bit, since converting it back would tell nothing.
        ASSERT_NE(bit, 0u) << "SDL button " << button;
        // Guide becomes the back bit on the way in, so it returns as SDL's back button and not as
        // itself.
        const int expectedBack = button == SDL_CONTROLLER_BUTTON_GUIDE ? SDL_CONTROLLER_BUTTON_BACK : button;
        EXPECT_EQ(SDLController::ConvertVLInputToSDLButton(bit), expectedBack) << "SDL button " << button;
    }
    EXPECT_EQ(SDLController::ConvertSDLButtonToVLInput(SDL_CONTROLLER_BUTTON_MISC1), 0u);
    EXPECT_EQ(SDLController::ConvertSDLButtonToVLInput(255), 0u);
    // The guide bit is known only in this direction; the other conversion does not produce it.
    EXPECT_EQ(SDLController::ConvertVLInputToSDLButton(VLINPUT_BUTTON_GUIDE), SDL_CONTROLLER_BUTTON_GUIDE);
    // Two bits name no single button, so the result is 255, which the other conversion turns into
    // 0.
    EXPECT_EQ(SDLController::ConvertVLInputToSDLButton(VLINPUT_BUTTON_A | VLINPUT_BUTTON_B), 255);
}

TEST(SDLLog, LibraryLinesReachTheProgramLogAtTheirLevel)
{
    // SDL's priorities run from 1 to 6. The last two rows lie outside that range and count as
    // errors, so an unexpected priority is not hidden at a low level.
    const struct {
        int priority;
        KXLogLevel level;
    } cases[] = {
        {SDL_LOG_PRIORITY_VERBOSE, LOG_LEVEL_TRACE}, {SDL_LOG_PRIORITY_DEBUG, LOG_LEVEL_TRACE},
        {SDL_LOG_PRIORITY_INFO, LOG_LEVEL_INFO},     {SDL_LOG_PRIORITY_WARN, LOG_LEVEL_WARNING},
        {SDL_LOG_PRIORITY_ERROR, LOG_LEVEL_ERROR},   {SDL_LOG_PRIORITY_CRITICAL, LOG_LEVEL_CRITICAL},
        {0, LOG_LEVEL_ERROR},                        {42, LOG_LEVEL_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SDLLogPriorityToLevel(c.priority), c.level) << "priority " << c.priority;

    kxtest::LogCapture log;
    // The result is not used. The call makes sure SDL's log output is routed to the program log
    // before the two messages are sent, even when this test runs alone.
    GetRealSDLImpl();
    SDL_LogMessage(SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_WARN, "stick %s", "drift");
    // SDL normally holds back verbose lines of this category, so its arrival shows that the
    // threshold was lowered.
    SDL_LogVerbose(SDL_LOG_CATEGORY_APPLICATION, "every category is verbose");
    EXPECT_EQ(log.Count("WARNING : KXLog : SDL  7: stick drift"), 1u);
    EXPECT_EQ(log.Count("TRACE : KXLog : SDL  0: every category is verbose"), 1u);
}

} // namespace
