// The GLib main context on the cocos thread: the web view's engine (and anything else
// built on GLib) delivers its events through it. The window's pollEvents pumps it, and
// while the run loop sleeps out a frame interval, its events end the sleep.
#pragma once

#include "cocos2d/platform/RunLoopWaiter.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace cocos2d {

// cocos thread: dispatches what is ready on the default main context, without
// blocking, until nothing is or kMaxGLibIterations have run (so that a busy source
// cannot hold the frame). Returns how many iterations dispatched something.
inline constexpr int kMaxGLibIterations = 32;
int PumpGLibEvents();

// The run loop's sleep, woken by GLib as well: it waits on the default main context's
// descriptors and time-outs (without dispatching them; pollEvents does that), on
// another thread's Wake, or for ms. Install it with Application::setRunLoopWaiter before
// Application::run.
class CGLibRunLoopWaiter : public IRunLoopWaiter {
public:
    void AttachToThisThread() override;
    // cocos thread
    void Sleep(uint32_t ms) override;
    // any thread; a wake from the sleeping thread itself is ignored, and wakes that pile
    // up end one sleep, not several.
    void Wake() override;

    // Sleeps that GLib ended early, for tests and the benchmark.
    uint64_t glibWakes() const { return m_glibWakes.load(std::memory_order_relaxed); }

private:
    std::atomic<std::thread::id> m_sleeper{std::thread::id()};
    std::atomic<bool> m_woken{false};
    std::atomic<uint64_t> m_glibWakes{0};
};

} // namespace cocos2d
