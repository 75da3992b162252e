/*
 * Creates libopus custom modes after screening the rate and frame size, so a refused pair never
 * reaches the library.
 */
#include "coder/CeltMode.h"

namespace {

bool HasOnlySmallPrimeFactors(int32_t n)
{
    // Zero must be turned away here, because it divides by 2 without end in the loop below.
    if (n <= 0)
        return false;
    for (int32_t p : {2, 3, 5})
        while (n % p == 0)
            n /= p;
    return n == 1;
}

struct tModeKey {
    int32_t sampleRate;
    int32_t frameSize;
};

// The modes in which the widest band does not fit behind the start of the last band.
constexpr tModeKey kScratchOverrunModes[] = {
    {32000, 80}, {32000, 160}, {32000, 320}, {36000, 90}, {36000, 180}, {36000, 360},
};

} // namespace

void tCeltModeDeleter::operator()(OpusCustomMode* mode) const
{
    opus_custom_mode_destroy(mode);
}

bool CeltModeSupported(int32_t sampleRate, int32_t frameSize)
{
    // 240 samples pass, as 120 = 2 * 2 * 2 * 3 * 5; 224 fail, as 112 leaves a factor of 7.
    if (frameSize % 2 != 0 || !HasOnlySmallPrimeFactors(frameSize / 2))
        return false;
    for (const tModeKey& key : kScratchOverrunModes)
        if (key.sampleRate == sampleRate && key.frameSize == frameSize)
            return false;
    return true;
}

CeltModePtr CreateCeltMode(int32_t sampleRate, int32_t frameSize, int* error)
{
    int ignored = OPUS_OK;
    int& result = error ? *error : ignored;
    if (!CeltModeSupported(sampleRate, frameSize)) {
        result = OPUS_BAD_ARG;
        return nullptr;
    }
    result = OPUS_OK;
    CeltModePtr mode(opus_custom_mode_create(sampleRate, frameSize, &result));
    // Keeps a null mode from being returned together with OPUS_OK.
    if (!mode && result == OPUS_OK)
        result = OPUS_ALLOC_FAIL;
    return mode;
}
