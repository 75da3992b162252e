/*
 * Loads a whole WAV file into memory and walks its chunks until the data chunk, then lets a test
 * look for a known stretch of samples in the result. The format chunk has to come before the data
 * chunk, because the sample width it gives decides whether the samples are accepted.
 */
#include "support/WaveFile.h"

#include "osa/ByteReader.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstring>

namespace kxtest {

// The format fields may already be filled in when this returns false, so out counts only after
// true.
bool ReadWaveFile(const std::string& path, tWavePcm& out)
{
    const std::string bytes = ReadFile(path);
    ByteReader r(bytes.data(), bytes.size());
    char riff[4] = {};
    char wave[4] = {};
    uint32_t riffSize = 0;
    if (!r.bytes(riff, 4) || !r.u32(riffSize) || !r.bytes(wave, 4) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(wave, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    while (r.remaining() >= 8) {
        char id[4] = {};
        uint32_t length = 0;
        r.bytes(id, 4);
        r.u32(length);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            uint16_t tag = 0, channels = 0, align = 0, bits = 0;
            uint32_t rate = 0, byteRate = 0;
            // A second reader confined to this chunk leaves r at the chunk's start, so the skip
            // below passes the whole chunk, extra fields included.
            ByteReader f(r.data() + r.position(), std::min<size_t>(length, r.remaining()));
            if (!f.u16(tag) || !f.u16(channels) || !f.u32(rate) || !f.u32(byteRate) || !f.u16(align) || !f.u16(bits))
                return false;
            out.channels = channels;
            out.sampleRate = static_cast<int>(rate);
            out.bitsPerSample = bits;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat || out.bitsPerSample != 16)
                return false;
            // Whole samples only: 7 bytes give 3.
            const size_t take = std::min<size_t>(length, r.remaining()) / 2;
            out.samples.resize(take);
            for (size_t i = 0; i < take; ++i)
                r.i16(out.samples[i]);
            return r.ok();
        }
        // Chunks are padded to an even length, so one of 5 bytes skips 6.
        if (!r.skip(std::min<size_t>(length + (length & 1), r.remaining())))
            return false;
    }
    return false;
}

long FindFrames(const std::vector<int16_t>& haystack, const int16_t* pattern, size_t patternSamples, int channels)
{
    if (channels <= 0 || patternSamples == 0 || haystack.size() < patternSamples)
        return -1;
    // Stepping by whole frames keeps a match from starting on the wrong channel; in stereo, a
    // match at sample 6 returns 3.
    for (size_t start = 0; start + patternSamples <= haystack.size(); start += static_cast<size_t>(channels)) {
        if (std::equal(pattern, pattern + patternSamples, haystack.begin() + static_cast<long>(start)))
            return static_cast<long>(start / static_cast<size_t>(channels));
    }
    return -1;
}

} // namespace kxtest
