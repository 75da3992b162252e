// Frame timestamps: the 16-bit millisecond stamps a server puts on the frames it makes, and
// their conversion back to the receiver's 32-bit millisecond clock.
//
// No lock: each timer belongs to one coder record on the engine thread.
#pragma once

#include "osa/OSATime.h"

#include <cstdint>

// Turns 16-bit frame timestamps into milliseconds on the local clock, carrying the stamps
// across their wrap at 65536 ms.
class CKXFrameRcvTimer {
public:
    virtual ~CKXFrameRcvTimer() = default;

    uint32_t CalculateFrameTimestamp(uint16_t timestamp);
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

private:
    bool m_started = false;
    uint32_t m_base = 0;
    uint16_t m_lastTimestamp = 0;
    uint32_t m_lastResult = 0;
    int m_highHalf = 0; // 1 while the stamps are in the upper half of their range
    OSAOverridableTimeProvider m_time;
};

// Server side: the stamp of each video frame made, advancing by the frame period and
// pulled back to the real elapsed time when the two drift more than 14 ms apart.
class CKXFrameGenTimerVideo {
public:
    virtual ~CKXFrameGenTimerVideo() = default;

    // Returns the frame period in ms (0 when either part is 0).
    float SetFrameRate(uint32_t numerator, uint32_t denominator);
    uint16_t CalculateFrameTimestamp();
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

private:
    uint32_t m_numerator = 0;
    uint32_t m_denominator = 0;
    float m_periodMs = 0.0f;
    float m_carry = 0.0f;
    bool m_started = false;
    uint32_t m_lastTime = 0;
    uint32_t m_startTime = 0;
    uint16_t m_lastTimestamp = 0;
    OSAOverridableTimeProvider m_time;
};

// Server side: the stamp of each audio block made, advancing by the block's duration.
class CKXFrameGenTimerAudio {
public:
    virtual ~CKXFrameGenTimerAudio() = default;

    // Returns the milliseconds a sample lasts (0 for 0 Hz).
    float SetFrequency(uint32_t hz);
    uint16_t CalculateFrameTimestamp(uint16_t samples);
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

private:
    uint32_t m_frequency = 0;
    float m_msPerSample = 0.0f;
    float m_carry = 0.0f;
    bool m_started = false;
    uint32_t m_lastTime = 0;
    uint32_t m_startTime = 0;
    uint16_t m_lastTimestamp = 0;
    OSAOverridableTimeProvider m_time;
};
