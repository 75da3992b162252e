// The desktop controller backend on a fake joystick API, and once on the real one.
#include "CocosTestSupport.h"

#include "cocos2d/base/Controller.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerController.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using namespace cocos2d;

// Stands in for the window library's joystick functions with a table in memory, so that pads can
// be added, pressed, muted and pulled out without hardware. A test edits the table and then polls,
// or fires the stored callback; the backend reads the table through this interface, and its events
// travel through the director's dispatcher to the fixture's listener, which writes them as text
// into one list. Taking that list empties it, so a check sees only what happened since the last
// take. Discovery has to run before Connect or Disconnect, because it installs the callback they
// call.
class FakeJoysticks : public IJoystickAPI {
public:
    // The two flags fail at different points of a poll: a present pad may not be a gamepad at all,
    // or it may be one whose state cannot be read.
    struct Pad {
        explicit Pad(std::string padName = "") : name(std::move(padName)) {}
        std::string name;
        bool gamepad = true;
        bool readable = true;
        tJoystickGamepadState state;
    };
    bool isPresent(int jid) override { return pads.count(jid) != 0; }
    // The count test guards pads[jid]: operator[] inserts a missing key, which would make
    // isPresent report a pad that no test had added.
    bool isGamepad(int jid) override { return pads.count(jid) && pads[jid].gamepad; }
    bool getGamepadState(int jid, tJoystickGamepadState& state) override
    {
        // On failure the state is left untouched, so a caller has to go by the result and not by
        // the struct.
        if (!pads.count(jid) || !pads[jid].readable)
            return false;
        state = pads[jid].state;
        return true;
    }
    std::string getName(int jid) override { return pads.count(jid) ? pads[jid].name : ""; }
    void setCallback(Callback cb) override
    {
        callback = cb;
        // Counting the installs lets a test show that a second discovery adds none.
        ++callbackSets;
    }
    void Connect(int jid, const std::string& name)
    {
        // The pad is in the table before the callback runs, so a name lookup made while the event
        // is handled already finds it.
        pads[jid] = Pad(name);
        callback(jid, eJoystickEvent::CONNECTED);
    }
    void Disconnect(int jid)
    {
        // Erased first, as an unplugged device is already absent when its event arrives.
        // getName(jid) is empty by then, so the name in "disconnected Zero" has to come from the
        // controller itself.
        pads.erase(jid);
        callback(jid, eJoystickEvent::DISCONNECTED);
    }

    std::map<int, Pad> pads;
    Callback callback = nullptr;
    int callbackSets = 0;
};

// Puts the fake under the backend and one text-writing listener on the dispatcher. The base
// TearDown sets the joystick API back to null while api is still alive, since members are
// destroyed only after TearDown.
class Controllers : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        // The base SetUp resets the director, so it has to come before the listener is added to
        // the dispatcher.
        CocosTest::SetUp();
        Controller::setJoystickAPI(&api);
        auto* listener = EventListenerController::create();
        listener->onConnected = [this](Controller* c, Event*) { events.push_back("connected " + c->getDeviceName()); };
        listener->onDisconnected = [this](Controller* c, Event*) {
            events.push_back("disconnected " + c->getDeviceName());
        };
        listener->onKeyDown = [this](Controller*, int key, Event*) { events.push_back("down " + std::to_string(key)); };
        listener->onKeyUp = [this](Controller*, int key, Event*) { events.push_back("up " + std::to_string(key)); };
        listener->onAxisEvent = [this](Controller* c, int axis, Event*) {
            char text[64];
            // The event carries only the axis code, so the value is read back from the controller.
            // Two decimals give a stable text: -0.5 on axis 1000 becomes "axis 1000 -0.50".
            std::snprintf(text, sizeof text, "axis %d %.2f", axis, c->getKeyStatus(axis).value);
            events.push_back(text);
        };
        Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    }
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<int> DeviceIds()
    {
        // Keeps the list's own order, which follows connection and not the ids.
        std::vector<int> ids;
        for (const Controller* c : Controller::getAllController())
            ids.push_back(c->getDeviceId());
        return ids;
    }

    FakeJoysticks api;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// The pad is in the table but not in the controller list, and a poll does not go looking for new
