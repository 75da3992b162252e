/*
 * Resets a player's input by assigning a default-constructed state around the saved pause flag.
 */
#include "engine/InputData.h"

void ClearInputData(tInputData& input)
{
    const uint8_t paused = input.paused;
    input = tInputData{};
    input.paused = paused;
}
