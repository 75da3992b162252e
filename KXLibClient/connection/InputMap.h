// The input map of one player: how keys, pad buttons, sticks and on-screen controls map
// onto the inputs the game on the server understands, and the stick, touch and mouse
// tuning, as the session's control specification text gives them.
//
// Every input source and every mapping target is a 32-bit code whose bits 24 to 27 give
// its kind (eMapKind); the rest depends on the kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora {

enum eMapKind : uint32_t {
    MAP_KIND_SPECIAL = 0,  // none 0, start 1, coin 2 (and all/default 255, text only)
    MAP_KIND_KEY = 1,      // + eKXKeyCode
    MAP_KIND_JOYSTICK = 2, // + (joystick - 1) << 16 + signal
    MAP_KIND_VISUAL = 3,   // + (bank - 1) << 16 + (button - 1)
    MAP_KIND_ANALOGUE = 4, // + axis << 16 + scale (signed, 4096 = 1.0, low 16 bits)
    MAP_KIND_DELAY = 5,    // + index into the delay list (24 bits)
    MAP_KIND_CYCLE = 6,    // + index into the cycle list (16 bits); bit 16 set steps backward
};

inline constexpr uint32_t MAP_CODE_NONE = 0;
inline constexpr uint32_t MAP_CODE_START = 1;
inline constexpr uint32_t MAP_CODE_COIN = 2;
// "all" or "default" as written; never stored.
inline constexpr uint32_t MAP_CODE_ALL = 255;

// Joystick signals (low 16 bits of a kind-2 code). Button n (1 to 26) is n - 1, so
// buttons 17 to 26 share codes with the trigger and stick signals.
enum : uint32_t {
    MAP_JOY_BUTTON_A = 0,
    MAP_JOY_BUTTON_B = 1,
    MAP_JOY_BUTTON_X = 2,
    MAP_JOY_BUTTON_Y = 3,
    MAP_JOY_LEFT_SHOULDER = 4,
    MAP_JOY_RIGHT_SHOULDER = 5,
    MAP_JOY_LEFT_STICK_PRESS = 6,
    MAP_JOY_RIGHT_STICK_PRESS = 7,
    MAP_JOY_LEFT_TRIGGER = 0x10,
    MAP_JOY_RIGHT_TRIGGER = 0x11,
    MAP_JOY_LSTICK_LEFT = 0x12,
    MAP_JOY_LSTICK_RIGHT = 0x13,
    MAP_JOY_LSTICK_UP = 0x14,
    MAP_JOY_LSTICK_DOWN = 0x15,
    MAP_JOY_RSTICK_LEFT = 0x16,
    MAP_JOY_RSTICK_RIGHT = 0x17,
    MAP_JOY_RSTICK_UP = 0x18,
    MAP_JOY_RSTICK_DOWN = 0x19,
    MAP_JOY_UP = 0x100,
    MAP_JOY_DOWN = 0x200,
    MAP_JOY_LEFT = 0x300,
    MAP_JOY_RIGHT = 0x400,
};

// The analogue scale of 1.0.
inline constexpr int MAP_ANALOGUE_UNIT_SCALE = 0x1000;

