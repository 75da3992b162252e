/*
 * Implements IJoystickAPI over GLFW: queries go straight to the library, and connection events
 * pass through Trampoline to the one stored callback.
 */
#include "cocos2d/platform/desktop/JoystickAPI.h"

#include <GLFW/glfw3.h>

namespace cocos2d {

namespace {

// Process-wide, because GLFW's joystick callback carries no user pointer that could lead back to
// an object.
IJoystickAPI::Callback g_callback = nullptr;

void Trampoline(int joystickId, int event)
{
    if (!g_callback)
        return;
    if (event == GLFW_CONNECTED)
        g_callback(joystickId, eJoystickEvent::CONNECTED);
    else if (event == GLFW_DISCONNECTED)
        g_callback(joystickId, eJoystickEvent::DISCONNECTED);
}

class CGLFWJoystickAPI : public IJoystickAPI {
public:
    bool isPresent(int joystickId) override { return glfwJoystickPresent(joystickId) == GLFW_TRUE; }
    bool isGamepad(int joystickId) override { return glfwJoystickIsGamepad(joystickId) == GLFW_TRUE; }
    bool getGamepadState(int joystickId, tJoystickGamepadState& state) override
    {
        // Read into a local first, so the caller's state is left untouched when GLFW has none to
        // give.
        GLFWgamepadstate raw;
        if (glfwGetGamepadState(joystickId, &raw) != GLFW_TRUE)
            return false;
        // The copies below go index by index, so the sizes must agree: last button 14 gives 15,
        // last axis 5 gives 6. The order is not checked here.
        static_assert(GLFW_GAMEPAD_BUTTON_LAST + 1 == tJoystickGamepadState::BUTTON_COUNT);
        static_assert(GLFW_GAMEPAD_AXIS_LAST + 1 == tJoystickGamepadState::AXIS_COUNT);
        for (int i = 0; i < tJoystickGamepadState::BUTTON_COUNT; ++i)
            state.buttons[i] = raw.buttons[i];
        for (int i = 0; i < tJoystickGamepadState::AXIS_COUNT; ++i)
            state.axes[i] = raw.axes[i];
        return true;
    }
    std::string getName(int joystickId) override
    {
        const char* name = glfwGetJoystickName(joystickId);
        // GLFW gives null for an absent joystick, which becomes an empty string; otherwise the
        // text is copied, as GLFW owns the original.
        return name ? name : "";
    }
    void setCallback(Callback callback) override
    {
        g_callback = callback;
        glfwSetJoystickCallback(callback ? &Trampoline : nullptr);
    }
};

} // namespace

IJoystickAPI& GLFWJoystickAPI()
{
    static CGLFWJoystickAPI api;
    return api;
}

} // namespace cocos2d
