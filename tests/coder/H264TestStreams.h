// Pictures and real H.264 streams made at test time with libx264, for the H.264 stage's
// tests, benchmark and fuzz seeds. Pictures are R, G, B, 255 rows without gaps.
#pragma once

#include "encoders/H264Encoder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

using Rgba = std::array<uint8_t, 4>;

std::vector<uint8_t> SolidPicture(int width, int height, Rgba colour);
// Red rises across, green down, blue falls along the diagonal, by at most half a step a
// pixel: smooth enough that 4:2:0 sampling changes no pixel by more than a step.
std::vector<uint8_t> GradientPicture(int width, int height);
// The gradient scrolling by a few pixels a picture, with a white box crossing it: the
// kind of motion a game shows.
std::vector<uint8_t> MovingPicture(int width, int height, int index);

Rgba PixelAt(const uint8_t* rgba, int width, int col, int row);
std::string Show(const Rgba& pixel);
// The first pixels (at most three) of `got` that differ from `want` by more than
// `tolerance` in any channel, as text; empty when none does.
std::string Differences(const uint8_t* got, const uint8_t* want, int width, int height, int tolerance);

// Encodes each picture in turn (RGBA layout), making the pictures at `keyFrames` key
// frames on request, and flushes; empty with a test failure when the encoder refuses.
std::vector<tH264Packet> Encode(const tH264EncoderSettings& settings, const std::vector<std::vector<uint8_t>>& pictures,
                                const std::vector<int>& keyFrames = {});

// Settings for a lossless-quality low-latency stream of this size.
tH264EncoderSettings FaithfulSettings(int width, int height);

} // namespace h264test
