// Worker threads: started with a fixed set of signals blocked, joined on stop, and
// frozen and unfrozen all together.
//
// Stopping convention: StopThread does not tell a thread to end. Each owner first makes
// its thread function return (a stop flag of its own, then a wake through its event or
// queue) and then calls StopThread, which waits for it.
//
// The name given to CreateThread is not applied: each thread function registers its
// display name for log lines itself (KXLogRegisterThread).
#pragma once

#include <pthread.h>
#include <time.h>

#include <memory>

class COSAThread {
public:
    enum PRIORITY { PRIORITY_HIGH = 0, PRIORITY_NORMAL = 1, PRIORITY_LOW = 2 };
    using ThreadFunction = void (*)(void*);
    static constexpr unsigned OSA_WAIT_FOREVER_MS = 0xFFFFFFFFu;

    COSAThread();
    // Frees the handle without joining: owners call StopThread first.
    ~COSAThread();
    COSAThread(const COSAThread&) = delete;
    COSAThread& operator=(const COSAThread&) = delete;

    bool CreateThread(ThreadFunction function, void* argument, const char* name);
    bool Started() const;
    // Joins the thread; the join waits as long as the thread runs.
    bool WaitTerminate(unsigned timeoutMs);
    bool TerminateThread();
    void CleanUp();
    // Returns the previous priority.
    PRIORITY SetPriority(PRIORITY priority);

    static void StopThread(COSAThread& thread);
    static void FreezeThreads();
    static void UnfreezeThreads();
    // Every worker loop calls this once per pass: it parks here while frozen.
    static void BlockIfFrozen();

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    PRIORITY m_priority = PRIORITY_NORMAL;
};

// Blocks, in the calling thread, the signals no worker must receive.
void osa_linux_disable_signals();

// A timed mutex lock for platforms without one: tries every 10 ms until the absolute deadline.
int osa_pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline);
