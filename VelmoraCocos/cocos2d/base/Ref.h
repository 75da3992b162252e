// Reference counting for scene-graph objects. An object starts with one reference, held
// by its creator; release() of the last one deletes it. autorelease() hands that first
// reference to the current autorelease pool, which drops it at the end of the frame.
//
// Counts change on the cocos thread only, except where a class says otherwise.
#pragma once

#include <cstdint>

namespace cocos2d {

class Ref {
public:
    virtual ~Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void retain();
    void release();
    // The pool releases it once when it is next cleared. Returns this.
    Ref* autorelease();
    unsigned int getReferenceCount() const { return _referenceCount; }

    // Objects alive in the whole process: what a teardown test compares with its start.
    static int64_t getLiveCount();

protected:
    Ref();

private:
    unsigned int _referenceCount = 1;
};

} // namespace cocos2d
