// The scheduler: per-frame update callbacks, timed callbacks, pausing by target, and the
// named task queue through which every other thread hands work to the cocos thread.
//
// Callbacks are keyed by an opaque target pointer (a node, usually) and, for timed
// ones, a key. update() runs on the cocos thread; callbacks may schedule and unschedule
// anything, themselves included: removals take effect at once, additions from the
// next frame.
#pragma once

#include "cocos2d/base/Ref.h"
#include "osa/CritSect.h"
#include "osa/OSATime.h"
#include "osa/WORMCritSect.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class COSAEvent;

namespace cocos2d {

class IRunLoopWaker;

using ccSchedulerFunc = std::function<void(float)>;

// One queued hand-off to the cocos thread.
struct CocosThreadTask {
    std::function<void()> function;
    uint32_t enqueueTime = 0; // accurate millisecond timer, read before the queue lock
    std::string name;         // for the log only
};

class Scheduler : public Ref {
public:
    static constexpr unsigned int REPEAT_FOREVER = UINT_MAX - 1;
    static constexpr int PRIORITY_SYSTEM = INT_MIN;
    static constexpr int PRIORITY_NON_SYSTEM_MIN = PRIORITY_SYSTEM + 1;
    // A task running longer than this is logged as slow by doCocosThreadTask.
    static constexpr uint32_t SLOW_TASK_MS = 40;

    Scheduler();
    // Unschedules everything and destroys queued tasks without running them.
    ~Scheduler() override;

    // cocos thread: one frame of callbacks, dt in seconds (scaled by the time scale).
    void update(float dt);
    void setTimeScale(float timeScale) { _timeScale = timeScale; }
    float getTimeScale() const { return _timeScale; }

    // cocos thread. Runs the callback every interval seconds (every frame for 0), first
    // after delay, repeat + 1 times in all (REPEAT_FOREVER: until unscheduled). The
    // same key on the same target changes the existing timer. paused true pauses the
    // target; false leaves the target's state as it is.
    void schedule(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat, float delay,
                  bool paused, const std::string& key);
    void schedule(const ccSchedulerFunc& callback, void* target, float interval, bool paused, const std::string& key);
    // cocos thread: a callback every frame with the frame's dt; lower priorities run first.
    // One per target: a second call replaces the first.
    void schedulePerFrame(const ccSchedulerFunc& callback, void* target, int priority, bool paused);
    template <class T>
    void scheduleUpdate(T* target, int priority, bool paused)
    {
        schedulePerFrame([target](float dt) { target->update(dt); }, target, priority, paused);
    }

    // cocos thread.
    void unschedule(const std::string& key, void* target);
    void unscheduleUpdate(void* target);
    // Also forgets whether the target was paused.
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    bool isScheduled(const std::string& key, const void* target) const;

    // cocos thread: a paused target's callbacks keep their places and elapsed time.
    void pauseTarget(void* target);
    void resumeTarget(void* target);
    bool isTargetPaused(const void* target) const;

    // --- The cocos-thread task queue ---------------------------------------------------

    // Any thread: queues the function to run on the cocos thread; the name shows in the
    // log only. An empty function is refused with a WARNING.
    void performFunctionInCocosThread(const char* name, std::function<void()> function);
    void scheduleFunctionInCocosThread(const char* name, std::function<void()> function);
    // Any thread: the same under the name "unnamed".
    void performFunctionInCocosThread(std::function<void()> function);
    // Any thread: on the cocos thread runs the function at once, elsewhere queues it as
    // "ASAPOnCocosThread".
    void ASAPOnCocosThread(std::function<void()> function);
    // Any thread: drops every queued task without running it, then signals the new-task event.
    void removeAllFunctionsToBePerformedInCocosThread();
    // Any thread: the event set after every enqueue (null: none). Not owned.
    void setNewTaskCallback(COSAEvent* event);
    // Any thread: woken by every enqueue made off the cocos thread (null: none). Not owned.
    void setRunLoopWaker(IRunLoopWaker* waker);

    // cocos thread: runs every task queued at the moment of the call, oldest first. Tasks
    // queued meanwhile wait for the next call.
    void doCocosThreadTasks();
    // cocos thread: runs the oldest task. True when tasks remain queued afterwards.
    bool doCocosThreadTask();
    // Any thread: the number of queued tasks.
    size_t getCocosThreadTaskCount() const { return _taskCount.load(std::memory_order_acquire); }

    // Tests: the clock behind enqueue times and task timing (null: the accurate clock).
    // Set it while no other thread uses the scheduler.
    void overrideTaskTimeProvider(OSATimeProvider* provider) { _taskClock.Override(provider); }

private:
    friend struct SchedulerTestAccess; // the tests hold the queue lock to pin down races
    struct Timer;
    struct PerFrame;

    void stepTimer(Timer& timer, float dt);
    void purgeCancelled();
    void runTask(CocosThreadTask& task, bool reportSlow);

    // Timed callbacks in the order they were first scheduled.
    std::vector<std::unique_ptr<Timer>> _timers;
    // Per-frame callbacks, stably sorted by priority.
    std::vector<std::unique_ptr<PerFrame>> _perFrame;
    // Per-frame callbacks scheduled during update(), merged in after it.
    std::vector<std::unique_ptr<PerFrame>> _pendingPerFrame;
    std::unordered_set<const void*> _pausedTargets;
    float _timeScale = 1.0f;
    bool _updating = false;

    CritSect _tasksLock;
    std::list<CocosThreadTask> _tasks; // guarded by _tasksLock
    // Mirrors _tasks.size() (written under _tasksLock) so that the run functions can see
    // an empty queue without taking the lock.
    std::atomic<size_t> _taskCount{0};
    WORMCritSect _eventLock;                 // "SchedulerEvent"
    COSAEvent* _newTaskEvent = nullptr;      // guarded by _eventLock
    IRunLoopWaker* _runLoopWaker = nullptr;  // guarded by _eventLock
    OSAOverridableTimeProvider _taskClock;
};

} // namespace cocos2d
