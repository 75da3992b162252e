// The cocos thread: the one thread that runs the frame loop, the scene graph and every
// task handed over with Scheduler::performFunctionInCocosThread.
//
// Operations that must run there call assertOnCocosThread() at entry. The check is a
// marker: it does nothing until a check handler is installed and a thread is marked.
// Release builds install no handler; builds without NDEBUG install one that aborts, and
// the test suites install their own to catch an off-thread mutation.
#pragma once

#include <atomic>

// Records the calling thread as the cocos thread (again, when called by another thread).
void MarkAsCocosThread();
// Forgets the recorded thread, so that IsThisCocosThread is false everywhere (shut-down, tests).
void UnmarkCocosThread();
// Any thread: false while no thread is recorded; otherwise whether the caller is the recorded one.
bool IsThisCocosThread();

// Called with the place of a failed check: the function's own name, its file and line.
using CocosThreadCheckHandler = void (*)(const char* function, const char* file, unsigned line);
// null switches the check off. Returns the previous handler.
CocosThreadCheckHandler SetCocosThreadCheckHandler(CocosThreadCheckHandler handler);
// The handler of builds without NDEBUG: logs the place at CRITICAL and aborts.
[[noreturn]] void AbortOffCocosThread(const char* function, const char* file, unsigned line);

namespace cocos_thread_detail {
extern std::atomic<CocosThreadCheckHandler> g_handler;
void Check(CocosThreadCheckHandler handler, const char* function, const char* file, unsigned line);
} // namespace cocos_thread_detail

// The defaults name the caller (both compilers of this tree have these built-ins).
inline void assertOnCocosThread(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                                unsigned line = __builtin_LINE())
{
    if (CocosThreadCheckHandler handler = cocos_thread_detail::g_handler.load(std::memory_order_relaxed))
        cocos_thread_detail::Check(handler, function, file, line);
}
