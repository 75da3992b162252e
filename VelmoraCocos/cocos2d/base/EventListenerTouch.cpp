/*
 * Builds the two kinds of touch listener and keeps the one-by-one kind's record of claimed
 * touches. The dispatcher calls claim when onTouchBegan accepts a touch, asks hasClaimed before
 * delivering later phases, and calls forget when the touch ends or is cancelled. Each recorded
 * touch holds one reference, given back by forget or by the destructor.
 */
#include "cocos2d/base/EventListenerTouch.h"

#include "cocos2d/base/Touch.h"

#include <algorithm>
#include <new>

namespace cocos2d {

const EventListener::ListenerID EventListenerTouchOneByOne::LISTENER_ID = "__velmora_touch_one_by_one";
const EventListener::ListenerID EventListenerTouchAllAtOnce::LISTENER_ID = "__velmora_touch_all_at_once";

// --- One by one --------------------------------------------------------------------------

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create()
{
    auto* listener = new (std::nothrow) EventListenerTouchOneByOne();
    if (!listener)
        return nullptr;
    // The dispatcher calls the callbacks itself: the claim decides who hears what.
    listener->init(Type::TOUCH_ONE_BY_ONE, LISTENER_ID, nullptr);
    listener->autorelease();
    return listener;
}

// Gives back the references of touches still claimed, for instance when the listener goes in the
// middle of a touch.
EventListenerTouchOneByOne::~EventListenerTouchOneByOne()
{
    for (Touch* t : _claimedTouches)
        t->release();
}

// onTouchBegan is required because claims come from its answer; without a claim none of the other
// callbacks would be called.
bool EventListenerTouchOneByOne::checkAvailable() { return static_cast<bool>(onTouchBegan); }

// Claims are not copied: the clone has accepted no touch yet and hears only those its own
// onTouchBegan takes.
EventListenerTouchOneByOne* EventListenerTouchOneByOne::clone()
{
    EventListenerTouchOneByOne* copy = create();
    if (copy) {
        copy->onTouchBegan = onTouchBegan;
        copy->onTouchMoved = onTouchMoved;
        copy->onTouchEnded = onTouchEnded;
        copy->onTouchCancelled = onTouchCancelled;
        copy->_needSwallow = _needSwallow;
    }
    return copy;
}

// Compares addresses, so a touch must be the same object from its beginning to its end to be
// recognised.
bool EventListenerTouchOneByOne::hasClaimed(const Touch* touch) const
{
    return std::find(_claimedTouches.begin(), _claimedTouches.end(), touch) != _claimedTouches.end();
}

void EventListenerTouchOneByOne::claim(Touch* touch)
{
    // A second claim would add a second entry and reference, while forget removes just one.
    if (hasClaimed(touch))
        return;
    // Held, so that a touch object freed and reused at the same address is never
    // mistaken for one claimed before.
    touch->retain();
    _claimedTouches.push_back(touch);
}

// Does nothing for a touch that was not claimed, so the dispatcher can call it for a paused or
// disabled listener without asking first.
void EventListenerTouchOneByOne::forget(Touch* touch)
{
    auto it = std::find(_claimedTouches.begin(), _claimedTouches.end(), touch);
    if (it == _claimedTouches.end())
        return;
    _claimedTouches.erase(it);
    touch->release();
}

// --- All at once -------------------------------------------------------------------------

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::create()
{
    auto* listener = new (std::nothrow) EventListenerTouchAllAtOnce();
    if (!listener)
        return nullptr;
    // No base callback here either: the dispatcher picks the member for the phase and hands it the
    // whole vector of touches.
    listener->init(Type::TOUCH_ALL_AT_ONCE, LISTENER_ID, nullptr);
    listener->autorelease();
    return listener;
}

bool EventListenerTouchAllAtOnce::checkAvailable()
{
    // Any one phase is enough, as there is no claim to make first and the dispatcher skips empty
    // callbacks.
    return onTouchesBegan || onTouchesMoved || onTouchesEnded || onTouchesCancelled;
}

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::clone()
{
    EventListenerTouchAllAtOnce* copy = create();
    if (copy) {
        copy->onTouchesBegan = onTouchesBegan;
        copy->onTouchesMoved = onTouchesMoved;
        copy->onTouchesEnded = onTouchesEnded;
        copy->onTouchesCancelled = onTouchesCancelled;
    }
    return copy;
}

} // namespace cocos2d
