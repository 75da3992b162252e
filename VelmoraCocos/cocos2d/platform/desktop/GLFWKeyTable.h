// The window view's key table: GLFW's key codes onto the engine's key codes. Keypad
// digits give the main digits; a key the engine has no code for gives KEY_NONE.
#pragma once

#include "cocos2d/base/EventKeyboard.h"

#include <cstddef>
#include <utility>

namespace cocos2d {

// Every GLFW 3.3 key (GLFW_KEY_UNKNOWN included) and its engine key code.
struct tGLFWKeyPair {
    int glfwKey;
    EventKeyboard::KeyCode keyCode;
};
const tGLFWKeyPair* GLFWKeyTable(size_t& count);

// KEY_NONE for codes outside the table.
EventKeyboard::KeyCode GLFWKeyToKeyCode(int glfwKey);

} // namespace cocos2d
