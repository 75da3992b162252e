// The process-wide store behind KXPlatform, created on first use and destroyed at exit.
#pragma once

#include "osa/CritSect.h"

#include <atomic>
#include <set>
#include <string>

class PlatformCache {
public:
    enum eName { NAME_PLATFORM, NAME_OS, NAME_MODEL, NAME_WEBVIEW, NAME_ABI, NAME_KERNEL, NAME_STARTUP_PARAMS, NAME_COUNT };

    static PlatformCache& Instance();

    PlatformCache();
    virtual ~PlatformCache() = default;
    PlatformCache(const PlatformCache&) = delete;
    PlatformCache& operator=(const PlatformCache&) = delete;

    // The two values a platform may compute rather than store.
    virtual const char* GetHardwareID();
    virtual const char* GetWebviewName();

    // any thread
    const char* Get(eName name);
    // main thread
    void Set(eName name, const char* text);

    std::atomic<bool> m_hasMouse{true};
    std::atomic<bool> m_hasTouch{false};
    std::atomic<bool> m_inputFocusFaked{false};
    std::atomic<bool> m_fakedInputFocus{true};

private:
    // The stored text for a value: every distinct text is kept once for the life of the
    // process, so a pointer handed out never dangles. The front end sets a handful of
    // names, so this stays small.
    const char* Intern(const char* text);

    CritSect m_lock{"PlatformCache"};
    std::set<std::string> m_texts;      // guarded by m_lock; nodes never move or go
    const char* m_values[NAME_COUNT];   // guarded by m_lock; each points into m_texts
};
