/*
 * Generates repeatable pictures by hashing position, frame index and seed into a colour, with no
 * stored random state. KXMakeTestPicture picks a 24-bit colour for each pixel and Put packs it
 * into the requested format; KXConvertRgbaPicture sends existing pixels through the same Put, so
 * both give identical layouts.
 */
#include "encoders/TestPictures.h"

#include <cstring>

namespace {

// Each step is reversible (xor with a shifted copy, multiplication by an odd number), so different
// inputs always give different outputs, and 0 stays 0.
uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

void Put(uint8_t* p, int format, uint32_t rgb)
{
    const uint8_t r = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8), b = static_cast<uint8_t>(rgb);
    switch (format) {
    case 1:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = static_cast<uint8_t>(rgb >> 24); // the unused byte is not kept by the coders
        break;
    case 2:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        break;
    case 4: {
        // Keeps the top 5, 6 and 5 bits. 0xff2040 gives 31, 8 and 8, which pack to 0xF908 and are
        // stored as 08 F9.
        const uint16_t w = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case 5: {
        // Five bits each with the top bit clear: 0xff2040 becomes 0x7C88.
        const uint16_t w = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case 6:
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
        break;
    default:
        break;
    }
}

// One flat colour for each cell of 40 by 6 pixels. The row factor of 31 keeps cell inputs distinct
// up to 1240 pixels across; beyond that, cells share colours with the next row of cells.
uint32_t Band(int x, int y, uint32_t seed)
{
    return Mix(seed * 977 + static_cast<uint32_t>(y / 6) * 31 + static_cast<uint32_t>(x / 40)) & 0xffffffu;
}

} // namespace

size_t KXTestPixelBytes(int format)
{
    switch (format) {
    case 1:
    case 6: return 4;
    case 2: return 3;
    case 4:
    case 5: return 2;
    default: return 0;
    }
}

std::vector<uint8_t> KXMakeTestPicture(eTestPicture kind, int format, int width, int height, int index, uint32_t seed)
{
    const size_t bytes = KXTestPixelBytes(format);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * bytes);
    // The 8x8 box moves 3 right and 2 down a frame and wraps: at width 320, frame 104 is back at
    // 312 % 312 = 0. A side of 8 or less pins it to 0 on that axis.
    const int boxX = (index * 3) % (width > 8 ? width - 8 : 1);
    const int boxY = (index * 2) % (height > 8 ? height - 8 : 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            switch (kind) {
            case eTestPicture::Runs:
                // The index is part of the seed, so every band is recoloured in each frame and
                // earlier frames are of little use for prediction.
                rgb = Band(x, y, seed + static_cast<uint32_t>(index));
                if (x >= boxX && x < boxX + 8 && y >= boxY && y < boxY + 8)
                    rgb = 0xff2040;
                break;
            case eTestPicture::Temporal:
                // A detailed scene that scrolls one pixel a frame, and a box that moves.
                rgb = Mix(seed + static_cast<uint32_t>(x + index) * 7919u + static_cast<uint32_t>(y) * 104729u) |
                      (Mix(static_cast<uint32_t>(x)) & 0xff000000u);
                if (x >= boxX && x < boxX + 8 && y >= boxY && y < boxY + 8)
                    rgb = 0x20ff40;
                break;
            case eTestPicture::Literals:
                rgb = Mix(seed * 0x9e3779b9u + static_cast<uint32_t>(index) * 65537u +
                          static_cast<uint32_t>(y * width + x));
                break;
            }
            Put(&frame[(static_cast<size_t>(y) * width + x) * bytes], format, rgb);
        }
    }
    return frame;
}

std::vector<uint8_t> KXConvertRgbaPicture(const std::vector<uint8_t>& rgba, int format)
{
    const size_t bytes = KXTestPixelBytes(format);
    const size_t pixels = rgba.size() / 4;
    std::vector<uint8_t> frame(pixels * bytes);
    // An unknown format has zero bytes a pixel, so the loop is skipped and the result is empty.
    // Bytes short of a whole source pixel are dropped by the division above.
    for (size_t i = 0; i < pixels && bytes != 0; ++i) {
        const uint8_t* p = &rgba[i * 4];
        Put(&frame[i * bytes], format, uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
    return frame;
}
