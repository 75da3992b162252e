#include "osa/OSAThread.h"

#include "log/KXLog.h"
#include "osa/CritSect.h"
#include "osa/OSATime.h"
#include "osa/WORMCritSect.h"

#include <cstdio>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int niceValueFor(COSAThread::PRIORITY priority)
{
    switch (priority) {
    case COSAThread::PRIORITY_HIGH:
        return -20;
    case COSAThread::PRIORITY_LOW:
        return 5;
    default:
        return 0;
    }
}

// What a thread and its COSAThread share: the kernel thread id, once the thread runs,
// so that a priority reaches the thread it was set for.
struct ThreadIdentity {
    std::atomic<pid_t> tid{0};
    std::atomic<int> niceValue{0};
    std::atomic<bool> niceRequested{false};
};

struct ThreadStart {
    COSAThread::ThreadFunction function;
    void* argument;
    COSAThread* thread;
    const char* name;
    std::shared_ptr<ThreadIdentity> identity;
    // The name as the system shows it (top -H, debuggers, /proc): at most 15 characters.
    char osName[16] = {};
};

// The freeze: a write hold on "ThreadFreezeCritSect" parks every worker in BlockIfFrozen.
struct FreezeState {
    WORMCritSect threadFreeze{"ThreadFreezeCritSect"};
    CritSect freezeScope{"FreezeScopeCritSect"};
    WORMCritSectScopeWrite* freeze = nullptr; // guarded by freezeScope
};

FreezeState& freezeState()
{
    static FreezeState* state = new FreezeState(); // lives until exit: workers may still park
    return *state;
}
// Built before main, as the workers that may freeze expect.
[[maybe_unused]] FreezeState& g_freezeBuiltEarly = freezeState();

} // namespace

struct COSAThread::Handle {
    bool created = false;
    bool running = false;
    pthread_t thread{};
    std::shared_ptr<ThreadIdentity> identity;
};

namespace COSAThreadImpl {
void* ThreadProcStubLinux(void* raw)
{
    osa_linux_disable_signals();
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    const COSAThread::ThreadFunction function = start->function;
    void* argument = start->argument;
    std::shared_ptr<ThreadIdentity> identity = std::move(start->identity);
    if (start->osName[0])
        pthread_setname_np(pthread_self(), start->osName);
    delete start;

    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    identity->tid.store(tid);
    if (identity->niceRequested.load())
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), identity->niceValue.load());
    identity.reset();

    function(argument);
    pthread_exit(nullptr);
}
} // namespace COSAThreadImpl

void osa_linux_disable_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGURG);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

COSAThread::COSAThread() : m_handle(std::make_unique<Handle>()) {}

COSAThread::~COSAThread() = default;

bool COSAThread::CreateThread(ThreadFunction function, void* argument, const char* name)
{
    if (!m_handle)
        return false;
    auto identity = std::make_shared<ThreadIdentity>();
    if (m_priority != PRIORITY_NORMAL) {
        identity->niceValue = niceValueFor(m_priority);
        identity->niceRequested = true;
    }
    auto* start = new ThreadStart{function, argument, this, name, identity};
    if (name)
        std::snprintf(start->osName, sizeof start->osName, "%s", name);
    // The handle is filled in before the thread runs: what the thread does can lead another
    // thread to stop it (a connection that fails at once, its end handled on the engine
    // thread), and that one must find it started.
    m_handle->identity = std::move(identity);
    m_handle->created = true;
    m_handle->running = true;
    if (pthread_create(&m_handle->thread, nullptr, COSAThreadImpl::ThreadProcStubLinux, start) != 0) {
        delete start;
        m_handle->identity.reset();
        m_handle->created = false;
        m_handle->running = false;
        return false;
    }
    return true;
}

bool COSAThread::Started() const
{
    return m_handle && m_handle->running;
}

bool COSAThread::WaitTerminate(unsigned)
{
    if (!m_handle || !m_handle->created)
        return false;
    if (!m_handle->running)
        return true;
    if (pthread_join(m_handle->thread, nullptr) != 0)
        return false;
    m_handle->running = false;
    return true;
}

bool COSAThread::TerminateThread()
{
    if (!m_handle)
        return false;
    if (!m_handle->created)
        return true;
    if (!WaitTerminate(OSA_WAIT_FOREVER_MS))
        return false;
    m_handle->created = false;
    m_handle->running = false;
    return true;
}

void COSAThread::CleanUp()
{
    if (!m_handle)
        return;
    m_handle->created = false;
    m_handle->running = false;
}

COSAThread::PRIORITY COSAThread::SetPriority(PRIORITY priority)
{
    const PRIORITY previous = m_priority;
    m_priority = priority;
    // The nice value goes to the wrapped thread. Applied to the caller instead, it would
    // slow whichever thread happened to set it (the render thread, for a log writer).
    const int niceValue = niceValueFor(priority);
    if (m_handle && m_handle->identity) {
        ThreadIdentity& identity = *m_handle->identity;
        identity.niceValue = niceValue;
        identity.niceRequested = true;
        const pid_t tid = identity.tid.load();
        if (tid != 0 && m_handle->running)
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceValue); // a failure (no privilege) is ignored
    }
    return previous;
}

void COSAThread::StopThread(COSAThread& thread)
{
    if (!thread.Started())
        return;
    const uint32_t start = OSA_ReadAccurateMillisecondTimer();
    KXLogLine(LOG_LEVEL_IMPORTANT, "Requested thread terminate: %p", static_cast<void*>(&thread));
    thread.WaitTerminate(OSA_WAIT_FOREVER_MS);
    thread.CleanUp();
    KXLogLine(LOG_LEVEL_IMPORTANT, "thread terminated: '%p' took %dms", static_cast<void*>(&thread),
              static_cast<int>(OSA_ReadAccurateMillisecondTimer() - start));
}

void COSAThread::FreezeThreads()
{
    FreezeState& state = freezeState();
    CritSectScope scope(state.freezeScope);
    if (!state.freeze)
        state.freeze = new WORMCritSectScopeWrite(state.threadFreeze);
}

void COSAThread::UnfreezeThreads()
{
    FreezeState& state = freezeState();
    CritSectScope scope(state.freezeScope);
    delete state.freeze;
    state.freeze = nullptr;
}

void COSAThread::BlockIfFrozen()
{
    FreezeState& state = freezeState();
    state.threadFreeze.LockForRead();
    state.threadFreeze.UnlockForRead();
}

int osa_pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline)
{
    for (;;) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY)
            return rc;
        timeval now{};
        gettimeofday(&now, nullptr);
        if (now.tv_sec > deadline->tv_sec ||
            (now.tv_sec == deadline->tv_sec && now.tv_usec * 1000L >= deadline->tv_nsec))
            return ETIMEDOUT;
        osa_sleep(10);
    }
}
