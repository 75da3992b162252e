// The cocos-thread task queue of the scheduler: the one hand-off from every other
// thread to the cocos thread.
//
// Enqueueing costs one timer read, one list node made outside the lock and two short
// lock holds. Tasks run outside the lock, so a task may queue further tasks.
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/RunLoopWaker.h"
#include "cocos2d/base/Scheduler.h"

#include "log/KXLog.h"
#include "osa/OSAEvent.h"

#include <exception>

namespace cocos2d {

namespace {
const char* TaskName(const char* name) { return name ? name : "unnamed"; }
} // namespace

void Scheduler::performFunctionInCocosThread(const char* name, std::function<void()> function)
{
    scheduleFunctionInCocosThread(name, std::move(function));
}

void Scheduler::performFunctionInCocosThread(std::function<void()> function)
{
    scheduleFunctionInCocosThread("unnamed", std::move(function));
}

// any thread
void Scheduler::scheduleFunctionInCocosThread(const char* name, std::function<void()> function)
{
    name = TaskName(name);
    if (!function) {
        // Queued, it could only fail on the cocos thread, far from whoever queued it.
        KXLogLine(LOG_LEVEL_WARNING, "performFunctionInCocosThread: refused the empty task '%s'", name);
        return;
    }
    const uint32_t now = _taskClock.GetTime();
    std::list<CocosThreadTask> node;
    node.push_back(CocosThreadTask{std::move(function), now, name});
    {
        CritSectScope lock(_tasksLock);
        _tasks.splice(_tasks.end(), node);
        _taskCount.store(_tasks.size(), std::memory_order_release);
    }
    // After the list lock, never inside it: the event's owner clears it under the write lock.
    WORMCritSectScopeRead read(_eventLock);
    if (_newTaskEvent)
        _newTaskEvent->SetEvent();
    // The cocos thread's own tasks (the scene queues one every frame) must not cut the
    // run loop's sleep short, or the loop would spin while the web view shows.
    if (_runLoopWaker && !IsThisCocosThread())
        _runLoopWaker->Wake();
}

// any thread
void Scheduler::ASAPOnCocosThread(std::function<void()> function)
{
    if (!IsThisCocosThread()) {
        scheduleFunctionInCocosThread("ASAPOnCocosThread", std::move(function));
        return;
    }
    if (!function) {
        KXLogLine(LOG_LEVEL_WARNING, "performFunctionInCocosThread: refused the empty task '%s'", "ASAPOnCocosThread");
        return;
    }
    const uint32_t start = _taskClock.GetTime();
    try {
        function();
    } catch (const std::exception& e) {
        KXLogLine(LOG_LEVEL_ERROR, "Cocos thread task '%s' threw: %s", "ASAPOnCocosThread", e.what());
    } catch (...) {
        KXLogLine(LOG_LEVEL_ERROR, "Cocos thread task '%s' threw a non-standard exception", "ASAPOnCocosThread");
    }
    const uint32_t end = _taskClock.GetTime();
    KXLogLine(LOG_LEVEL_NONE, "Operation : %3dms : Lag: %3dms : %d queued", static_cast<int>(end - start), 0,
              static_cast<int>(getCocosThreadTaskCount()));
}

// any thread
void Scheduler::removeAllFunctionsToBePerformedInCocosThread()
{
    std::list<CocosThreadTask> dropped;
    {
        CritSectScope lock(_tasksLock);
        dropped.swap(_tasks);
        _taskCount.store(0, std::memory_order_release);
    }
    dropped.clear();
    WORMCritSectScopeRead read(_eventLock);
    if (_newTaskEvent)
        _newTaskEvent->SetEvent();
}

// any thread
void Scheduler::setNewTaskCallback(COSAEvent* event)
{
    WORMCritSectScopeWrite write(_eventLock);
    _newTaskEvent = event;
}

// any thread
void Scheduler::setRunLoopWaker(IRunLoopWaker* waker)
{
    WORMCritSectScopeWrite write(_eventLock);
    _runLoopWaker = waker;
}

// cocos thread
void Scheduler::doCocosThreadTasks()
{
    assertOnCocosThread();
    if (_taskCount.load(std::memory_order_acquire) == 0)
        return;
    std::list<CocosThreadTask> batch;
    {
        CritSectScope lock(_tasksLock);
        batch.swap(_tasks);
        _taskCount.store(0, std::memory_order_release);
    }
    // The batch list owns the tasks, so they are destroyed on every way out.
    for (CocosThreadTask& task : batch)
        runTask(task, false);
}

// cocos thread
bool Scheduler::doCocosThreadTask()
{
    assertOnCocosThread();
    if (_taskCount.load(std::memory_order_acquire) == 0)
        return false;
    std::list<CocosThreadTask> head;
    {
        CritSectScope lock(_tasksLock);
        // Emptied by removeAllFunctionsToBePerformedInCocosThread since the test above.
        if (_tasks.empty())
            return false;
        head.splice(head.end(), _tasks, _tasks.begin());
        _taskCount.store(_tasks.size(), std::memory_order_release);
    }
    runTask(head.front(), true);
    return _taskCount.load(std::memory_order_acquire) != 0;
}

// cocos thread
void Scheduler::runTask(CocosThreadTask& task, bool reportSlow)
{
    const uint32_t start = _taskClock.GetTime();
    try {
        task.function();
    } catch (const std::exception& e) {
        KXLogLine(LOG_LEVEL_ERROR, "Cocos thread task '%s' threw: %s", task.name.c_str(), e.what());
    } catch (...) {
        KXLogLine(LOG_LEVEL_ERROR, "Cocos thread task '%s' threw a non-standard exception", task.name.c_str());
    }
    const uint32_t end = _taskClock.GetTime();
    const int runMs = static_cast<int>(end - start);
    const int lagMs = static_cast<int>(start - task.enqueueTime);
    const int queued = static_cast<int>(getCocosThreadTaskCount());
    KXLogLine(LOG_LEVEL_NONE, "Operation : %3dms : Lag: %3dms : %4d queued : %s", runMs, lagMs, queued,
              task.name.c_str());
    if (reportSlow && end - start > SLOW_TASK_MS)
        KXLogLine(LOG_LEVEL_WARNING, "Slow Operation : %3dms : Lag: %3dms : %4d queued : %s", runMs, lagMs, queued,
                  task.name.c_str());
}

} // namespace cocos2d