constexpr uint32_t MapCodeKind(uint32_t code)
{
    return (code >> 24) & 0xF;
}
constexpr uint32_t MapKeyCode(uint32_t key)
{
    return (uint32_t(MAP_KIND_KEY) << 24) | (key & 0xFFFFFF);
}
// joystick is 1 to 3.
constexpr uint32_t MapJoystickCode(uint32_t joystick, uint32_t signal)
{
    return (uint32_t(MAP_KIND_JOYSTICK) << 24) | (((joystick - 1) & 0xFF) << 16) | (signal & 0xFFFF);
}
// bank and button are 1 to 256.
constexpr uint32_t MapVisualCode(uint32_t bank, uint32_t button)
{
    return (uint32_t(MAP_KIND_VISUAL) << 24) | (((bank - 1) & 0xFF) << 16) | ((button - 1) & 0xFFFF);
}
// The scale is composed with OR: adding a negative one would borrow from the axis.
constexpr uint32_t MapAnalogueCode(uint32_t axis, int scale = MAP_ANALOGUE_UNIT_SCALE)
{
    return (uint32_t(MAP_KIND_ANALOGUE) << 24) | ((axis & 0xFF) << 16) | (static_cast<uint32_t>(scale) & 0xFFFF);
}
constexpr uint32_t MapAnalogueAxis(uint32_t code)
{
    return (code >> 16) & 0xFF;
}
constexpr int MapAnalogueScale(uint32_t code)
{
    return static_cast<int16_t>(code & 0xFFFF);
}
constexpr uint32_t MapDelayCode(uint32_t index)
{
    return (uint32_t(MAP_KIND_DELAY) << 24) | (index & 0xFFFFFF);
}
constexpr uint32_t MapCycleCode(uint32_t index, bool backward)
{
    return (uint32_t(MAP_KIND_CYCLE) << 24) | (backward ? 0x10000u : 0u) | (index & 0xFFFF);
}

inline constexpr uint32_t kMaxMapDelayIndex = 0xFFFFFF;
inline constexpr uint32_t kMaxMapCycleIndex = 0xFFFF;

struct MapDelayItem {
    uint32_t delay = 0;  // ms
    uint32_t target = 0; // code
    uint32_t pulse = 0;  // ms; 0 = no pulse
};

// One cycle: the targets it steps through, in order.
struct MapCycleItem {
    std::vector<uint32_t> targets;
};

// Source code -> target codes. An entry whose list is empty silences its source; a source
// without an entry stands for itself.
using MappingTable = std::map<uint32_t, std::vector<uint32_t>>;

struct InputMap {
    // vj block
    int virtualStickCount = 1;
    bool autoCentreStick0 = true;
    bool autoCentreStick1 = true;
    bool sendThumb0 = true;
    bool sendDpad0 = true;
    // swipe block
    bool tapAndHold = false;
    bool tapAndSwipe = false;
    float mouseBoost = 1.0f;
    bool onlyIfPressed = false;
    float mouseTrackingSpeed = 50.0f;
    float touchScaling = 1.0f;
    // map block
    bool diagonals = true;
    bool stickyKeys = false;
    bool flipAnalogueX = false;
    bool flipAnalogueY = false;
    bool forceAnalogue = false;
    bool separateDpad = false;
    bool separateTriggers = false;
    float analogueXScale = 1.0f;
    float analogueYScale = 1.0f;
    float analogueLeftDeadZone = 1.0f;
    float analogueRightDeadZone = 1.0f;
    std::map<int, float> damping; // analogue axis 0..5 -> factor
    bool initialStart = true;
    std::vector<MapDelayItem> delays;
    std::vector<MapCycleItem> cycles;
    bool autoJoystick = false;
    bool autoAnalogue = false;
    bool autoCoinStart = false;
    int autoMapFire = 1;
    bool autoCursorJoy = true;
    bool autoWSADCursor = false;
    bool autoWSADJoy = true;
    // vkeymap block
    std::vector<MapDelayItem> typingDelays;
    std::vector<MapCycleItem> typingCycles;
    bool shiftToggles = true;
    MappingTable gameMappings;
    MappingTable typingMappings;
};

// The parser version that "version" prefixes compare against.
inline constexpr int kInputParserVersion = 5;

// Parses the whole control specification for one player (0 to 3) into map, which starts
// afresh. Returns true on success with error empty. On failure without recovery, error
// holds the text of the error and the result is false. With recovery the parse skips what
// it cannot read, keeps what it mapped and returns true, and error holds the text of the
// last error it met (empty when there was none).
// Text is UTF-8 carried one byte per wide character; it may hold anything at all.
bool ParseInputSpecs(const std::wstring& text, InputMap& map, std::wstring& error, bool recover, int player);

} // namespace velmora
