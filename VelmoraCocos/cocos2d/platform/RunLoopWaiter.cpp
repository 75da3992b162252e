#include "cocos2d/platform/RunLoopWaiter.h"

namespace cocos2d {

void CRunLoopWaiter::AttachToThisThread() { m_sleeper.store(std::this_thread::get_id(), std::memory_order_release); }

// cocos thread
void CRunLoopWaiter::Sleep(uint32_t ms)
{
    m_sleeper.store(std::this_thread::get_id(), std::memory_order_release);
    // A frame interval is never meant as "forever".
    if (ms == OSA_WAIT_FOREVER)
        --ms;
    m_wake.WaitEvent(ms);
    // The event counts; a sleep only needs to know that some wake came.
    while (m_wake.WaitEvent(0)) {
    }
}

// any thread
void CRunLoopWaiter::Wake()
{
    if (m_sleeper.load(std::memory_order_acquire) == std::this_thread::get_id())
        return;
    m_wake.SetEvent();
}

} // namespace cocos2d
