/*
 * Holds one-shot blocks in a single locked list until the cocos thread runs them. waitFor stamps
 * each block with a due time and a serial number; a pass moves the due ones out under the lock,
 * then sorts and runs them with the lock released. A block may therefore call waitFor itself, and
 * what it adds waits for a later pass.
 */
#include "cocos2d/platform/MainQueue.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/SteadyClock.h"

#include "log/KXLog.h"
#include "osa/CritSect.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace cocos2d {

namespace {

struct DelayedCall {
    uint32_t due = 0;
    uint64_t order = 0;
    std::function<void()> block;
};

// Delays stay within half the clock's range so that due times compare by difference.
constexpr uint32_t kMaxDelayMs = 0x7FFFFFFFu;

struct MainQueue {
    CritSect lock{"MainQueue"};
    std::vector<DelayedCall> calls; // guarded by lock
    uint64_t nextOrder = 0;         // guarded by lock
    CSteadyTimeProvider steady;
    OSATimeProvider* clock = &steady; // set by tests before use
};

MainQueue& Queue()
{
    static MainQueue* queue = new MainQueue(); // lives to the very end of the process
    return *queue;
}

// The signed difference survives the clock's wrap: due 0xFFFFFFFE and now 3 give 5, so due; due 5
// and now 0xFFFFFFFE give -7, so not yet.
bool IsDue(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

} // namespace

void RunDueMainQueueCalls()
{
    assertOnCocosThread();
    MainQueue& q = Queue();
    std::vector<DelayedCall> due;
    {
        CritSectScope lock(q.lock);
        if (q.calls.empty())
            return;
        const uint32_t now = q.clock->GetTime();
        // Calls still waiting keep their place at the front; the due ones gather at the tail, to
        // be moved out and erased.
        auto split = std::stable_partition(q.calls.begin(), q.calls.end(),
                                           [now](const DelayedCall& c) { return !IsDue(c.due, now); });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(q.calls.end()));
        q.calls.erase(split, q.calls.end());
    }
    // Also ordered by signed difference: 0xFFFFFFF0 comes before 0x10, being 32 ms earlier. Equal
    // due times run in the order they were queued.
    std::sort(due.begin(), due.end(), [](const DelayedCall& a, const DelayedCall& b) {
        const int32_t d = static_cast<int32_t>(a.due - b.due);
        return d != 0 ? d < 0 : a.order < b.order;
    });
    for (DelayedCall& call : due) {
        // Caught for each block, so that one that throws doesn't stop the rest.
        try {
            call.block();
        } catch (const std::exception& e) {
            KXLogLine(LOG_LEVEL_ERROR, "waitFor: a delayed call threw: %s", e.what());
        } catch (...) {
            KXLogLine(LOG_LEVEL_ERROR, "waitFor: a delayed call threw a non-standard exception");
        }
    }
}

size_t PendingMainQueueCallCount()
{
    MainQueue& q = Queue();
    CritSectScope lock(q.lock);
    return q.calls.size();
}

void DropAllMainQueueCalls()
{
    // Declared before the lock so that it is destroyed after the release: the blocks' captured
    // objects then die outside the lock.
    std::vector<DelayedCall> dropped;
    MainQueue& q = Queue();
    CritSectScope lock(q.lock);
    dropped.swap(q.calls);
}

void OverrideMainQueueTimeProvider(OSATimeProvider* provider)
{
    MainQueue& q = Queue();
    CritSectScope lock(q.lock);
    q.clock = provider ? provider : &q.steady;
}

} // namespace cocos2d

void waitFor(float seconds, std::function<void()> block)
{
    using namespace cocos2d;
    if (!block) {
        KXLogLine(LOG_LEVEL_WARNING, "waitFor: refused an empty block");
        return;
    }
    const float nanoseconds = seconds * 1e9f;
    // 0.0015 seconds become 1.5 ms and wait 2. Huge or infinite delays are clamped first, as
    // converting them to uint32_t would be undefined.
    uint32_t delayMs = 0;
    if (nanoseconds > 0.0f) // NaN and negatives run at the next pass
        delayMs = nanoseconds / 1e6f >= static_cast<float>(kMaxDelayMs)
                      ? kMaxDelayMs
                      : static_cast<uint32_t>(std::ceil(nanoseconds / 1e6f));
    MainQueue& q = Queue();
    CritSectScope lock(q.lock);
    q.calls.push_back(DelayedCall{q.clock->GetTime() + delayMs, q.nextOrder++, std::move(block)});
}
