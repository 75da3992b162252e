// The desktop backend of the controller API over the window library's joystick and
// gamepad functions (through IJoystickAPI). Its log lines are the engine's own
// (cocos2d::log), which the client's destinations never write.
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Controller.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/Log.h"

#include <algorithm>

namespace cocos2d {

namespace {

IJoystickAPI* g_api = nullptr;
bool g_callbackInstalled = false;

IJoystickAPI& Api() { return g_api ? *g_api : GLFWJoystickAPI(); }

// The window library's gamepad order onto the engine's key codes.
constexpr int kButtonKeys[tJoystickGamepadState::BUTTON_COUNT] = {
    Controller::BUTTON_A,          Controller::BUTTON_B,
    Controller::BUTTON_X,          Controller::BUTTON_Y,
    Controller::BUTTON_LEFT_SHOULDER, Controller::BUTTON_RIGHT_SHOULDER,
    Controller::BUTTON_SELECT,     Controller::BUTTON_START,
    Controller::BUTTON_PAUSE,      Controller::BUTTON_LEFT_THUMBSTICK,
    Controller::BUTTON_RIGHT_THUMBSTICK, Controller::BUTTON_DPAD_UP,
    Controller::BUTTON_DPAD_RIGHT, Controller::BUTTON_DPAD_DOWN,
    Controller::BUTTON_DPAD_LEFT,
};
constexpr int kAxisKeys[tJoystickGamepadState::AXIS_COUNT] = {
    Controller::JOYSTICK_LEFT_X,  Controller::JOYSTICK_LEFT_Y,   Controller::JOYSTICK_RIGHT_X,
    Controller::JOYSTICK_RIGHT_Y, Controller::AXIS_LEFT_TRIGGER, Controller::AXIS_RIGHT_TRIGGER,
};

// A controller is only ever looked at through its place in the list, which event
// handlers may change.
bool StillListedAt(size_t index, const Controller* controller)
{
    const auto& all = Controller::getAllController();
    return index < all.size() && all[index] == controller;
}

} // namespace

void Controller::setJoystickAPI(IJoystickAPI* api)
{
    if (g_callbackInstalled)
        Api().setCallback(nullptr);
    g_api = api;
    g_callbackInstalled = false;
}

Controller* Controller::findByJoystickId(int joystickId)
{
    for (Controller* c : s_allController)
        if (c->_joystickId == joystickId)
            return c;
    return nullptr;
}

// cocos thread
void Controller::startDiscoveryController()
{
    assertOnCocosThread();
    IJoystickAPI& api = Api();
    if (!g_callbackInstalled) {
        api.setCallback(&Controller::joystickCallback);
        g_callbackInstalled = true;
    }
    for (int jid = 0; jid < 4; ++jid) {
        if (api.isPresent(jid))
            addNewController(jid, jid);
        else
            cocos2d::log("[CCController-glfw:startDis] Controller GLFW_JOYSTICK_%d NOT present", jid + 1);
    }
    cocos2d::log("[CCController-glfw:startDis]  Num of controllers present:%zu", s_allController.size());
}

void Controller::stopDiscoveryController() {}

// cocos thread
void Controller::addNewController(int joystickId, int deviceId)
{
    if (findByJoystickId(joystickId))
        return;
    Director* director = Director::getInstanceIfExists();
    auto* controller = new Controller(director ? director->getEventDispatcher() : nullptr, joystickId, deviceId,
                                      Api().getName(joystickId));
    controller->_connected = true;
    s_allController.push_back(controller);
    cocos2d::log("[CCController-glfw:AddNewController] Controller GLFW_JOYSTICK_%d '%s' PRESENT", joystickId + 1,
                 controller->_deviceName.c_str());
    controller->onConnected();
}

// cocos thread, from the window library's event poll
void Controller::joystickCallback(int joystickId, eJoystickEvent event)
{
    const bool connected = event == eJoystickEvent::CONNECTED;
    cocos2d::log("[CCController-glfw:joystick_callback] jid:%d  event:%s", joystickId,
                 connected ? "CONNECTED" : "DISCONNECTED");
    Controller* known = findByJoystickId(joystickId);
    if (connected) {
        if (known) {
            known->_connected = true;
            known->onConnected();
            cocos2d::log("[CCController-glfw:joystick_callback] Gamepad reconnected");
        } else {
            // The joystick id, not the length of the list: after a disconnection the
            // length can repeat the id of a controller still listed.
            addNewController(joystickId, joystickId);
        }
        return;
    }
    if (!known) {
        cocos2d::log("[CCController-glfw:joystick_callback] Disconnected. Could not find the controller");
        return;
    }
    known->onDisconnected();
    // The handlers may have emptied the list themselves.
    auto it = std::find(s_allController.begin(), s_allController.end(), known);
    if (it != s_allController.end()) {
        s_allController.erase(it);
        delete known;
    }
}

// cocos thread
void Controller::pollJoysticks()
{
    IJoystickAPI& api = Api();
    for (size_t i = 0; i < s_allController.size(); ++i) {
        Controller* c = s_allController[i];
        const unsigned jid = static_cast<unsigned>(c->_joystickId);
        if (!c->_connected || !api.isGamepad(c->_joystickId)) {
            cocos2d::log("[CCController-glfw:pollJoysticks] Gamepad Not connected or not a gamepad:%u", jid);
            continue;
        }
        tJoystickGamepadState state;
        if (!api.getGamepadState(c->_joystickId, state)) {
            cocos2d::log("[CCController-glfw:pollJoysticks] Unable to retrieve %u state", jid);
            continue;
        }
        for (int b = 0; b < tJoystickGamepadState::BUTTON_COUNT && StillListedAt(i, c); ++b) {
            if (state.buttons[b] == c->_lastState.buttons[b])
                continue;
            const bool pressed = state.buttons[b] != 0;
            c->_lastState.buttons[b] = state.buttons[b];
            c->onButtonEvent(kButtonKeys[b], pressed, pressed ? 1.0f : 0.0f, false);
        }
        for (int a = 0; a < tJoystickGamepadState::AXIS_COUNT && StillListedAt(i, c); ++a) {
            if (state.axes[a] == c->_lastState.axes[a])
                continue;
            c->_lastState.axes[a] = state.axes[a];
            c->onAxisEvent(kAxisKeys[a], state.axes[a], true);
        }
    }
}

} // namespace cocos2d
