// Reads the 16-bit PCM WAV files that OpenAL Soft's wave writer makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct tWavePcm {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<int16_t> samples; // interleaved
};

// False when the file is missing, is no RIFF WAVE or holds no 16-bit PCM data chunk. A
// data length beyond the end of the file (a writer that was not closed) is cut to the file.
bool ReadWaveFile(const std::string& path, tWavePcm& out);

// Where the interleaved pattern first appears in the samples, in sample frames; -1 if not.
long FindFrames(const std::vector<int16_t>& haystack, const int16_t* pattern, size_t patternSamples, int channels);

} // namespace kxtest
