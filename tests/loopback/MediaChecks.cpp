/*
 * Measures how close decoded media come to their source: pictures by mean squared error, audio by
 * dominant frequency and level per channel.
 */
#include "MediaChecks.h"

#include "encoders/AudioTone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kxtest {

double PictureSnr(const uint8_t* decoded, const uint8_t* source, size_t bytes)
{
    double squares = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        if (i % 4 == 3)
            continue;
        const double d = static_cast<double>(decoded[i]) - static_cast<double>(source[i]);
        squares += d * d;
        ++count;
    }
    if (count == 0)
        return 0.0;
    // Identical pictures would divide by zero, so they get a fixed high score.
    if (squares == 0.0)
        return 99.0;
    // If every compared byte is off by 1, squares equals count and the result is about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squares);
}

void ExpectTone(const std::vector<int16_t>& samples, int channels, int sampleRate, double frequencyHz,
                double amplitude)
{
    ASSERT_GT(channels, 0);
    ASSERT_GE(samples.size(), static_cast<size_t>(sampleRate / 10 * channels)) << "under 100 ms of audio";
    // A sine's RMS is its peak over the square root of 2: a peak of 10000 expects 7071, give or
    // take 1414.
    const double rms = amplitude / std::sqrt(2.0);
    for (int channel = 0; channel < channels; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(DominantFrequency(samples, channels, channel, sampleRate, 100.0, 4000.0, 5.0), frequencyHz, 5.0);
        EXPECT_NEAR(ChannelRms(samples, channels, channel), rms, rms / 5.0);
    }
}

} // namespace kxtest
