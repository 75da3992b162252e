// How the run loop sleeps out the rest of its frame interval while the web view shows:
// a seam, so that the web view can let its own events end the sleep, and tests can
// watch the sleeps.
#pragma once

#include "cocos2d/base/RunLoopWaker.h"
#include "osa/OSAEvent.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace cocos2d {

class IRunLoopWaiter : public IRunLoopWaker {
public:
    // cocos thread, once before the first Sleep: the thread that will sleep.
    virtual void AttachToThisThread() {}
    // cocos thread: returns after ms, or as soon as another thread calls Wake (also
    // when it did so since the previous sleep).
    virtual void Sleep(uint32_t ms) = 0;
};

// The default: an event wait. Wakes from the sleeping thread itself are ignored, and
// the wakes that pile up during a pass end one sleep, not several.
class CRunLoopWaiter : public IRunLoopWaiter {
public:
    void AttachToThisThread() override;
    void Sleep(uint32_t ms) override;
    void Wake() override;

private:
    COSAEvent m_wake;
    std::atomic<std::thread::id> m_sleeper{std::thread::id()};
};

} // namespace cocos2d
