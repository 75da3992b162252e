// A named, non-recursive mutual-exclusion lock and its scoped guard.
#pragma once

#include <memory>
#include <string>

// The platform mutex behind a CritSect.
class CritSectImpl {
public:
    virtual ~CritSectImpl() = default;
    virtual bool lock() = 0;
    virtual bool unlock() = 0;
    static CritSectImpl* CreateWithNew();
};

class CritSect {
public:
    enum HOLD_TYPE { HOLD_DEFAULT = 0 };

    // The name shows in diagnostics; it is copied, so a composed name may be a temporary.
    explicit CritSect(const char* name, HOLD_TYPE hold = HOLD_DEFAULT);
    ~CritSect();
    CritSect(const CritSect&) = delete;
    CritSect& operator=(const CritSect&) = delete;

    void Lock();
    void Unlock();
    void assertLockHeldOnThisThread(bool held = true) const { (void)held; }
    const char* Name() const { return m_name.c_str(); }

private:
    std::unique_ptr<CritSectImpl> m_impl;
    std::string m_name;
    HOLD_TYPE m_hold;
};

class CritSectScope {
public:
    explicit CritSectScope(CritSect* lock);
    explicit CritSectScope(CritSect& lock) : CritSectScope(&lock) {}
    ~CritSectScope();
    CritSectScope(const CritSectScope&) = delete;
    CritSectScope& operator=(const CritSectScope&) = delete;

    // Let a function drop the lock around a slow call and take it again.
    void _Lock();
    void _Unlock();

private:
    CritSect* m_lock;
    bool m_held = false;
};
