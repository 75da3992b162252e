/*
 * Keeps a plain count per object and an atomic tally of live objects for the process; deletion
 * happens inside the release() that brings the count to zero.
 */
#include "cocos2d/base/Ref.h"

#include "cocos2d/base/AutoreleasePool.h"

#include <atomic>
#include <cassert>

namespace cocos2d {

namespace {
// Relaxed ordering is enough: the tally orders no other memory.
std::atomic<int64_t> g_liveRefs{0};
}

Ref::Ref() { g_liveRefs.fetch_add(1, std::memory_order_relaxed); }

Ref::~Ref() { g_liveRefs.fetch_sub(1, std::memory_order_relaxed); }

void Ref::retain()
{
    assert(_referenceCount > 0);
    ++_referenceCount;
}

void Ref::release()
{
    assert(_referenceCount > 0);
    if (--_referenceCount == 0)
        delete this;
}

Ref* Ref::autorelease()
{
    PoolManager::getInstance()->getCurrentPool()->addObject(this);
    return this;
}

int64_t Ref::getLiveCount() { return g_liveRefs.load(std::memory_order_relaxed); }

} // namespace cocos2d
