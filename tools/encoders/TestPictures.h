// Deterministic pictures for exercising the lossless video coders, in the layout a
// decoded frame has (4 bytes B, G, R, x for format 1; 3 bytes for 2; little-endian words
// for 4 and 5; R, G, B, 255 for 6). Each kind stresses one way of coding:
//   runs      flat bands and boxes, mostly copies from the same frame;
//   temporal  a scene that scrolls and has a moving box, mostly copies from earlier frames;
//   literals  noise that nothing predicts.
//
// Test and server side only. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class eTestPicture { Runs, Temporal, Literals };

// Bytes a pixel of the format takes in a decoded frame (0 for formats without pixels).
size_t KXTestPixelBytes(int format);
// Frame `index` of a sequence; the same arguments give the same bytes.
std::vector<uint8_t> KXMakeTestPicture(eTestPicture kind, int format, int width, int height, int index,
                                       uint32_t seed = 1);
// Pixels R, G, B, A (as KXMakeMovingPicture makes them) in the layout of the format; the
// alpha byte is not kept.
std::vector<uint8_t> KXConvertRgbaPicture(const std::vector<uint8_t>& rgba, int format);
