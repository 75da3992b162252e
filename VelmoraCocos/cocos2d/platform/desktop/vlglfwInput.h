// The client's input hooks over the window library (stock GLFW 3.3).
//
// The desktop window view initialises the library with vlglfwInit and sets its key,
// mouse-button and focus callbacks through the vlglfwSet*Callback functions below rather
// than GLFW's own: the hooks stand between GLFW and those callbacks and give them the
// client's rules:
// - a release reaches the application only for a key or mouse button the hooks hold as
//   pressed, so each release arrives once; a repeat of a key they have released (by
//   vlglfwClearKeyboard, or on focus loss) arrives as a new press;
// - an Escape press calls the back-pressed handler instead of the key callback, once per
//   press; its repeats and its release reach nobody;
// - when the window loses focus, the focus callback runs, then every held key and mouse
//   button is released (with mods 0), as vlglfwClearKeyboard does.
// Ctrl plays the part of the Command key (Super belongs to the window manager). X11 drops
// no key-up of a Ctrl shortcut, so the game window sees every Ctrl key go down and up, and
// the web view's text fields take Ctrl+A/C/V/X/Z themselves while they have focus.
//
// Everything here runs on the main thread, where the window library runs.
#pragma once

#include <GLFW/glfw3.h>

#ifdef __cplusplus
extern "C" {
#endif

// glfwInit, then the mapping table (null-terminated, the SDL mapping format; start-up
// passes GetSDLMappings()) pushed into GLFW's gamepad database one entry at a time. GLFW's
// own built-in list stays underneath; an entry of ours replaces one with the same GUID,
// and entries for other platforms are skipped. An entry GLFW rejects (it raises
// GLFW_INVALID_VALUE, which also reaches the application's error callback) undoes the
// initialisation: GLFW_FALSE. Called once at start-up, before any window exists.
int vlglfwInit(const char* const* mappings);
// Forgets every window's input state and clears the first-responder lock, then glfwTerminate.
void vlglfwTerminate(void);

// The window view's callbacks; each returns the previous one (null at first).
GLFWkeyfun vlglfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback);
GLFWmousebuttonfun vlglfwSetMouseButtonCallback(GLFWwindow* window, GLFWmousebuttonfun callback);
GLFWwindowfocusfun vlglfwSetWindowFocusCallback(GLFWwindow* window, GLFWwindowfocusfun callback);
// Forgets the window's input state, then glfwDestroyWindow.
void vlglfwDestroyWindow(GLFWwindow* window);

// The application's back action, called for each Escape press (process-wide).
typedef void (*vlglfwbackpressedfun)(void);
vlglfwbackpressedfun vlglfwSetBackPressedCallback(vlglfwbackpressedfun callback);

// While locked, keyboard focus stays with the game window: the web view asks
// vlglfwIsFirstResponderLocked before it takes focus and leaves it alone. One
// process-wide flag, whatever the window. The scene locks when it hides the web view to
// show a game and unlocks when the web view returns.
void vlglfwLockFirstResponder(GLFWwindow* window);
void vlglfwUnlockFirstResponder(GLFWwindow* window);
int vlglfwIsFirstResponderLocked(void);

// Releases every key the window holds as pressed (ascending key code, with its scan code
// and mods 0) through the key callback, then every held mouse button through the
// mouse-button callback. The scene calls it when the web view returns, so that nothing
// stays down in the game or the key-state store.
void vlglfwClearKeyboard(GLFWwindow* window);

// Before vlglfwInit (or after vlglfwTerminate), the lock, unlock, clear and set-callback
// functions change nothing and report GLFW_NOT_INITIALIZED (0x00010001) to the
// application's error callback, as the library's own calls do.

#ifdef __cplusplus
}
#endif
