// The pixel formats a video buffer or stream declares. The value travels as a 32-bit
// integer in format records and texts; only 1 to 6 are valid.
#pragma once

#include <cstdint>

enum tKXvideoFormats : int32_t {
    KX_FORMAT_XRGB = 1,   // B, G, R, one ignored byte: a little-endian word 0x00RRGGBB
    KX_FORMAT_RGB = 2,    // B, G, R
    KX_FORMAT_DATA = 3,   // a coded byte stream of any length, no pixels
    KX_FORMAT_RGB565 = 4, // little-endian 16 bits: red 15-11, green 10-5, blue 4-0
    KX_FORMAT_RGB555 = 5, // little-endian 16 bits: bit 15 ignored, red 14-10, green 9-5, blue 4-0
    KX_FORMAT_JSXRGB = 6, // R, G, B, then 255
};

inline constexpr int32_t KX_FORMAT_FIRST = KX_FORMAT_XRGB;
inline constexpr int32_t KX_FORMAT_LAST = KX_FORMAT_JSXRGB;
