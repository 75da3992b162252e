// Pictures made by the real libraries at test time: PNG through libpng's simplified
// writer, JPEG through libjpeg (baseline, progressive, or with a scan script of its own).
#pragma once

#include <cstdint>
#include <vector>

namespace cocostest {

// format: a libpng PNG_FORMAT_* value (PNG_FORMAT_RGBA, PNG_FORMAT_GRAY, ...); pixels hold
// width x height of it, rows from the top.
std::vector<uint8_t> MakePNG(int width, int height, const std::vector<uint8_t>& pixels, uint32_t format);

// RGB pixels, rows from the top. scans: 0 baseline; 1 libjpeg's own progressive script;
// n > 1 a grey picture in exactly n scans (successive approximation of every AC band).
std::vector<uint8_t> MakeJPEG(int width, int height, const std::vector<uint8_t>& rgb, int quality, int scans = 0);

// The PNG with the width and height in its header replaced (and its CRC fixed).
std::vector<uint8_t> WithPNGSize(std::vector<uint8_t> png, uint32_t width, uint32_t height);
// The JPEG with the width and height of its frame header replaced.
std::vector<uint8_t> WithJPEGSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height);

// A picture of distinct pixels: each channel a function of x, y and the channel.
std::vector<uint8_t> PatternRGBA(int width, int height);

} // namespace cocostest
