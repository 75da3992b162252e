// How the loopback tests judge lossy media: a decoded H.264 picture against the picture
// the server coded, and decoded audio against the tone it streamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxtest {

// Below this a picture is not the one that was sent (a stale, shifted or broken picture
// scores far lower; the moving scene at the loopback server's bit rates scores above 35).
inline constexpr double kH264MinSnrDb = 30.0;

// Signal-to-noise ratio in dB (peak 255) of R, G and B over two pictures of 4-byte
// pixels R, G, B, A; the alpha byte is not compared.
double PictureSnr(const uint8_t* decoded, const uint8_t* source, size_t bytes);

// The samples hold the tone on every channel: its frequency dominates (to within one 5 Hz
// step) and each channel's level is that of a sine of this peak (to within a fifth).
void ExpectTone(const std::vector<int16_t>& samples, int channels, int sampleRate, double frequencyHz,
                double amplitude);

} // namespace kxtest
