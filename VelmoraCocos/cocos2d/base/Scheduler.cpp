// Per-frame and timed callbacks. The task queue is in SchedulerTasks.cpp.
#include "cocos2d/base/Scheduler.h"

#include "cocos2d/base/CocosThread.h"

#include <algorithm>
#include <cmath>

namespace cocos2d {

namespace {
// A timer far behind (a stalled frame) catches up at most this many firings per frame.
constexpr int kMaxCatchUpFirings = 1000;
} // namespace

// One timed callback. fired is compared with repeat to find the last call, useDelay holds until
// the initial delay has passed, and cancelled marks the timer dead until purgeCancelled() removes
// it.
struct Scheduler::Timer {
    ccSchedulerFunc callback;
    void* target = nullptr;
    std::string key;
    float interval = 0.0f;
    float delay = 0.0f;
    unsigned int repeat = 0;
    float elapsed = 0.0f;
    unsigned int fired = 0;
    bool useDelay = false;
    bool cancelled = false;
};

struct Scheduler::PerFrame {
    ccSchedulerFunc callback;
    void* target = nullptr;
    int priority = 0;
    bool cancelled = false;
};

Scheduler::Scheduler() : _tasksLock("CocosThreadTasks"), _eventLock("SchedulerEvent") {}

Scheduler::~Scheduler()
{
    unscheduleAll();
    // Queued tasks are destroyed without running; their captures go with them.
    std::list<CocosThreadTask> dropped;
    {
        // The list is only swapped out under the lock; the captures are destroyed after it is
        // released, so their destructors never run while it is held.
        CritSectScope lock(_tasksLock);
        dropped.swap(_tasks);
        _taskCount.store(0, std::memory_order_release);
    }
}

void Scheduler::schedule(const ccSchedulerFunc& callback, void* target, float interval, bool paused,
                         const std::string& key)
{
    schedule(callback, target, interval, REPEAT_FOREVER, 0.0f, paused, key);
}

void Scheduler::schedule(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat,
                         float delay, bool paused, const std::string& key)
{
    assertOnCocosThread();
    if (!callback || !target)
        return;
    if (paused)
        _pausedTargets.insert(target);
    if (!(interval >= 0.0f)) // NaN and negatives run every frame
        interval = 0.0f;
    if (!(delay >= 0.0f))
        delay = 0.0f;
    for (auto& timer : _timers) {
        // A cancelled timer is passed over, so unscheduling and rescheduling a key within one
        // update() makes a fresh timer instead of reviving the old one.
        if (!timer->cancelled && timer->target == target && timer->key == key) {
            timer->interval = interval;
            timer->repeat = repeat;
            timer->delay = delay;
            timer->callback = callback;
            return;
        }
    }
    auto timer = std::make_unique<Timer>();
    timer->callback = callback;
    timer->target = target;
    timer->key = key;
    timer->interval = interval;
    timer->delay = delay;
    timer->repeat = repeat;
    timer->useDelay = delay > 0.0f;
    _timers.push_back(std::move(timer));
}

void Scheduler::schedulePerFrame(const ccSchedulerFunc& callback, void* target, int priority, bool paused)
{
    assertOnCocosThread();
    if (!callback || !target)
        return;
    unscheduleUpdate(target);
    if (paused)
        _pausedTargets.insert(target);
    auto entry = std::make_unique<PerFrame>();
    entry->callback = callback;
    entry->target = target;
    entry->priority = priority;
    // Inserting by priority could shift entries under the index loop in update(), running one
    // twice or missing another, so the entry is held back until the pass ends. Timers need no such
    // list, as they are appended at the end.
    if (_updating) {
        _pendingPerFrame.push_back(std::move(entry));
        return;
    }
    // upper_bound places the entry after those of equal priority: adding 0 to 0, 0, 5 puts it
    // third, so equals run in the order they were added.
    auto at = std::upper_bound(_perFrame.begin(), _perFrame.end(), priority,
                               [](int p, const std::unique_ptr<PerFrame>& e) { return p < e->priority; });
    _perFrame.insert(at, std::move(entry));
}

void Scheduler::unschedule(const std::string& key, void* target)
{
    assertOnCocosThread();
    // Marking is enough to stop further calls. Erasing during a pass would shift the indexes and
    // could destroy a callback that is unscheduling itself while it runs.
    for (auto& timer : _timers)
        if (timer->target == target && timer->key == key)
            timer->cancelled = true;
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unscheduleUpdate(void* target)
{
    assertOnCocosThread();
    for (auto& entry : _perFrame)
        if (entry->target == target)
            entry->cancelled = true;
    for (auto& entry : _pendingPerFrame)
        if (entry->target == target)
            entry->cancelled = true;
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unscheduleAllForTarget(void* target)
{
    assertOnCocosThread();
    for (auto& timer : _timers)
        if (timer->target == target)
            timer->cancelled = true;
    for (auto& entry : _perFrame)
        if (entry->target == target)
            entry->cancelled = true;
    for (auto& entry : _pendingPerFrame)
        if (entry->target == target)
            entry->cancelled = true;
    // Forgotten so that a later target at the same address does not start out paused.
    _pausedTargets.erase(target);
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unscheduleAll()
{
    for (auto& timer : _timers)
        timer->cancelled = true;
    for (auto& entry : _perFrame)
        entry->cancelled = true;
    for (auto& entry : _pendingPerFrame)
        entry->cancelled = true;
    _pausedTargets.clear();
    if (!_updating)
        purgeCancelled();
}

bool Scheduler::isScheduled(const std::string& key, const void* target) const
{
    return std::any_of(_timers.begin(), _timers.end(), [&](const std::unique_ptr<Timer>& t) {
        return !t->cancelled && t->target == target && t->key == key;
    });
}

void Scheduler::pauseTarget(void* target)
{
    assertOnCocosThread();
    if (target)
        _pausedTargets.insert(target);
}

void Scheduler::resumeTarget(void* target)
{
    assertOnCocosThread();
    _pausedTargets.erase(target);
}

bool Scheduler::isTargetPaused(const void* target) const { return _pausedTargets.count(target) != 0; }

void Scheduler::update(float dt)
{
    assertOnCocosThread();
    // A nested call from a callback does nothing; a second pass would purge entries the outer one
    // is still using.
    if (_updating)
        return;
    _updating = true;
    dt *= _timeScale;
    // A negative or NaN step counts as zero, so elapsed time never runs backwards.
    if (!(dt >= 0.0f))
        dt = 0.0f;

    // Indexes, not iterators: a callback may schedule more (appended or held back), and
    // removals only mark entries until the pass is over.
    const size_t perFrameCount = _perFrame.size();
    for (size_t i = 0; i < perFrameCount; ++i) {
        PerFrame* entry = _perFrame[i].get();
        if (!entry->cancelled && !isTargetPaused(entry->target))
            entry->callback(dt);
    }
    const size_t timerCount = _timers.size();
    for (size_t i = 0; i < timerCount; ++i) {
        // The timer lives on the heap, so this pointer stays valid even if the callback schedules
        // another timer and the vector reallocates.
        Timer* timer = _timers[i].get();
        if (!timer->cancelled && !isTargetPaused(timer->target))
            stepTimer(*timer, dt);
    }

    _updating = false;
    for (auto& entry : _pendingPerFrame) {
        // Scheduled and unscheduled within the same pass: it never joins the sorted list.
        if (entry->cancelled)
            continue;
        const int priority = entry->priority;
        auto at = std::upper_bound(_perFrame.begin(), _perFrame.end(), priority,
                                   [](int p, const std::unique_ptr<PerFrame>& e) { return p < e->priority; });
        _perFrame.insert(at, std::move(entry));
    }
    _pendingPerFrame.clear();
    purgeCancelled();
}

// Adds dt and makes the calls now due. With delay 0.5, interval 0.2, repeat 2 and dt 1.0, the
// delay call leaves 0.5 elapsed, two interval calls leave 0.1, and the third call cancels the
// timer.
void Scheduler::stepTimer(Timer& timer, float dt)
{
    // Counts a firing and tells whether to stop, because repeat + 1 calls were made or the
    // callback unscheduled its own timer. With repeat 0 the first call brings fired to 1, which
    // already exceeds it.
    const auto done = [&timer] {
        ++timer.fired;
        if (timer.repeat != REPEAT_FOREVER && timer.fired > timer.repeat)
            timer.cancelled = true;
        return timer.cancelled;
    };

    timer.elapsed += dt;
    if (timer.useDelay) {
        if (timer.elapsed < timer.delay)
            return;
        timer.useDelay = false;
        timer.elapsed -= timer.delay;
        timer.callback(timer.delay);
        if (done())
            return;
    }
    // With no interval there is nothing to catch up on: one call takes all the time gathered,
    // including what is left over after a delay that ended in this step.
    if (timer.interval <= 0.0f) {
        const float elapsed = timer.elapsed;
        timer.elapsed = 0.0f;
        timer.callback(elapsed);
        done();
        return;
    }
    for (int firings = 0; timer.elapsed >= timer.interval; ++firings) {
        // At an interval of 0.01 a stall of 15 seconds makes 1000 calls and leaves about 5
        // seconds; fmod drops the whole intervals in that and keeps only the remainder.
        if (firings == kMaxCatchUpFirings) {
            timer.elapsed = std::fmod(timer.elapsed, timer.interval);
            break;
        }
        // Subtracted rather than reset, so the overshoot carries over: 0.6 elapsed at interval 0.5
        // leaves 0.1 towards the next call.
        timer.elapsed -= timer.interval;
        timer.callback(timer.interval);
        if (done())
            return;
    }
}

// Frees the marked entries. Call it only outside a pass, since it moves the entries that update()
// reaches by index.
void Scheduler::purgeCancelled()
{
    std::erase_if(_timers, [](const std::unique_ptr<Timer>& t) { return t->cancelled; });
    std::erase_if(_perFrame, [](const std::unique_ptr<PerFrame>& e) { return e->cancelled; });
}

} // namespace cocos2d
