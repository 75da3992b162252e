/*
 * Converts between 16-bit millisecond frame stamps and a 32-bit clock. The generators add each
 * frame's or block's duration to their last stamp through NextStamp, which checks the sum against
 * the clock. The receiver pins its first stamp to local time and places later ones relative to it.
 */
#include "engine/KXFrameTimers.h"

#include "engine/RollingDiff.h"

#include <cstdlib>

uint32_t CKXFrameRcvTimer::CalculateFrameTimestamp(uint16_t timestamp)
{
    if (!m_started) {
        const uint32_t now = m_time.GetTime();
        m_started = true;
        // The local time of stamp 0. It may wrap below zero; adding a stamp in unsigned arithmetic
        // still comes out right.
        m_base = now - timestamp;
        m_highHalf = timestamp >= 0x8000 ? 1 : 0;
        m_lastTimestamp = timestamp;
        m_lastResult = now;
        return now;
    }
    if (timestamp == m_lastTimestamp)
        return m_lastResult;

    uint32_t result = m_base + timestamp;
    // A late stamp from before the wrap while the base already counts the low half, or an
    // early stamp from after the wrap before the base has moved on.
    if (timestamp >= 0xC000 && m_highHalf == 0)
        result -= 0x10000;
    if (timestamp < 0x4000 && m_highHalf == 1)
        result += 0x10000;

    if (timestamp > 0x8000 && m_highHalf == 0) {
        m_highHalf = 1;
    } else if (timestamp <= 0x3FFF && m_highHalf == 1) {
        m_highHalf = 0;
        // After a first stamp of 65000 at time 100000 the base is 35000. Stamp 10 then gives 35010
        // + 65536 = 100546, and the base becomes 100536.
        m_base += 0x10000;
    }
    m_lastTimestamp = timestamp;
    m_lastResult = result;
    return result;
}

namespace {

// The next stamp after `last`: a whole number of milliseconds taken from the carry, kept in
// step with the real elapsed time.
uint16_t NextStamp(uint16_t last, uint16_t elapsed, float step, float& carry)
{
    // With a step of 16.67 ms the first call advances 16 and keeps 0.67, the next advances 17 and
    // keeps about 0.33.
    carry += step;
    const uint32_t whole = carry > 0.0f ? static_cast<uint32_t>(carry) : 0u;
    carry -= static_cast<float>(whole);
    const uint16_t next = static_cast<uint16_t>(last + whole);
    if (std::abs(RollingDiff(elapsed, next)) > 14) {
        // The fraction belongs to the pace given up here. From stamp 100, a step of 16 gives 116;
        // at 131 ms elapsed the gap is 15, so 131 is returned.
        carry = 0.0f;
        return elapsed;
    }
    return next;
}

} // namespace

float CKXFrameGenTimerVideo::SetFrameRate(uint32_t numerator, uint32_t denominator)
{
    m_numerator = numerator;
    m_denominator = denominator;
    m_periodMs = numerator == 0 || denominator == 0
                     ? 0.0f
                     : static_cast<float>(1000.0 * denominator / static_cast<double>(numerator));
    return m_periodMs;
}

uint16_t CKXFrameGenTimerVideo::CalculateFrameTimestamp()
{
    const uint32_t now = m_time.GetTime();
    if (!m_started) {
        m_started = true;
        m_startTime = now;
        m_lastTime = now;
        m_lastTimestamp = 0;
        return 0;
    }
    m_lastTime = now;
    const uint16_t elapsed = static_cast<uint16_t>(now - m_startTime);
    m_lastTimestamp = m_periodMs > 0.0f ? NextStamp(m_lastTimestamp, elapsed, m_periodMs, m_carry) : elapsed;
    return m_lastTimestamp;
}

float CKXFrameGenTimerAudio::SetFrequency(uint32_t hz)
{
    m_frequency = hz;
    m_msPerSample = hz == 0 ? 0.0f : 1000.0f / static_cast<float>(hz);
    return m_msPerSample;
}

// The first call returns 0 whatever its samples. Later, 1024 samples at 48000 Hz advance 21 ms and
// carry a third.
uint16_t CKXFrameGenTimerAudio::CalculateFrameTimestamp(uint16_t samples)
{
    const uint32_t now = m_time.GetTime();
    if (!m_started) {
        m_started = true;
        m_startTime = now;
        m_lastTime = now;
        m_lastTimestamp = 0;
        return 0;
    }
    m_lastTime = now;
    const uint16_t elapsed = static_cast<uint16_t>(now - m_startTime);
    m_lastTimestamp = m_msPerSample > 0.0f
                          ? NextStamp(m_lastTimestamp, elapsed, static_cast<float>(samples) * m_msPerSample, m_carry)
                          : elapsed;
    return m_lastTimestamp;
}
