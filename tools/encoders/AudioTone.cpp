/*
 * Makes sine blocks and measures decoded audio against them. The generator keeps its position
 * between calls, so each block takes up the count where the last one stopped. The measures keep no
 * state: they pick one channel out of interleaved samples, and the frequency scan windows that
 * channel once and then runs one filter pass over it for each step.
 */
#include "encoders/AudioTone.h"

#include <cmath>
#include <numbers>

// A rate or channel count of zero or below becomes 1, which keeps the division and the modulo in
// Next defined.
CToneGenerator::CToneGenerator(double frequencyHz, int32_t sampleRate, int32_t channels, double amplitude)
    : m_frequency(frequencyHz), m_sampleRate(sampleRate > 0 ? sampleRate : 1), m_channels(channels > 0 ? channels : 1),
      m_amplitude(amplitude)
{
}

void CToneGenerator::Next(size_t frames, std::vector<int16_t>& out)
{
    out.reserve(out.size() + frames * static_cast<size_t>(m_channels));
    for (size_t i = 0; i < frames; ++i, ++m_position) {
        // The phase from the whole position, so that long runs do not drift.
        const double phase = 2.0 * std::numbers::pi * m_frequency *
                             static_cast<double>(m_position % static_cast<uint64_t>(m_sampleRate)) / m_sampleRate;
        const auto value = static_cast<int16_t>(std::lround(m_amplitude * std::sin(phase)));
        for (int32_t c = 0; c < m_channels; ++c)
            out.push_back(value);
    }
}

namespace {

// Runs a two-state recurrence tuned to one frequency over the samples; the last line turns the
// final two states into a squared magnitude. The result grows with the length and level of x, so
// it only ranks frequencies measured on the same x.
double GoertzelPower(const std::vector<double>& x, double frequency, int32_t sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (double v : x) {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

} // namespace

double DominantFrequency(const std::vector<int16_t>& samples, int32_t channels, int32_t channel, int32_t sampleRate,
                         double lowHz, double highHz, double stepHz)
{
    if (channels <= 0 || channel < 0 || channel >= channels || sampleRate <= 0 || stepHz <= 0.0)
        return 0.0;
    // Samples of an incomplete last frame are ignored: 7 stereo samples make 3 frames.
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The window falls to zero at both ends, so a tone cut off mid-cycle spreads less power
        // into neighbouring frequencies.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                    static_cast<double>(frames > 1 ? frames - 1 : 1));
        x[i] = window * samples[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    }
    double best = lowHz;
    // Below any real power, so the first step is taken even for silence, which therefore returns
    // lowHz. On a tie the lower frequency stays.
    double bestPower = -1.0;
    for (double f = lowHz; f <= highHz; f += stepHz) {
        const double power = GoertzelPower(x, f, sampleRate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// The mono samples 3 and -4 give the root of 25 / 2, about 3.54. Bad channel arguments and empty
// input give 0, the same as silence.
double ChannelRms(const std::vector<int16_t>& samples, int32_t channels, int32_t channel)
{
    if (channels <= 0 || channel < 0 || channel >= channels)
        return 0.0;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    if (frames == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(frames));
}
