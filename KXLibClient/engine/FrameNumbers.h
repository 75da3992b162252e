// Rules for the 16-bit frame numbers of the video and audio streams. Frame numbers run
// from 1 to 65535 and then start again at 1: 0 is never used.
#pragma once

#include <cstdint>

// Frames from `from` to `to`, counting across the wrap (which skips frame 0).
int GetFrameDifference(uint16_t from, uint16_t to);
// True when `newer` lies so far below `older` (more than 20000) that the sequence has
// wrapped rather than an old frame arriving late.
bool FrameNumberProbablyWrapped(uint16_t older, uint16_t newer);
