// The process-wide keyboard key-state store.
//
// The scene's key handlers report presses and releases (main thread); the input polling
// thread copies the whole set once per pass. A change callback lets a report wake that
// thread at once. Every call may come from any thread; all of them do nothing (polls leave
// their argument untouched) while no store exists.
#pragma once

#include "osa/KXKeyCode.h"

using KeyChangeCallback = void (*)(void* user);
using EscReleaseCallback = void (*)();

// Creates the store with every key up and no callbacks (application start-up).
void OSAKeyboardInit();
// Destroys the store (application exit).
void OSAKeyboardReset();

// Set or clear the key's bit, then call the key-change callback, also when the bit did not
// change (an auto-repeated press). Codes outside 0..127 are ignored.
void notifyKeyPressed(eKXKeyCode key);
void notifyKeyReleased(eKXKeyCode key);
// Copies the 128 states.
void pollEventKeystates(KXKeyStates& states);
// Releases every key; when any was down, calls the key-change callback.
void ClearEventKeystates();

// Replaces the key-change callback and its user pointer (null removes it). Once this
// returns, the previous callback is never called again. A callback must be cheap and must
// not call back into the store.
void setKeyChangeCallback(KeyChangeCallback callback, void* user);
// Replaces the Escape-release callback; nothing in the client calls it.
void setEscReleaseCallback(EscReleaseCallback callback);

namespace velmora {

// Asks the window library for the physical scan code of a window-library key code
// (glfwGetKeyScancode has this shape and may be called from any thread).
using KeyScancodeSource = int (*)(int windowKey);

// Installed once at start-up; without a source every key passes MapKeyToQWERTY unchanged.
void SetKeyScancodeSource(KeyScancodeSource source);

// For the letters whose places differ between common layouts (A, Q, W, Y, Z): the letter
// at the same physical place on a QWERTY keyboard. Every other key, and a scan code that
// is not one of those places, comes back unchanged.
eKXKeyCode MapKeyToQWERTY(eKXKeyCode key);

} // namespace velmora
