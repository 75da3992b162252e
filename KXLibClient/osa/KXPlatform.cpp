/*
 * Holds the platform names, startup parameters and input flags in one process-wide PlatformCache,
 * with KXPlatform as a static front to it. Names are slots of text pointers: Set interns the new
 * text and swaps the pointer under the lock, and Get reads the pointer under the same lock. Touch,
 * mouse and focus are separate atomics that bypass the lock.
 */
#include "osa/KXPlatform.h"

#include "osa/PlatformCache.h"

PlatformCache& PlatformCache::Instance()
{
    // Built on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static PlatformCache cache;
    return cache;
}

PlatformCache::PlatformCache()
{
    CritSectScope scope(m_lock);
    m_values[NAME_PLATFORM] = Intern("mac");
    m_values[NAME_OS] = Intern("osx");
    m_values[NAME_MODEL] = Intern("mac");
    m_values[NAME_WEBVIEW] = Intern("wkwebview");
    m_values[NAME_ABI] = Intern("x86_64");
    // A copy taken now: faking the OS name later leaves the kernel name alone.
    m_values[NAME_KERNEL] = m_values[NAME_OS];
    m_values[NAME_STARTUP_PARAMS] = Intern("");
}

// Call with m_lock held, since this may add to m_texts. A text already present yields its existing
// pointer, so switching back and forth between two names adds nothing after the first round.
// Entries must not be erased or moved, because callers keep the pointers.
const char* PlatformCache::Intern(const char* text)
{
    return m_texts.emplace(text ? text : "").first->c_str();
}

const char* PlatformCache::Get(eName name)
{
    CritSectScope scope(m_lock);
    return m_values[name];
}

void PlatformCache::Set(eName name, const char* text)
{
    CritSectScope scope(m_lock);
    m_values[name] = Intern(text);
}

// A constant outside the slots, so it needs no lock and no setter reaches it.
const char* PlatformCache::GetHardwareID()
{
    return "unknown";
}

const char* PlatformCache::GetWebviewName()
{
    return Get(NAME_WEBVIEW);
}

const char* KXPlatform::GetPlatformName() { return PlatformCache::Instance().Get(PlatformCache::NAME_PLATFORM); }
const char* KXPlatform::GetOSName() { return PlatformCache::Instance().Get(PlatformCache::NAME_OS); }
const char* KXPlatform::GetModelName() { return PlatformCache::Instance().Get(PlatformCache::NAME_MODEL); }
const char* KXPlatform::GetWebviewName() { return PlatformCache::Instance().GetWebviewName(); }
const char* KXPlatform::GetABIName() { return PlatformCache::Instance().Get(PlatformCache::NAME_ABI); }
const char* KXPlatform::GetKernelName() { return PlatformCache::Instance().Get(PlatformCache::NAME_KERNEL); }
const char* KXPlatform::GetHardwareID() { return PlatformCache::Instance().GetHardwareID(); }
const char* KXPlatform::GetStartupParams() { return PlatformCache::Instance().Get(PlatformCache::NAME_STARTUP_PARAMS); }
bool KXPlatform::HasMouse() { return PlatformCache::Instance().m_hasMouse.load(); }
bool KXPlatform::HasTouch() { return PlatformCache::Instance().m_hasTouch.load(); }

bool KXPlatform::HasInputFocus()
{
    PlatformCache& cache = PlatformCache::Instance();
    // The flag is read before the value, the reverse of the order in which SetFakeInputFocus
    // writes them. After SetFakeInputFocus(false) this gives false; once the fake is cleared it
    // gives true, whatever value was stored.
    return cache.m_inputFocusFaked.load() ? cache.m_fakedInputFocus.load() : true;
}

void KXPlatform::SetStartupParams(const char* params) { PlatformCache::Instance().Set(PlatformCache::NAME_STARTUP_PARAMS, params); }
void KXPlatform::SetFakePlatformName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_PLATFORM, name); }
void KXPlatform::SetFakeOSName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_OS, name); }
void KXPlatform::SetFakeModelName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_MODEL, name); }
void KXPlatform::SetFakeWebviewName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_WEBVIEW, name); }
void KXPlatform::SetFakeABIName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_ABI, name); }
void KXPlatform::SetFakeKernelName(const char* name) { PlatformCache::Instance().Set(PlatformCache::NAME_KERNEL, name); }
void KXPlatform::SetFakeHasTouchValue(bool hasTouch) { PlatformCache::Instance().m_hasTouch.store(hasTouch); }
void KXPlatform::SetFakeHasMouseValue(bool hasMouse) { PlatformCache::Instance().m_hasMouse.store(hasMouse); }

void KXPlatform::SetFakeInputFocus(bool hasFocus)
{
    PlatformCache& cache = PlatformCache::Instance();
    // Value first, so a reader that sees the flag also sees the value it fakes.
    cache.m_fakedInputFocus.store(hasFocus);
    cache.m_inputFocusFaked.store(true);
}

void KXPlatform::ClearFakeInputFocus()
{
    // Only the flag drops; the stored value needs no reset, since SetFakeInputFocus writes a new
    // one before raising the flag again.
    PlatformCache::Instance().m_inputFocusFaked.store(false);
}
