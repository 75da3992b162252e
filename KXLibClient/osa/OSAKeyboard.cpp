#include "osa/OSAKeyboard.h"

#include "log/KXLog.h"
#include "osa/CritSect.h"

#include <atomic>

namespace {

struct KeyStateStore {
    CritSect stateLock{"KeyStateCritSect"};
    bool running = false; // guarded by stateLock: whether a store "exists"
    KXKeyStates states;   // guarded by stateLock

    // The input thread swaps the callback while the main thread reports keys: the pair and
    // the call share this lock, so a call never pairs a new function with an old pointer
    // and no call of a removed callback is still running once the swap returns.
    CritSect callbackLock{"KeyChangeCallback"};
    KeyChangeCallback keyChange = nullptr; // guarded by callbackLock
    void* keyChangeUser = nullptr;         // guarded by callbackLock
    EscReleaseCallback escRelease = nullptr; // guarded by callbackLock
};

// Never destroyed: a key report racing with process exit must not meet a destroyed lock.
// Whether the store exists, as callers see it, is the running flag.
KeyStateStore& Store()
{
    static KeyStateStore* store = new KeyStateStore();
    return *store;
}

void CallKeyChange(KeyStateStore& store)
{
    CritSectScope hold(store.callbackLock);
    if (store.keyChange)
        store.keyChange(store.keyChangeUser);
}

void ForgetCallbacks(KeyStateStore& store)
{
    CritSectScope hold(store.callbackLock);
    store.keyChange = nullptr;
    store.keyChangeUser = nullptr;
    store.escRelease = nullptr;
}

bool InKeyStateSet(eKXKeyCode key)
{
    return key >= 0 && static_cast<size_t>(key) < KXKeyStates::kBits;
}

void NotifyKey(eKXKeyCode key, bool pressed)
{
    KXLogLine(LOG_KEYPRESS_TRACE, pressed ? "Key: press %d" : "Key: release %d", static_cast<int>(key));
    if (!InKeyStateSet(key))
        return;
    KeyStateStore& store = Store();
    {
        CritSectScope hold(store.stateLock);
        if (!store.running)
            return;
        store.states.set(key, pressed);
    }
    CallKeyChange(store);
}

std::atomic<velmora::KeyScancodeSource> g_scancodeSource{nullptr};

} // namespace

// main thread (application start-up)
void OSAKeyboardInit()
{
    KeyStateStore& store = Store();
    {
        CritSectScope hold(store.stateLock);
        if (store.running) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Attempt to initialise OSAKeyboard when it's already up and running");
            return;
        }
        store.running = true;
        store.states.clear();
    }
    ForgetCallbacks(store);
}

// main thread (application exit)
void OSAKeyboardReset()
{
    KeyStateStore& store = Store();
    {
        CritSectScope hold(store.stateLock);
        if (!store.running) {
            KXLogLine(LOG_LEVEL_CRITICAL, "Attempt to release OSAKeyboard when it's not set up");
            return;
        }
        store.running = false;
        store.states.clear();
    }
    ForgetCallbacks(store);
}

// main thread (the scene's key handlers)
void notifyKeyPressed(eKXKeyCode key)
{
    NotifyKey(key, true);
}

// main thread (the scene's key handlers)
void notifyKeyReleased(eKXKeyCode key)
{
    NotifyKey(key, false);
}

// input polling thread
void pollEventKeystates(KXKeyStates& states)
{
    KeyStateStore& store = Store();
    CritSectScope hold(store.stateLock);
    if (store.running)
        states = store.states;
}

void ClearEventKeystates()
{
    KeyStateStore& store = Store();
    CritSectScope hold(store.stateLock);
    if (!store.running || store.states.none())
        return;
    store.states.clear();
    CallKeyChange(store);
}

// input polling thread
void setKeyChangeCallback(KeyChangeCallback callback, void* user)
{
    KeyStateStore& store = Store();
    CritSectScope hold(store.callbackLock);
    store.keyChange = callback;
    store.keyChangeUser = user;
}

// input polling thread
void setEscReleaseCallback(EscReleaseCallback callback)
{
    KeyStateStore& store = Store();
    CritSectScope hold(store.callbackLock);
    store.escRelease = callback;
}

namespace velmora {

// main thread (start-up)
void SetKeyScancodeSource(KeyScancodeSource source)
{
    g_scancodeSource.store(source, std::memory_order_release);
}

// input polling thread
eKXKeyCode MapKeyToQWERTY(eKXKeyCode key)
{
    switch (key) {
    case KX_KEY_A:
    case KX_KEY_Q:
    case KX_KEY_W:
    case KX_KEY_Y:
    case KX_KEY_Z:
        break;
    default:
        return key;
    }
    const KeyScancodeSource source = g_scancodeSource.load(std::memory_order_acquire);
    if (!source)
        return key;
    // X11 key codes (evdev + 8) of the QWERTY places of those five letters.
    switch (source(static_cast<int>(key) + 29)) {
    case 38:
        return KX_KEY_A;
    case 52:
        return KX_KEY_Z;
    case 24:
        return KX_KEY_Q;
    case 25:
        return KX_KEY_W;
    case 29:
        return KX_KEY_Y;
    default:
        return key;
    }
}

} // namespace velmora
