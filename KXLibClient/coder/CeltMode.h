// libopus custom modes (the CELT codec the audio stream uses), made only where libopus
// 1.3.1 builds and decodes them safely. The "ACD" stage and its test-side encoder both
// create their modes here.
#pragma once

#include <opus/opus_custom.h>

#include <cstdint>
#include <memory>

struct tCeltModeDeleter {
    void operator()(OpusCustomMode* mode) const;
};
using CeltModePtr = std::unique_ptr<OpusCustomMode, tCeltModeDeleter>;

// Whether libopus may be asked for this mode. Two libopus faults are kept out:
// - its transform needs half the frame size to have no prime factor above 5; for any
//   other size, mode creation frees memory it never allocated;
// - in six modes (32,000 Hz with 80, 160 or 320 samples, 36,000 Hz with 90, 180 or 360)
//   a band is wider than the room at the end of the first channel that the decoder
//   borrows as scratch space: mono decoding overruns the stack, stereo decoding
//   overwrites the second channel.
// Every mode from 32,000 to 96,000 Hz and 64 to 512 samples was checked for both.
bool CeltModeSupported(int32_t sampleRate, int32_t frameSize);

// The mode, or null with the libopus error code in *error (OPUS_BAD_ARG for the modes
// CeltModeSupported refuses).
CeltModePtr CreateCeltMode(int32_t sampleRate, int32_t frameSize, int* error);
