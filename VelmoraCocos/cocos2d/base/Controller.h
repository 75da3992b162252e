// Game controllers as the engine's controller API presents them: a process-wide list of
// controllers, each with a name, ids, and the status of its keys, raising controller
// events through the event dispatcher.
//
// The desktop backend over the window library's joystick functions lives in
// platform/desktop/ControllerGLFW.cpp. The client never starts its discovery, so the
// list stays empty and the run loop's poll does nothing; controller input reaches the
// client another way. Cocos thread only.
#pragma once

#include "cocos2d/platform/desktop/JoystickAPI.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace cocos2d {

class EventController;
class EventDispatcher;

class Controller {
public:
    enum Key {
        KEY_NONE = 0,
        JOYSTICK_LEFT_X = 1000,
        JOYSTICK_LEFT_Y = 1001,
        JOYSTICK_RIGHT_X = 1002,
        JOYSTICK_RIGHT_Y = 1003,
        BUTTON_A = 1004,
        BUTTON_B = 1005,
        BUTTON_C = 1006,
        BUTTON_X = 1007,
        BUTTON_Y = 1008,
        BUTTON_Z = 1009,
        BUTTON_DPAD_UP = 1010,
        BUTTON_DPAD_DOWN = 1011,
        BUTTON_DPAD_LEFT = 1012,
        BUTTON_DPAD_RIGHT = 1013,
        BUTTON_DPAD_CENTER = 1014,
        BUTTON_LEFT_SHOULDER = 1015,
        BUTTON_RIGHT_SHOULDER = 1016,
        AXIS_LEFT_TRIGGER = 1017,
        AXIS_RIGHT_TRIGGER = 1018,
        BUTTON_LEFT_THUMBSTICK = 1019,
        BUTTON_RIGHT_THUMBSTICK = 1020,
        BUTTON_START = 1021,
        BUTTON_SELECT = 1022,
        BUTTON_PAUSE = 1023,
        KEY_MAX
    };

    struct KeyStatus {
        bool isPressed = false;
        float value = 0.0f;
        bool isAnalog = false;
    };

    // The listed controllers, which the list owns.
    static const std::vector<Controller*>& getAllController();
    static Controller* getControllerByTag(int tag);
    static Controller* getControllerByDeviceId(int deviceId);

    // Desktop backend. Installs the joystick callback (once) and lists the joysticks
    // present among ids 0 to 3.
    static void startDiscoveryController();
    // Does nothing.
    static void stopDiscoveryController();
    // Once per run-loop pass: raises button and axis events for what changed since the last poll.
    static void pollJoysticks();
    // The joystick functions the backend uses; null restores the window library's.
    // Not owned.
    static void setJoystickAPI(IJoystickAPI* api);
    // Deletes every listed controller without raising events (shut-down, tests).
    static void removeAllControllers();

    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const std::string& getDeviceName() const { return _deviceName; }
    int getDeviceId() const { return _deviceId; }
    int getJoystickId() const { return _joystickId; }
    bool isConnected() const { return _connected; }
    void setTag(int tag) { _controllerTag = tag; }
    int getTag() const { return _controllerTag; }
    // The status after the latest change, and before it.
    const KeyStatus& getKeyStatus(int keyCode);
    const KeyStatus& getPreviousKeyStatus(int keyCode);
    // Does nothing on the desktop.
    void receiveExternalKeyEvent(int externalKeyCode, bool receive);

private:
    Controller(EventDispatcher* dispatcher, int joystickId, int deviceId, std::string deviceName);

    void onConnected();
    void onDisconnected();
    void onButtonEvent(int keyCode, bool isPressed, float value, bool isAnalog);
    void onAxisEvent(int axisCode, float value, bool isAnalog);

    static void addNewController(int joystickId, int deviceId);
    static void joystickCallback(int joystickId, eJoystickEvent event);
    static Controller* findByJoystickId(int joystickId);

    std::string _deviceName;
    int _deviceId;
    int _joystickId;
    int _controllerTag = -1;
    bool _connected = false;
    std::unordered_map<int, KeyStatus> _allKeyStatus;
    std::unordered_map<int, KeyStatus> _allKeyPrevStatus;
    tJoystickGamepadState _lastState{};
    EventDispatcher* _eventDispatcher; // retained; null when made without a director
    EventController* _connectEvent;
    EventController* _keyEvent;
    EventController* _axisEvent;

    static std::vector<Controller*> s_allController;
};

} // namespace cocos2d
