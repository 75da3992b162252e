/*
 * Stands between GLFW and the window view's callbacks and remembers, per window, which keys and
 * mouse buttons are held. Attach makes a window's record on the first set-callback call and points
 * GLFW at KeyHook, MouseButtonHook and FocusHook; these find the record, update what is held and
 * then call the stored callback. ReleaseInputs, reached on focus loss and from
 * vlglfwClearKeyboard, sends releases from that same record. Attach refuses until vlglfwInit has
 * succeeded, so initialisation has to come first.
 */
#include "cocos2d/platform/desktop/vlglfwInput.h"

#include "log/KXLog.h"

#include <cstdint>
#include <map>

namespace {

// What the hooks keep per window.
struct tWindowInput {
    // Any of the three callbacks may be null: the hooks then still keep the held state and just
    // call nobody.
    GLFWkeyfun key = nullptr;
    GLFWmousebuttonfun mouseButton = nullptr;
    GLFWwindowfocusfun focus = nullptr;
    std::map<int, int> heldKeys; // key -> scan code of its press, ascending by key
    uint8_t heldButtons = 0;     // bit b: mouse button b (GLFW has eight)
};

// All of these belong to the main thread.
bool g_initialised = false;
bool g_firstResponderLocked = false;
vlglfwbackpressedfun g_backPressed = nullptr;
std::map<GLFWwindow*, tWindowInput> g_windows;

// While vlglfwInit pushes the mapping table.
GLFWerrorfun g_applicationErrorCallback = nullptr;
bool g_mappingRejected = false;

// Null for a window without a record. std::map does not move its entries, so the pointer survives
// changes to other windows, but not the erasure of this one; code that has run a callback must
// look it up again.
tWindowInput* Find(GLFWwindow* window)
{
    const auto found = g_windows.find(window);
    return found != g_windows.end() ? &found->second : nullptr;
}

// main thread
void ReportNotInitialised()
{
    // The callback GLFW would call, without changing it.
    const GLFWerrorfun callback = glfwSetErrorCallback(nullptr);
    glfwSetErrorCallback(callback);
    if (callback)
        callback(GLFW_NOT_INITIALIZED, "The window library is not initialised");
}

// main thread
void CaptureMappingError(int code, const char* description)
{
    // Other error codes are passed on but do not by themselves count as a refusal.
    if (code == GLFW_INVALID_VALUE)
        g_mappingRejected = true;
    if (g_applicationErrorCallback)
        g_applicationErrorCallback(code, description);
}

// main thread
bool PushMappings(const char* const* mappings)
{
    // The application's callback is kept aside so that CaptureMappingError can forward to it, and
    // is put back before returning, whether or not the table was accepted. The loop stops at the
    // first refused entry.
    g_applicationErrorCallback = glfwSetErrorCallback(&CaptureMappingError);
    bool accepted = true;
    for (const char* const* mapping = mappings; *mapping && accepted; ++mapping) {
        g_mappingRejected = false;
        // GLFW says TRUE even for a line it refuses; the error is the only sign.
        accepted = glfwUpdateGamepadMappings(*mapping) == GLFW_TRUE && !g_mappingRejected;
        if (!accepted)
            KXLogLine(LOG_LEVEL_ERROR, "GLFW: controller mapping refused: '%s'", *mapping);
    }
    glfwSetErrorCallback(g_applicationErrorCallback);
    g_applicationErrorCallback = nullptr;
    return accepted;
}

// main thread
void ReleaseInputs(GLFWwindow* window)
{
    tWindowInput* input = Find(window);
    if (!input)
        return;
    // The held state is emptied before any callback runs, so a callback that calls
    // vlglfwClearKeyboard cannot release the same input twice, and a key pressed meanwhile goes
    // into the new map and is left alone. The explicit clear is needed because a moved-from map
    // has no guaranteed content.
    const std::map<int, int> keys = std::move(input->heldKeys);
    input->heldKeys.clear();
    const uint8_t buttons = input->heldButtons;
    input->heldButtons = 0;

    for (const auto& [key, scancode] : keys) {
        // A callback may destroy the window or change its callbacks: look again each time.
        input = Find(window);
        if (!input)
            return;
        if (input->key)
            input->key(window, key, scancode, GLFW_RELEASE, 0);
    }
    for (int button = 0; button <= GLFW_MOUSE_BUTTON_LAST; ++button) {
        if (!(buttons & (1u << button)))
            continue;
        input = Find(window);
        if (!input)
            return;
        if (input->mouseButton)
            input->mouseButton(window, button, GLFW_RELEASE, 0);
    }
}

// main thread
void KeyHook(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    tWindowInput* input = Find(window);
    if (!input)
        return;
    // Handled before the held-key bookkeeping, so Escape never enters heldKeys and ReleaseInputs
    // never sends a release for it.
    if (key == GLFW_KEY_ESCAPE) {
        if (action == GLFW_PRESS && g_backPressed)
            g_backPressed();
        return;
    }
    // A key GLFW has no code for cannot be told apart from another: passed on as it comes.
    if (key != GLFW_KEY_UNKNOWN) {
        const bool held = input->heldKeys.count(key) != 0;
        if (action == GLFW_RELEASE) {
            if (!held)
                return;
            input->heldKeys.erase(key);
        } else {
            // Example: A is held, vlglfwClearKeyboard releases it, and the user's finger stays
            // down. The next repeat finds A not held, goes out as a press and records it again, so
            // the later physical release is passed on once.
            if (action == GLFW_REPEAT && !held)
                action = GLFW_PRESS;
            input->heldKeys[key] = scancode;
        }
    }
    if (input->key)
        input->key(window, key, scancode, action, mods);
}

// main thread
void MouseButtonHook(GLFWwindow* window, int button, int action, int mods)
{
    tWindowInput* input = Find(window);
    if (!input)
        return;
    if (button >= 0 && button <= GLFW_MOUSE_BUTTON_LAST) {
        // Button 2 has bit 0x04: with buttons 0 and 2 held (0x05), its release leaves 0x01. A
        // button outside the eight has no bit and is passed on untracked.
        const uint8_t bit = static_cast<uint8_t>(1u << button);
        if (action == GLFW_RELEASE) {
            if (!(input->heldButtons & bit))
                return;
            input->heldButtons = static_cast<uint8_t>(input->heldButtons & ~bit);
        } else {
            input->heldButtons = static_cast<uint8_t>(input->heldButtons | bit);
        }
    }
    if (input->mouseButton)
        input->mouseButton(window, button, action, mods);
}

// main thread
void FocusHook(GLFWwindow* window, int focused)
{
    tWindowInput* input = Find(window);
    if (!input)
        return;
    if (input->focus)
        input->focus(window, focused);
    // GLFW releases what it holds right after this as well; those releases find nothing
    // held here any more and go no further.
    if (!focused)
        ReleaseInputs(window);
}

// main thread
tWindowInput* Attach(GLFWwindow* window)
{
    // Shared by the three set-callback functions; null means nothing was changed. try_emplace
    // leaves an existing record as it is, so the GLFW hooks are installed once per record and
    // later calls just swap the stored callback.
    if (!g_initialised) {
        ReportNotInitialised();
        return nullptr;
    }
    if (!window)
        return nullptr;
    const auto [entry, added] = g_windows.try_emplace(window);
    if (added) {
        glfwSetKeyCallback(window, &KeyHook);
        glfwSetMouseButtonCallback(window, &MouseButtonHook);
        glfwSetWindowFocusCallback(window, &FocusHook);
    }
    return &entry->second;
}

} // namespace

