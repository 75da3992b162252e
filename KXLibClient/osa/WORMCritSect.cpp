/*
 * Implements a readers/writer lock from one mutex and one condition variable. The mutex is held
 * just long enough to read or change the bookkeeping, a read count per thread and the writer's id,
 * not while the caller owns the lock. Waiters sleep on the condition and test the state again
 * after each broadcast from an unlock.
 */
#include "osa/WORMCritSect.h"

WORMCritSect::WORMCritSect(const char* name) : m_name(name ? name : "")
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_changed, nullptr);
}

WORMCritSect::~WORMCritSect()
{
    // Waits out a holder still leaving its unlock before the primitives go.
    pthread_mutex_lock(&m_mutex);
    pthread_mutex_unlock(&m_mutex);
    m_readers.clear();
    pthread_cond_destroy(&m_changed);
    pthread_mutex_destroy(&m_mutex);
}

void WORMCritSect::LockForRead()
{
    const std::thread::id self = std::this_thread::get_id();
    pthread_mutex_lock(&m_mutex);
    // A thread that holds the write side must not ask for a read: it would wait for itself.
    while (m_writer != std::thread::id())
        pthread_cond_wait(&m_changed, &m_mutex);
    ++m_readers[self];
    pthread_mutex_unlock(&m_mutex);
}

void WORMCritSect::UnlockForRead()
{
    const std::thread::id self = std::this_thread::get_id();
    pthread_mutex_lock(&m_mutex);
    auto it = m_readers.find(self);
    // The entry goes when the thread's last nested read ends, since writers wait for the map to be
    // empty, not for zero counts.
    if (it != m_readers.end() && --it->second <= 0)
        m_readers.erase(it);
    pthread_mutex_unlock(&m_mutex);
    pthread_cond_broadcast(&m_changed);
}

void WORMCritSect::LockForWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    pthread_mutex_lock(&m_mutex);
    // An upgrading thread keeps its read count, so it still owes UnlockForRead after
    // UnlockForWrite.
    if (m_readers.count(self) == 0) {
        while (m_writer != std::thread::id() || !m_readers.empty())
            pthread_cond_wait(&m_changed, &m_mutex);
    }
    // A thread that reads already becomes the writer at once (the upgrade).
    m_writer = self;
    pthread_mutex_unlock(&m_mutex);
}

void WORMCritSect::UnlockForWrite()
{
    pthread_mutex_lock(&m_mutex);
    m_writer = std::thread::id();
    pthread_mutex_unlock(&m_mutex);
    pthread_cond_broadcast(&m_changed);
}

bool WORMCritSect::CouldLockForRead(std::thread::id) const
{
    pthread_mutex_lock(&m_mutex);
    // The answer is a snapshot; another thread may change the state once the mutex is released.
    const bool could = m_writer == std::thread::id();
    pthread_mutex_unlock(&m_mutex);
    return could;
}

bool WORMCritSect::CouldLockForWrite(std::thread::id thread) const
{
    pthread_mutex_lock(&m_mutex);
    // Any reader makes this false, the asking thread included, although LockForWrite would let
    // that thread upgrade.
    const bool could = m_readers.count(thread) == 0 && m_writer == std::thread::id() && m_readers.empty();
    pthread_mutex_unlock(&m_mutex);
    return could;
}

bool WORMCritSect::IsValidUnlockForRead(std::thread::id thread) const
{
    pthread_mutex_lock(&m_mutex);
    const bool valid = m_readers.count(thread) != 0;
    pthread_mutex_unlock(&m_mutex);
    return valid;
}

bool WORMCritSect::IsValidUnlockForWrite(std::thread::id thread) const
{
    pthread_mutex_lock(&m_mutex);
    const bool valid = m_writer == thread;
    pthread_mutex_unlock(&m_mutex);
    return valid;
}
