// The window library's joystick and gamepad functions, as the controller backend uses
// them: a seam so that the backend can be driven without a joystick.
#pragma once

#include <cstdint>
#include <string>

namespace cocos2d {

// A gamepad's state in the window library's order: buttons A, B, X, Y, left bumper,
// right bumper, back, start, guide, left thumb, right thumb, d-pad up, right, down,
// left; axes left X, left Y, right X, right Y, left trigger, right trigger.
struct tJoystickGamepadState {
    static constexpr int BUTTON_COUNT = 15;
    static constexpr int AXIS_COUNT = 6;
    uint8_t buttons[BUTTON_COUNT] = {};
    float axes[AXIS_COUNT] = {};
};

enum class eJoystickEvent { CONNECTED, DISCONNECTED };

class IJoystickAPI {
public:
    using Callback = void (*)(int joystickId, eJoystickEvent event);

    virtual ~IJoystickAPI() = default;
    virtual bool isPresent(int joystickId) = 0;
    virtual bool isGamepad(int joystickId) = 0;
    // False when the state cannot be read.
    virtual bool getGamepadState(int joystickId, tJoystickGamepadState& state) = 0;
    virtual std::string getName(int joystickId) = 0;
    // Connections and disconnections arrive here, on the thread that polls the window
    // library's events (the cocos thread).
    virtual void setCallback(Callback callback) = 0;
};

// The real one, over GLFW. Needs an initialised GLFW to see anything.
IJoystickAPI& GLFWJoystickAPI();

} // namespace cocos2d
