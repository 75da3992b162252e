/*
 * Keeps the registered store in one atomic pointer that is not owned here, so replacing or
 * clearing it destroys nothing.
 */
#include "osa/OSAUserDefaults.h"

#include <atomic>

namespace {
std::atomic<OSAUserDefaults*> s_userDefaults{nullptr};
}

OSAUserDefaults* OSA_GetUserDefaults()
{
    return s_userDefaults.load();
}

void OSA_SetUserDefaults(OSAUserDefaults* store)
{
    s_userDefaults.store(store);
}

void OSA_ClearUserDefaults(OSAUserDefaults* store)
{
    OSAUserDefaults* expected = store;
    s_userDefaults.compare_exchange_strong(expected, nullptr);
}
