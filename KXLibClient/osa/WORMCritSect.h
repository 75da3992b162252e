// A named readers/writer lock. Any number of threads may read, one thread may read
// several times; a thread that reads may take the write side at once without waiting
// for other threads' readers (an upgrade): callers upgrade only where no other thread
// reads that lock at that moment.
#pragma once

#include <pthread.h>

#include <string>
#include <thread>
#include <unordered_map>

class WORMCritSect {
public:
    explicit WORMCritSect(const char* name);
    ~WORMCritSect();
    WORMCritSect(const WORMCritSect&) = delete;
    WORMCritSect& operator=(const WORMCritSect&) = delete;

    void LockForRead();
    void UnlockForRead();
    void LockForWrite();
    void UnlockForWrite();

    bool CouldLockForRead(std::thread::id thread) const;
    bool CouldLockForWrite(std::thread::id thread) const;
    bool IsValidUnlockForRead(std::thread::id thread) const;
    bool IsValidUnlockForWrite(std::thread::id thread) const;
    const char* Name() const { return m_name.c_str(); }

private:
    std::string m_name;
    mutable pthread_mutex_t m_mutex;
    pthread_cond_t m_changed;
    std::unordered_map<std::thread::id, int> m_readers; // guarded by m_mutex
    std::thread::id m_writer;                           // guarded by m_mutex; default id when nobody writes
};

class WORMCritSectScopeRead {
public:
    explicit WORMCritSectScopeRead(WORMCritSect& lock) : m_lock(lock) { m_lock.LockForRead(); }
    ~WORMCritSectScopeRead() { m_lock.UnlockForRead(); }
    WORMCritSectScopeRead(const WORMCritSectScopeRead&) = delete;
    WORMCritSectScopeRead& operator=(const WORMCritSectScopeRead&) = delete;

private:
    WORMCritSect& m_lock;
};

class WORMCritSectScopeWrite {
public:
    explicit WORMCritSectScopeWrite(WORMCritSect& lock) : m_lock(lock) { m_lock.LockForWrite(); }
    ~WORMCritSectScopeWrite() { m_lock.UnlockForWrite(); }
    WORMCritSectScopeWrite(const WORMCritSectScopeWrite&) = delete;
    WORMCritSectScopeWrite& operator=(const WORMCritSectScopeWrite&) = delete;

private:
    WORMCritSect& m_lock;
};
