// What the scheduler wakes when another thread hands the cocos thread a task while the
// run loop sleeps out its frame interval (Application::run).
#pragma once

namespace cocos2d {

class IRunLoopWaker {
public:
    virtual ~IRunLoopWaker() = default;
    // Any thread. Ends the current sleep, or the next one when none is under way.
    virtual void Wake() = 0;
};

} // namespace cocos2d
