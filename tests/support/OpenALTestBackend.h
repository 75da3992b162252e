// Chooses OpenAL Soft's backend for a test process: the null device (plays in real time
// into nothing) or the wave writer (mixes into a WAV file), always 48 kHz stereo 16-bit
// with dithering and the limiter off, so that the output holds the streamed samples.
//
// OpenAL Soft reads its backend and configuration once, when the process opens its first
// device. ctest runs every case in a process of its own; a binary run by hand with several
// OpenAL cases can honour only the first choice, and the later cases skip.
#pragma once

#include <string>

namespace kxtest {

enum class eOpenALBackend {
    Null,
    Wave,
    // A driver list that names no backend: no device opens.
    Missing,
};

// Sets ALSOFT_DRIVERS and ALSOFT_CONF before OpenAL is first used. The wave output goes
// to waveFile. False when this process has already chosen otherwise (the wave writer can
// be chosen once, for one file).
bool SelectOpenALBackend(eOpenALBackend backend, const std::string& waveFile = {});

} // namespace kxtest