// pads.
TEST_F(Controllers, WithoutDiscoveryThePollDoesNothing)
{
    api.pads[0] = FakeJoysticks::Pad("Pad");
    Controller::pollJoysticks();
    EXPECT_TRUE(Controller::getAllController().empty());
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(Controllers, DiscoveryThenPressAndReleaseA)
{
    api.pads[1] = FakeJoysticks::Pad("Test Pad");
    Controller::startDiscoveryController();
    // Joystick ids count from 0 and the logged names from 1, so the pad at 1 appears as
    // GLFW_JOYSTICK_2. Comparing the whole list fixes the four slots, their order and the closing
    // count.
    EXPECT_EQ(Lines("[CCController-glfw"),
              (Events{"Cocos: [CCController-glfw:startDis] Controller GLFW_JOYSTICK_1 NOT present",
                      "Cocos: [CCController-glfw:AddNewController] Controller GLFW_JOYSTICK_2 'Test Pad' PRESENT",
                      "Cocos: [CCController-glfw:startDis] Controller GLFW_JOYSTICK_3 NOT present",
                      "Cocos: [CCController-glfw:startDis] Controller GLFW_JOYSTICK_4 NOT present",
                      "Cocos: [CCController-glfw:startDis]  Num of controllers present:1"}));
    EXPECT_EQ(TakeEvents(), (Events{"connected Test Pad"}));
    ASSERT_EQ(DeviceIds(), (std::vector<int>{1}));
    Controller* pad = Controller::getAllController()[0];
    EXPECT_TRUE(pad->isConnected());
    EXPECT_EQ(Controller::getControllerByDeviceId(1), pad);

    api.pads[1].state.buttons[0] = 1;
    Controller::pollJoysticks();
    EXPECT_EQ(TakeEvents(), (Events{"down 1004"}));
    EXPECT_TRUE(pad->getKeyStatus(Controller::BUTTON_A).isPressed);
    EXPECT_EQ(pad->getKeyStatus(Controller::BUTTON_A).value, 1.0f);
    EXPECT_FALSE(pad->getKeyStatus(Controller::BUTTON_A).isAnalog);
    Controller::pollJoysticks(); // held: nothing changed
    EXPECT_TRUE(TakeEvents().empty());
    api.pads[1].state.buttons[0] = 0;
    Controller::pollJoysticks();
    EXPECT_EQ(TakeEvents(), (Events{"up 1004"}));
    EXPECT_FALSE(pad->getKeyStatus(Controller::BUTTON_A).isPressed);

    // Discovery again finds the listed pad and installs the callback no second time.
    Controller::startDiscoveryController();
    EXPECT_EQ(api.callbackSets, 1);
    EXPECT_EQ(Controller::getAllController().size(), 1u);
}

TEST_F(Controllers, ButtonAndAxisMapping)
{
    api.pads[0] = FakeJoysticks::Pad("Pad");
    Controller::startDiscoveryController();
    TakeEvents();
    // Indexed by the window library's button number. Entry 6 expects 1022 and entry 7 expects
    // 1021, so the codes do not rise with the index and no fixed offset could replace the table.
    const int expectedKeys[tJoystickGamepadState::BUTTON_COUNT] = {1004, 1005, 1007, 1008, 1015, 1016, 1022, 1021,
                                                                   1023, 1019, 1020, 1010, 1013, 1011, 1012};
    for (int b = 0; b < tJoystickGamepadState::BUTTON_COUNT; ++b) {
        // Press and release are polled separately before the next button is touched, so the two
        // events taken belong to index b alone.
        api.pads[0].state.buttons[b] = 1;
        Controller::pollJoysticks();
        api.pads[0].state.buttons[b] = 0;
        Controller::pollJoysticks();
        EXPECT_EQ(TakeEvents(), (Events{"down " + std::to_string(expectedKeys[b]), "up " + std::to_string(expectedKeys[b])}))
            << "window-library button " << b;
    }
    const int expectedAxes[tJoystickGamepadState::AXIS_COUNT] = {1000, 1001, 1002, 1003, 1017, 1018};
    for (int a = 0; a < tJoystickGamepadState::AXIS_COUNT; ++a) {
        // Earlier axes stay at -0.5 and still raise nothing, because an event needs a change since
        // the last poll. At index 2 the one event is "axis 1002 -0.50", though axes 0 and 1 are
        // off centre too.
        api.pads[0].state.axes[a] = -0.5f;
        Controller::pollJoysticks();
        char text[64];
        std::snprintf(text, sizeof text, "axis %d -0.50", expectedAxes[a]);
        EXPECT_EQ(TakeEvents(), (Events{text})) << "window-library axis " << a;
        EXPECT_TRUE(Controller::getAllController()[0]->getKeyStatus(expectedAxes[a]).isAnalog);
    }
    // One poll with several changes raises them buttons first, in the library's order.
    api.pads[0].state.buttons[3] = 1;
    // Written after button 3 but reported before it: index 1 gives 1005, index 3 gives 1008, and
    // the axis comes last as it moves from -0.5 to 1.
    api.pads[0].state.buttons[1] = 1;
    api.pads[0].state.axes[0] = 1.0f;
    Controller::pollJoysticks();
    EXPECT_EQ(TakeEvents(), (Events{"down 1005", "down 1008", "axis 1000 1.00"}));
}

TEST_F(Controllers, PadsThatCannotBeRead)
{
    api.pads[0] = FakeJoysticks::Pad("Wheel");
    api.pads[0].gamepad = false;
    api.pads[2] = FakeJoysticks::Pad("Quiet");
    api.pads[2].readable = false;
    Controller::startDiscoveryController();
    // A press that must go unseen: pad 0 is listed as a controller, but the poll turns away from
    // it before any key event.
    api.pads[0].state.buttons[0] = 1;
    Controller::pollJoysticks();
    // One line for each pad from a single poll also shows that the failure of pad 0 does not keep
    // the poll from reaching pad 2.
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:pollJoysticks] Gamepad Not connected or not a gamepad:0"), 1u);
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:pollJoysticks] Unable to retrieve 2 state"), 1u);
    EXPECT_EQ(TakeEvents(), (Events{"connected Wheel", "connected Quiet"}));
}

