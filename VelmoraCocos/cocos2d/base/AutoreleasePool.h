// Autorelease pools: each holds one reference to every object handed to it and drops
// them all when cleared. The director clears the current pool at the end of every
// frame. Cocos thread only.
#pragma once

#include <string>
#include <vector>

namespace cocos2d {

class Ref;

class AutoreleasePool {
public:
    explicit AutoreleasePool(std::string name);
    // Releases what it still holds.
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    void addObject(Ref* object);
    // Releases each held object once. Objects autoreleased while this runs (by a
    // destructor, say) stay for the next clear.
    void clear();
    bool contains(const Ref* object) const;
    size_t size() const { return _managedObjects.size(); }
    const std::string& getName() const { return _name; }

private:
    std::vector<Ref*> _managedObjects;
    std::string _name;
};

// The stack of pools; the top one takes new objects. A pool is pushed for a stretch of
// code that makes many short-lived objects, and popped after it.
class PoolManager {
public:
    static PoolManager* getInstance();

    AutoreleasePool* getCurrentPool();
    void push(const std::string& name);
    // Clears and destroys the top pool; the bottom one stays.
    void pop();
    bool isObjectInPools(const Ref* object) const;

private:
    PoolManager();
    std::vector<AutoreleasePool*> _pools; // owned
};

} // namespace cocos2d
