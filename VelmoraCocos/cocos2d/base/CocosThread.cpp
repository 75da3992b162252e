/*
 * Remembers the id of one thread in an atomic and compares callers with it. The inline
 * assertOnCocosThread loads the handler and, when there is one, calls Check, which passes callers
 * on the marked thread and reports others to that handler.
 */
#include "cocos2d/base/CocosThread.h"

#include "log/KXLog.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// A default-constructed id belongs to no running thread, so it stands for "none marked".
std::atomic<std::thread::id> g_cocosThread{std::thread::id()};

#ifdef NDEBUG
constexpr CocosThreadCheckHandler kDefaultHandler = nullptr;
#else
constexpr CocosThreadCheckHandler kDefaultHandler = &AbortOffCocosThread;
#endif

} // namespace

void AbortOffCocosThread(const char* function, const char* file, unsigned line)
{
    KXLogLine(LOG_LEVEL_CRITICAL, "%s (%s:%u) called off the cocos thread", function, file, line);
    std::abort();
}

namespace cocos_thread_detail {

// A relaxed load on every checked call: as cheap as a plain read.
std::atomic<CocosThreadCheckHandler> g_handler{kDefaultHandler};

void Check(CocosThreadCheckHandler handler, const char* function, const char* file, unsigned line)
{
    const std::thread::id marked = g_cocosThread.load(std::memory_order_acquire);
    if (marked == std::thread::id() || marked == std::this_thread::get_id())
        return;
    // Uses the handler the caller already loaded, so switching the check off meanwhile cannot make
    // this a call through null.
    handler(function, file, line);
}

} // namespace cocos_thread_detail

void MarkAsCocosThread() { g_cocosThread.store(std::this_thread::get_id(), std::memory_order_release); }

void UnmarkCocosThread() { g_cocosThread.store(std::thread::id(), std::memory_order_release); }

bool IsThisCocosThread()
{
    const std::thread::id marked = g_cocosThread.load(std::memory_order_acquire);
    return marked != std::thread::id() && marked == std::this_thread::get_id();
}

CocosThreadCheckHandler SetCocosThreadCheckHandler(CocosThreadCheckHandler handler)
{
    // Swaps in one atomic step; the returned handler lets a test put the earlier one back.
    return cocos_thread_detail::g_handler.exchange(handler);
}
