// Delayed calls on the cocos thread, the desktop's stand-in for the main dispatch
// queue: a one-shot due list that every pass of the frame loop runs
// (Director::mainLoop), whether or not the director is paused.
#pragma once

#include "osa/OSATime.h"

#include <cstddef>
#include <functional>

// Any thread: runs the block once on the cocos thread, no sooner than seconds from now
// (as nanoseconds in single precision, rounded up to whole milliseconds).
void waitFor(float seconds, std::function<void()> block);

namespace cocos2d {

// cocos thread: runs every block that is due, earliest first.
void RunDueMainQueueCalls();
size_t PendingMainQueueCallCount();
// Drops every pending block without running it (shut-down, tests).
void DropAllMainQueueCalls();
// Tests: the clock the due times are read from (null: a monotonic clock). Not owned.
void OverrideMainQueueTimeProvider(OSATimeProvider* provider);

} // namespace cocos2d