TEST_F(Controllers, ConnectionsReconnectionsAndUniqueIds)
{
    api.pads[0] = FakeJoysticks::Pad("Zero");
    Controller::startDiscoveryController();
    // Drops "connected Zero" from discovery, so the list compared at the end starts with the plug
    // events below.
    TakeEvents();

    api.Connect(2, "Two");
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:joystick_callback] jid:2  event:CONNECTED"), 1u);
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:AddNewController] Controller GLFW_JOYSTICK_3 'Two' PRESENT"),
              1u);
    // The list's length (1) would have been the id here.
    EXPECT_EQ(DeviceIds(), (std::vector<int>{0, 2}));

    // A connection for a listed joystick: connected again, not added.
    api.callback(0, eJoystickEvent::CONNECTED);
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:joystick_callback] Gamepad reconnected"), 1u);
    EXPECT_EQ(DeviceIds(), (std::vector<int>{0, 2}));

    // Taken with both controllers listed, so the difference measures this one disconnection.
    const int64_t refsBefore = Ref::getLiveCount();
    api.Disconnect(0);
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:joystick_callback] jid:0  event:DISCONNECTED"), 1u);
    EXPECT_EQ(DeviceIds(), (std::vector<int>{2}));
    // The controller and its three event objects are gone.
    EXPECT_EQ(Ref::getLiveCount(), refsBefore - 3);

    // Id 0 is free again after the disconnection and can be reused; new controllers join at the
    // end, which gives 2, 1, 0.
    api.Connect(1, "One");
    api.Connect(0, "Zero again");
    EXPECT_EQ(DeviceIds(), (std::vector<int>{2, 1, 0}));
    // No controller has id 3, so this is logged and raises no event.
    api.Disconnect(3);
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:joystick_callback] Disconnected. Could not find the controller"),
              1u);
    EXPECT_EQ(TakeEvents(), (Events{"connected Two", "connected Zero", "disconnected Zero", "connected One",
                                    "connected Zero again"}));
}

TEST_F(Controllers, AListenerMayEmptyTheListDuringAPoll)
{
    api.pads[0] = FakeJoysticks::Pad("A");
    api.pads[1] = FakeJoysticks::Pad("B");
    Controller::startDiscoveryController();
    auto* wiper = EventListenerController::create();
    // Empties the list in the middle of the poll that raised the event. Two more changes are still
    // waiting then, button 1 of the same pad and button 0 of the next, so the poll must not rely
    // on a controller or list position from before the call.
    wiper->onKeyDown = [](Controller*, int, Event*) { Controller::removeAllControllers(); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(wiper, 2);
    api.pads[0].state.buttons[0] = api.pads[0].state.buttons[1] = 1;
    api.pads[1].state.buttons[0] = 1;
    Controller::pollJoysticks();
    EXPECT_TRUE(Controller::getAllController().empty());
}

TEST_F(Controllers, TheWindowLibrarySeesNoJoystickHere)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set: the window library cannot start without an X server";
    Controller::setJoystickAPI(nullptr);
    // A start-up failure names its reason instead of a bare 0.
    glfwSetErrorCallback([](int code, const char* text) { ADD_FAILURE() << "GLFW error " << code << ": " << text; });
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    Controller::startDiscoveryController();
    Controller::pollJoysticks();
    EXPECT_EQ(CountExactLines("Cocos: [CCController-glfw:startDis]  Num of controllers present:0"), 1u);
    // One line for each of the four slots, so the test expects a machine with no joystick plugged
    // in.
    EXPECT_EQ(CountLines("NOT present"), 4u);
    Controller::setJoystickAPI(nullptr); // uninstalls the callback before the library goes
    glfwTerminate();
    // GLFW keeps the error callback across glfwTerminate, so without this a later GLFW error would
    // still reach the lambda above.
    glfwSetErrorCallback(nullptr);
}

} // namespace
