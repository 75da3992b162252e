// The cocos thread: the one thread that runs the frame loop, the scene graph and every
// task handed over with Scheduler::performFunctionInCocosThread.
//
// Operations that must run there call assertOnCocosThread() at entry. The check is a
// marker: it does nothing until a check handler is installed and a thread is marked.
// Release builds install no handler; builds without NDEBUG install one that aborts, and
// the test suites install their own to catch an off-thread mutation.
#pragma once

#include <atomic>
#include <source_location>

// Records the calling thread as the cocos thread (again, when called by another thread).
void MarkAsCocosThread();
// Forgets the recorded thread, so that IsThisCocosThread is false everywhere (shut-down, tests).
void UnmarkCocosThread();
// Any thread: false while no thread is recorded; otherwise whether the caller is the recorded one.
bool IsThisCocosThread();

// Called with the place of a failed check.
using CocosThreadCheckHandler = void (*)(const std::source_location& where);
// null switches the check off. Returns the previous handler.
CocosThreadCheckHandler SetCocosThreadCheckHandler(CocosThreadCheckHandler handler);
// The handler of builds without NDEBUG: logs the place at CRITICAL and aborts.
[[noreturn]] void AbortOffCocosThread(const std::source_location& where);

namespace cocos_thread_detail {
extern std::atomic<CocosThreadCheckHandler> g_handler;
void Check(CocosThreadCheckHandler handler, const std::source_location& where);
} // namespace cocos_thread_detail

inline void assertOnCocosThread(const std::source_location where = std::source_location::current())
{
    if (CocosThreadCheckHandler handler = cocos_thread_detail::g_handler.load(std::memory_order_relaxed))
        cocos_thread_detail::Check(handler, where);
}
