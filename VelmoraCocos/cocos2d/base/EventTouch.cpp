/*
 * Holds one reference on each stored touch until replacement or destruction.
 */
#include "cocos2d/base/EventTouch.h"

#include "cocos2d/base/Touch.h"

namespace cocos2d {

EventTouch::~EventTouch()
{
    for (Touch* t : _touches)
        t->release();
}

void EventTouch::setTouches(const std::vector<Touch*>& touches)
{
    // New touches are retained before old ones are released, so a touch in both lists survives.
    std::vector<Touch*> kept;
    kept.reserve(touches.size());
    for (Touch* t : touches) {
        if (t) {
            t->retain();
            kept.push_back(t);
        }
    }
    for (Touch* t : _touches)
        t->release();
    _touches.swap(kept);
}

} // namespace cocos2d
