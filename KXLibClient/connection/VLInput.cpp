/*
 * Compares gamepad readings field by field and merges the input of several devices into one
 * gamepad. Merging into a zeroed gamepad yields the source unchanged, so a caller can start from
 * zero and fold in one device after another.
 */
#include "connection/VLInput.h"

bool operator==(const VLINPUT_GAMEPAD& a, const VLINPUT_GAMEPAD& b)
{
    return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger && a.rightTrigger == b.rightTrigger &&
           a.thumbLX == b.thumbLX && a.thumbLY == b.thumbLY && a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

bool operator!=(const VLINPUT_GAMEPAD& a, const VLINPUT_GAMEPAD& b)
{
    return !(a == b);
}

bool operator==(const VLINPUT_STATE& a, const VLINPUT_STATE& b)
{
    return a.packetNumber == b.packetNumber && a.gamepad == b.gamepad;
}

bool operator!=(const VLINPUT_STATE& a, const VLINPUT_STATE& b)
{
    return !(a == b);
}

// Returns the original signed value, not its magnitude, so the direction survives: -32768 against
// 32767 compares as 32768 > 32767 and stays -32768. On 500 against -500 the source's -500 wins.
static int16_t LargerMagnitude(int16_t target, int16_t source)
{
    // In int: the magnitude of -32768 does not fit 16 bits.
    const int t = target < 0 ? -int(target) : int(target);
    const int s = source < 0 ? -int(source) : int(source);
    return t > s ? target : source;
}

void CombineGamepads(VLINPUT_GAMEPAD& target, const VLINPUT_GAMEPAD& source)
{
    target.buttons |= source.buttons;
    if (source.leftTrigger > target.leftTrigger)
        target.leftTrigger = source.leftTrigger;
    if (source.rightTrigger > target.rightTrigger)
        target.rightTrigger = source.rightTrigger;
    target.thumbLX = LargerMagnitude(target.thumbLX, source.thumbLX);
    target.thumbLY = LargerMagnitude(target.thumbLY, source.thumbLY);
    target.thumbRX = LargerMagnitude(target.thumbRX, source.thumbRX);
    target.thumbRY = LargerMagnitude(target.thumbRY, source.thumbRY);
}
