/*
 * Reads the steady clock in milliseconds; the 32-bit result wraps about every 49.7 days.
 */
#include "cocos2d/platform/SteadyClock.h"

#include <chrono>

namespace cocos2d {

uint32_t CSteadyTimeProvider::GetTime()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace cocos2d
