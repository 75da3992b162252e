#include "cocos2d/platform/linux/GLibMainContext.h"

#include <glib.h>

#include <poll.h>

#include <chrono>
#include <vector>

namespace cocos2d {

int PumpGLibEvents()
{
    int dispatched = 0;
    while (dispatched < kMaxGLibIterations && g_main_context_iteration(nullptr, FALSE))
        ++dispatched;
    return dispatched;
}

void CGLibRunLoopWaiter::AttachToThisThread() { m_sleeper.store(std::this_thread::get_id(), std::memory_order_release); }

// cocos thread
void CGLibRunLoopWaiter::Sleep(uint32_t ms)
{
    m_sleeper.store(std::this_thread::get_id(), std::memory_order_release);
    if (m_woken.exchange(false, std::memory_order_acq_rel))
        return;
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        // Another thread owns the default context (nothing of ours does that); sleep
        // plainly rather than spin.
        g_usleep(static_cast<gulong>(ms) * 1000);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<GPollFD> fds(8);
    for (;;) {
        gint priority = 0;
        // A source that is ready already ends the sleep at once.
        const bool ready = g_main_context_prepare(context, &priority);
        gint timeout = -1;
        gint count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
        if (static_cast<size_t>(count) > fds.size()) {
            fds.resize(static_cast<size_t>(count));
            count = g_main_context_query(context, priority, &timeout, fds.data(), count);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        gint wait = left > 0 ? static_cast<gint>(left) : 0;
        if (ready)
            wait = 0;
        else if (timeout >= 0 && timeout < wait)
            wait = timeout;
        // Wake() goes through the context's own wake-up descriptor, which is among these.
        const int polled = g_poll(fds.data(), static_cast<guint>(count), wait);
        const bool due = g_main_context_check(context, priority, fds.data(), count);
        if (m_woken.exchange(false, std::memory_order_acq_rel))
            break;
        if (due || ready) {
            m_glibWakes.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (polled < 0 || Clock::now() >= deadline)
            break;
        // Only the wake-up descriptor of a stale wake, or a time-out that is not due
        // yet: sleep on for what is left.
    }
    g_main_context_release(context);
}

// any thread
void CGLibRunLoopWaiter::Wake()
{
    if (m_sleeper.load(std::memory_order_acquire) == std::this_thread::get_id())
        return;
    m_woken.store(true, std::memory_order_release);
    g_main_context_wakeup(g_main_context_default());
}

} // namespace cocos2d
