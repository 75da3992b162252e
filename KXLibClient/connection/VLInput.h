// The small value types that carry controller state and input identities between the
// controller layer, the input target, the scene and its overlays.
#pragma once

#include "engine/InputForm.h"
#include "osa/SmallBitset.h"
#include "osa/StrongIntTypedef.h"

#include <array>
#include <cstdint>

// Bits of VLINPUT_GAMEPAD::buttons; bits 10, 11 and 17 to 31 are never set.
enum : uint32_t {
    VLINPUT_BUTTON_DPAD_UP = 0x0001,
    VLINPUT_BUTTON_DPAD_DOWN = 0x0002,
    VLINPUT_BUTTON_DPAD_LEFT = 0x0004,
    VLINPUT_BUTTON_DPAD_RIGHT = 0x0008,
    VLINPUT_BUTTON_START = 0x0010,
    VLINPUT_BUTTON_BACK = 0x0020,
    VLINPUT_BUTTON_LEFT_THUMB = 0x0040,
    VLINPUT_BUTTON_RIGHT_THUMB = 0x0080,
    VLINPUT_BUTTON_LEFT_SHOULDER = 0x0100,
    VLINPUT_BUTTON_RIGHT_SHOULDER = 0x0200,
    VLINPUT_BUTTON_A = 0x1000, // bottom face button
    VLINPUT_BUTTON_B = 0x2000, // right face button
    VLINPUT_BUTTON_X = 0x4000, // left face button
    VLINPUT_BUTTON_Y = 0x8000, // top face button
    VLINPUT_BUTTON_GUIDE = 0x10000,
};

// One gamepad at one moment; zero means nothing pressed, sticks centred, triggers released.
struct VLINPUT_GAMEPAD {
    uint32_t buttons = 0;
    uint8_t leftTrigger = 0;  // 0 released .. 255 fully pressed
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0; // positive = right
    int16_t thumbLY = 0; // positive = up
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
};

bool operator==(const VLINPUT_GAMEPAD& a, const VLINPUT_GAMEPAD& b);
bool operator!=(const VLINPUT_GAMEPAD& a, const VLINPUT_GAMEPAD& b);

// One reading of a gamepad as a source reports it. The packet number rises by one each
// time the reading differs from the record the caller holds; two readings of the same
// pad position with different numbers therefore differ.
struct VLINPUT_STATE {
    uint32_t packetNumber = 0;
    VLINPUT_GAMEPAD gamepad;
};

bool operator==(const VLINPUT_STATE& a, const VLINPUT_STATE& b);
bool operator!=(const VLINPUT_STATE& a, const VLINPUT_STATE& b);

// Merges source into target, where several devices feed one gamepad index or one player:
// buttons OR, the larger trigger, and per stick axis the larger magnitude (ties go to the
// source; -32768 counts as 32768).
void CombineGamepads(VLINPUT_GAMEPAD& target, const VLINPUT_GAMEPAD& source);

// The set of input forms that fed a gamepad index, or that are to be cleared.
using InputFormSet = velmora::SmallBitset<INPUT_FORM, uint16_t>;
// Every real input form, INPUT_FORM_TOUCH to INPUT_FORM_PEN (126): clears every kind of input.
inline constexpr InputFormSet kAllRealInputForms{static_cast<uint16_t>(126)};

// Typed indices of the input layer.
struct GamepadIndexStrongIntTypedef {};
struct SDLJoystickIndexType {};
struct SDLJoystickIDType {};
struct FireButtonIndexType {};
struct KeyIndexType {};

// Slot of the controller registry: 0 to 3 are gamepads; -1 (also the invalid value) is the
// shared slot of TV remotes and injected input.
using GamepadIndex = StrongIntTypedef<int, GamepadIndexStrongIntTypedef, -1>;
// Device index of the controller library.
using SDLJoystickIndex = StrongIntTypedef<int, SDLJoystickIndexType, -1>;
// Joystick instance id of the controller library.
using SDLJoystickID = StrongIntTypedef<int, SDLJoystickIDType, -1>;
// On-screen fire button, 1-based.
using FireButtonIndex = StrongIntTypedef<unsigned, FireButtonIndexType, 0u>;
// Key of the on-screen keyboard.
using KeyIndex = StrongIntTypedef<int, KeyIndexType, -1>;

// The order in which the registry and the input target always walk the gamepad indices.
inline constexpr std::array<GamepadIndex, 5> kGamepadIndicesInWalkOrder{
    GamepadIndex(-1), GamepadIndex(0), GamepadIndex(1), GamepadIndex(2), GamepadIndex(3)};
