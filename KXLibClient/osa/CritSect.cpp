/*
 * Puts a pthread mutex behind a named lock and ties it to a block of code. Lock and Unlock pass
 * through the virtual implementation, where a failing pthread call is logged with its error code.
 * The scope guard locks on construction, and its flag decides whether the destructor still has
 * anything to unlock.
 */
#include "osa/CritSect.h"

#include "log/KXLog.h"

#include <pthread.h>

namespace {

class CritSectImplLinux : public CritSectImpl {
public:
    CritSectImplLinux() { pthread_mutex_init(&m_mutex, nullptr); }
    ~CritSectImplLinux() override { pthread_mutex_destroy(&m_mutex); }

    bool lock() override
    {
        const int rc = pthread_mutex_lock(&m_mutex);
        if (rc != 0) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Mutex lock failure: '%d'", rc);
            return false;
        }
        return true;
    }
    bool unlock() override
    {
        const int rc = pthread_mutex_unlock(&m_mutex);
        if (rc != 0) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Mutex unlock failure: '%d'", rc);
            return false;
        }
        return true;
    }

private:
    pthread_mutex_t m_mutex;
};

} // namespace

CritSectImpl* CritSectImpl::CreateWithNew()
{
    return new CritSectImplLinux();
}

CritSect::CritSect(const char* name, HOLD_TYPE hold)
    : m_impl(CritSectImpl::CreateWithNew()), m_name(name ? name : ""), m_hold(hold)
{
}

CritSect::~CritSect() = default;

void CritSect::Lock()
{
    if (!m_impl) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Critical section has no implementation on lock, which is a bad");
        return;
    }
    m_impl->lock();
}

void CritSect::Unlock()
{
    if (!m_impl) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Critical section %s has no implementation on unlock, which is a bad",
                  m_name.c_str());
        return;
    }
    m_impl->unlock();
}

CritSectScope::CritSectScope(CritSect* lock) : m_lock(lock)
{
    _Lock();
}

CritSectScope::~CritSectScope()
{
    _Unlock();
}

void CritSectScope::_Lock()
{
    // A second _Lock while held must not reach the mutex, or the thread would wait for itself. A
    // null lock makes the guard do nothing.
    if (m_held || !m_lock)
        return;
    m_lock->Lock();
    m_held = true;
}

void CritSectScope::_Unlock()
{
    // After an early _Unlock the destructor comes here with nothing left to release.
    if (!m_held)
        return;
    m_lock->Unlock();
    m_held = false;
}
