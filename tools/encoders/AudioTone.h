// Test tones for the audio path: a sine generator that keeps its phase from block to
// block, and the two measures the tests check decoded audio by (dominant frequency and
// level).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CToneGenerator {
public:
    // amplitude is the peak in 16-bit units; every channel carries the same tone.
    CToneGenerator(double frequencyHz, int32_t sampleRate, int32_t channels, double amplitude);

    // Appends the next frames sample frames, interleaved.
    void Next(size_t frames, std::vector<int16_t>& out);
    int32_t GetSampleRate() const { return m_sampleRate; }
    int32_t GetChannels() const { return m_channels; }

private:
    double m_frequency;
    int32_t m_sampleRate;
    int32_t m_channels;
    double m_amplitude;
    uint64_t m_position = 0; // sample frames made so far
};

// The frequency, in steps of stepHz between lowHz and highHz, at which one channel of the
// interleaved samples has the most energy (a Hann-windowed Goertzel scan).
double DominantFrequency(const std::vector<int16_t>& samples, int32_t channels, int32_t channel, int32_t sampleRate,
                         double lowHz, double highHz, double stepHz);

// Root mean square of one channel, in 16-bit units.
double ChannelRms(const std::vector<int16_t>& samples, int32_t channels, int32_t channel);
