// Real H.264 streams made at test time with libx264 for the H.264 stage's tests, and
// the comparisons of pictures (R, G, B, 255 rows without gaps).
#pragma once

#include "encoders/H264Encoder.h"
#include "encoders/H264Pictures.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

using Rgba = tRgba;

Rgba PixelAt(const uint8_t* rgba, int width, int col, int row);
std::string Show(const Rgba& pixel);
// The first pixels (at most three) of `got` that differ from `want` by more than
// `tolerance` in any channel, as text; empty when none does.
std::string Differences(const uint8_t* got, const uint8_t* want, int width, int height, int tolerance);

// Encodes each picture in turn (RGBA layout), making the pictures at `keyFrames` key
// frames on request, and flushes; empty with a test failure when the encoder refuses.
std::vector<tH264Packet> Encode(const tH264EncoderSettings& settings, const std::vector<std::vector<uint8_t>>& pictures,
                                const std::vector<int>& keyFrames = {});

// Pictures 0 .. count - 1 of the moving scene: each differs from the last, so every
// P-frame carries real data.
std::vector<std::vector<uint8_t>> MovingPictures(int width, int height, int count);
// Flips bits through most of a coded picture, past its headers.
void Damage(std::vector<uint8_t>& packet);

// Settings for a lossless-quality low-latency stream of this size.
tH264EncoderSettings FaithfulSettings(int width, int height);

} // namespace h264test
