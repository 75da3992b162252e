// A monotonic millisecond clock behind the OSATimeProvider seam. Unlike the OSA
// millisecond timers it does not move when the system time is set, which matters for
// sleeps and delays measured on the cocos thread.
#pragma once

#include "osa/OSATime.h"

namespace cocos2d {

class CSteadyTimeProvider : public OSATimeProvider {
public:
    // Milliseconds of the steady clock, truncated to 32 bits: compare by unsigned difference.
    uint32_t GetTime() override;
    void AboutToWait(uint32_t) override {}
};

} // namespace cocos2d
