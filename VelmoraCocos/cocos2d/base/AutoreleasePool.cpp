/*
 * Holds objects whose release is put off until their pool is cleared or destroyed. The manager
 * keeps the pools as a stack that starts with one, and the current pool is the one on top.
 */
#include "cocos2d/base/AutoreleasePool.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Ref.h"

#include <algorithm>

namespace cocos2d {

AutoreleasePool::AutoreleasePool(std::string name) : _name(std::move(name)) { _managedObjects.reserve(150); }

AutoreleasePool::~AutoreleasePool() { clear(); }

void AutoreleasePool::addObject(Ref* object)
{
    assertOnCocosThread();
    _managedObjects.push_back(object);
}

void AutoreleasePool::clear()
{
    assertOnCocosThread();
    // Swapped out first, because a release may add to _managedObjects and so invalidate the
    // iterators of a loop over it.
    std::vector<Ref*> releasing;
    releasing.swap(_managedObjects);
    for (Ref* object : releasing)
        object->release();
}

bool AutoreleasePool::contains(const Ref* object) const
{
    return std::find(_managedObjects.begin(), _managedObjects.end(), object) != _managedObjects.end();
}

PoolManager* PoolManager::getInstance()
{
    // Never destroyed: objects may be autoreleased until the very end of the process.
    static PoolManager* instance = new PoolManager();
    return instance;
}

PoolManager::PoolManager() { _pools.push_back(new AutoreleasePool("cocos2d autorelease pool")); }

AutoreleasePool* PoolManager::getCurrentPool() { return _pools.back(); }

void PoolManager::push(const std::string& name) { _pools.push_back(new AutoreleasePool(name)); }

void PoolManager::pop()
{
    // The bottom pool must stay, as getCurrentPool takes back() without checking for an empty
    // stack.
    if (_pools.size() <= 1)
        return;
    AutoreleasePool* top = _pools.back();
    // Taken off the stack before the delete, so objects autoreleased by the destructors it runs go
    // to the pool below.
    _pools.pop_back();
    delete top;
}

bool PoolManager::isObjectInPools(const Ref* object) const
{
    return std::any_of(_pools.begin(), _pools.end(), [object](const AutoreleasePool* p) { return p->contains(object); });
}

} // namespace cocos2d