extern "C" {

int vlglfwInit(const char* const* mappings)
{
    // g_initialised becomes true only after the mappings are accepted; a refused table terminates
    // GLFW again, so the caller has nothing to undo.
    if (glfwInit() != GLFW_TRUE)
        return GLFW_FALSE;
    if (mappings && !PushMappings(mappings)) {
        glfwTerminate();
        g_initialised = false;
        g_windows.clear();
        return GLFW_FALSE;
    }
    g_initialised = true;
    return GLFW_TRUE;
}

void vlglfwTerminate(void)
{
    g_initialised = false;
    g_firstResponderLocked = false;
    // Emptied before GLFW goes down: the window pointers used as keys are dead afterwards, and a
    // hook called during the shutdown finds no record and does nothing.
    g_windows.clear();
    glfwTerminate();
}

GLFWkeyfun vlglfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback)
{
    tWindowInput* input = Attach(window);
    if (!input)
        return nullptr;
    const GLFWkeyfun previous = input->key;
    input->key = callback;
    return previous;
}

GLFWmousebuttonfun vlglfwSetMouseButtonCallback(GLFWwindow* window, GLFWmousebuttonfun callback)
{
    tWindowInput* input = Attach(window);
    if (!input)
        return nullptr;
    const GLFWmousebuttonfun previous = input->mouseButton;
    input->mouseButton = callback;
    return previous;
}

GLFWwindowfocusfun vlglfwSetWindowFocusCallback(GLFWwindow* window, GLFWwindowfocusfun callback)
{
    tWindowInput* input = Attach(window);
    if (!input)
        return nullptr;
    const GLFWwindowfocusfun previous = input->focus;
    input->focus = callback;
    return previous;
}

void vlglfwDestroyWindow(GLFWwindow* window)
{
    // Erased first, so keys still held get no release callbacks, and a later window at the same
    // address starts with a fresh record.
    g_windows.erase(window);
    glfwDestroyWindow(window);
}

vlglfwbackpressedfun vlglfwSetBackPressedCallback(vlglfwbackpressedfun callback)
{
    const vlglfwbackpressedfun previous = g_backPressed;
    g_backPressed = callback;
    return previous;
}

void vlglfwLockFirstResponder(GLFWwindow*)
{
    if (!g_initialised) {
        ReportNotInitialised();
        return;
    }
    g_firstResponderLocked = true;
}

void vlglfwUnlockFirstResponder(GLFWwindow*)
{
    if (!g_initialised) {
        ReportNotInitialised();
        return;
    }
    g_firstResponderLocked = false;
}

int vlglfwIsFirstResponderLocked(void)
{
    return g_firstResponderLocked ? GLFW_TRUE : GLFW_FALSE;
}

void vlglfwClearKeyboard(GLFWwindow* window)
{
    if (!g_initialised) {
        ReportNotInitialised();
        return;
    }
    // A null window, or one that never had a callback set here, has no record, so nothing happens.
    ReleaseInputs(window);
}

} // extern "C"
