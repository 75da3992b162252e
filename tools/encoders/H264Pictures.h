// Smooth pictures for the lossy H.264 coder, in the client's R, G, B, 255 layout
// (KX_FORMAT_JSXRGB) with rows back to back. The same arguments give the same bytes.
//
// Test and server side only. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using tRgba = std::array<uint8_t, 4>;

std::vector<uint8_t> KXMakeSolidPicture(int width, int height, tRgba colour);
// Red rises across, green down, blue falls along the diagonal, by at most half a step a
// pixel: smooth enough that 4:2:0 sampling changes no pixel by more than a step.
std::vector<uint8_t> KXMakeGradientPicture(int width, int height);
// Picture `index` of a moving scene, the kind of motion a game shows: the gradient
// scrolling three pixels a picture, with fine stripes over it and a white box crossing it.
std::vector<uint8_t> KXMakeMovingPicture(int width, int height, int index);
