// One player's input state as the engine keeps it: the digital sticks, coin and start,
// the six analogue axes, the analogue buttons and the pause flag.
#pragma once

#include <cstdint>

struct tInputData {
    uint16_t joystick[3] = {}; // eKXDigitalJoystick bits of sticks 0 to 2
    uint8_t coin = 0;
    uint8_t start = 0;
    int32_t analogue[6] = {}; // axes 0 to 5
    uint16_t analogueButtons = 0;
    uint8_t paused = 0;
};

// Every field to zero but the pause flag, which outlives a player's input.
void ClearInputData(tInputData& input);
