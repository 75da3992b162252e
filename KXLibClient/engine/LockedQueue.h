// A first-in first-out hand-off between threads: any thread appends, one thread takes
// everything queued at once, waiting a bounded time for the first item. Items may also be
// queued for a later time; they join the queue once their due time has come.
//
// One thread waits at a time. The emptiness test and the waiting flag are set under one
// hold of the lock, so an item appended while the taker goes to sleep always wakes it.
#pragma once

#include "engine/RollingDiff.h"
#include "log/KXLog.h"
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSATime.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

template <typename T>
class CLockedQueue {
public:
    // The provider (not owned; null for the accurate clock) reads the time for deadlines
    // and due times and is told of every wait.
    explicit CLockedQueue(OSATimeProvider* timeProvider = nullptr);
    // Destroys what is left and wakes a waiter.
    ~CLockedQueue();
    CLockedQueue(const CLockedQueue&) = delete;
    CLockedQueue& operator=(const CLockedQueue&) = delete;

    void SetTimeProvider(OSATimeProvider* timeProvider) { m_time.Override(timeProvider); }

    // any thread
    void AddItem(T item);
    // any thread: the item joins the queue once the provider's time reaches dueTime.
    void AddDelayedItem(T item, uint32_t dueTime);
    // The taking thread: everything queued, in order. With a time-out (ms) it waits for
    // the first item until the provider's time passes now + timeoutMs; 0 only looks.
    std::vector<T> GetAll(uint32_t timeoutMs);
    // any thread: items ready to take, delayed ones not counted.
    size_t GetCount();

private:
    // Lock held.
    void MoveDueItems(uint32_t now);
    // Takes what is queued, waiting up to waitMs when nothing is; false when refused
    // because another thread is waiting already.
    bool TakeOnce(std::vector<T>& out, uint32_t waitMs);

    OSAOverridableTimeProvider m_time;
    CritSect m_lock{"CLockedQueue"};
    COSAEvent m_event;
    std::vector<T> m_items;                  // guarded by m_lock
    std::multimap<uint32_t, T> m_delayed;    // guarded by m_lock; by due time
    bool m_waiting = false;                  // guarded by m_lock
    bool m_wakeSent = false;                 // guarded by m_lock: the event was set for this wait
};

template <typename T>
CLockedQueue<T>::CLockedQueue(OSATimeProvider* timeProvider)
{
    m_time.Override(timeProvider);
}

template <typename T>
CLockedQueue<T>::~CLockedQueue()
{
    CritSectScope hold(m_lock);
    m_items.clear();
    m_delayed.clear();
    if (m_waiting)
        m_event.SetEvent();
}

template <typename T>
void CLockedQueue<T>::AddItem(T item)
{
    CritSectScope hold(m_lock);
    m_items.push_back(std::move(item));
    KXLogLine(LOG_THREAD_BLOCKERS, "AddItem engine item: %d to queue now.", static_cast<int>(m_items.size()));
    KXLogLine(LOG_THREAD_BLOCKERS, "AddItem: item added to queue");
    // Set under the lock, so the waiter knows on waking whether a signal is still pending.
    if (m_waiting && !m_wakeSent) {
        m_wakeSent = true;
        m_event.SetEvent();
    }
}

template <typename T>
void CLockedQueue<T>::AddDelayedItem(T item, uint32_t dueTime)
{
    CritSectScope hold(m_lock);
    m_delayed.emplace(dueTime, std::move(item));
    // The waiter may be asleep past this item's due time: wake it to shorten its wait.
    if (m_waiting && !m_wakeSent) {
        m_wakeSent = true;
        m_event.SetEvent();
    }
}

template <typename T>
size_t CLockedQueue<T>::GetCount()
{
    CritSectScope hold(m_lock);
    return m_items.size();
}

template <typename T>
void CLockedQueue<T>::MoveDueItems(uint32_t now)
{
    while (!m_delayed.empty() && RollingDiff(m_delayed.begin()->first, now) >= 0) {
        m_items.push_back(std::move(m_delayed.begin()->second));
        m_delayed.erase(m_delayed.begin());
    }
}

template <typename T>
bool CLockedQueue<T>::TakeOnce(std::vector<T>& out, uint32_t waitMs)
{
    CritSectScope hold(m_lock);
    uint32_t now = m_time.GetTime();
    MoveDueItems(now);
    out.swap(m_items);
    if (!out.empty() || waitMs == 0)
        return true;
    if (m_waiting) {
        KXLogLine(LOG_LEVEL_ERROR, "Trying to do a delayed GetAll() and something's already waiting! Cannot have "
                                   "another waiting thread.");
        return false;
    }
    if (!m_delayed.empty()) {
        const int untilDue = RollingDiff(now, m_delayed.begin()->first);
        if (untilDue >= 0 && static_cast<uint32_t>(untilDue) < waitMs)
            waitMs = static_cast<uint32_t>(untilDue);
    }
    m_waiting = true;
    m_wakeSent = false;
    hold._Unlock();

    m_time.AboutToWait(waitMs);
    const bool signalled = m_event.WaitEvent(waitMs);

    hold._Lock();
    // A wake sent just as the wait timed out would end the next wait at once; take it back.
    if (m_wakeSent && !signalled)
        m_event.WaitEvent(0);
    m_waiting = false;
    m_wakeSent = false;
    now = m_time.GetTime();
    MoveDueItems(now);
    out.swap(m_items);
    return true;
}

template <typename T>
std::vector<T> CLockedQueue<T>::GetAll(uint32_t timeoutMs)
{
    std::vector<T> taken;
    if (timeoutMs == 0) {
        TakeOnce(taken, 0);
        return taken;
    }
    const uint32_t deadline = m_time.GetTime() + timeoutMs;
    for (;;) {
        const int remaining = RollingDiff(m_time.GetTime(), deadline);
        if (remaining <= 0) {
            // One last look: an item may have come while the clock ran out.
            TakeOnce(taken, 0);
            return taken;
        }
        if (!TakeOnce(taken, static_cast<uint32_t>(remaining)) || !taken.empty())
            return taken;
    }
}
