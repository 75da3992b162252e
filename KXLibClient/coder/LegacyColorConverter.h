// The H.264 stage's own colour conversion: 8-bit planar YUV into 4-byte pixels R, G, B,
// 255 (KX_FORMAT_JSXRGB) with integer BT.601 arithmetic on limited-range samples.
//
// Pure functions on caller-owned memory: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

// One decoded 8-bit planar YUV picture: three planes, each with its own line size (bytes
// from one row to the next). The chroma planes are (width >> shiftX, rounded up) by
// (height >> shiftY, rounded up) samples: shifts 1, 1 for 4:2:0, 1, 0 for 4:2:2 and 0, 0
// for 4:4:4.
struct tYUVPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    int width = 0;
    int height = 0;
    int chromaShiftX = 1;
    int chromaShiftY = 1;
};

// One pixel, in the byte order R, G, B, 255. Each channel is (value >> 8), 0 for a
// negative value and 255 above 65535, where y = 298 * Y - 4640 and
// R = y + 409 (V - 128), G = y - 100 (U - 128) - 208 (V - 128), B = y + 516 (U - 128).
void legacyColorConvertPixel(uint8_t Y, uint8_t U, uint8_t V, uint8_t out[4]);

// Writes width x height pixels R, G, B, 255 at out, row after row with no gap. Only the
// area both the picture and the output cover is converted (never more than width pixels
// a row, never a plane read beyond the picture's size); the rest of the output is opaque
// black. False, with out untouched, when a plane is missing, a size is not positive, a
// shift is outside 0..2 or outSize is smaller than width * height * 4.
bool legacyColorConverter(const tYUVPlanes& picture, int width, int height, uint8_t* out, size_t outSize);
