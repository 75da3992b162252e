// Touch delivery: claims and swallowing for the one-by-one listeners, the rest to the
// all-at-once ones.
#include "cocos2d/base/EventDispatcher.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/EventListenerTouch.h"
#include "cocos2d/base/EventTouch.h"
#include "cocos2d/base/Touch.h"

namespace cocos2d {

// Works on its own copy of the event's touch list. A touch swallowed in the one-by-one pass is
// erased from that copy, and what is left goes as one vector to the all-at-once listeners. With
// touches A, B and C where B is swallowed, those listeners get A and C together in one call.
void EventDispatcher::dispatchTouchEvent(EventTouch* event)
{
    // Both iterators are kept across callbacks. That holds because listeners registered during a
    // dispatch wait in _toAdd: inserting a new ID into the map here could rehash it and invalidate
    // them.
    auto oneByOne = _listenerMap.find(EventListenerTouchOneByOne::LISTENER_ID);
    auto allAtOnce = _listenerMap.find(EventListenerTouchAllAtOnce::LISTENER_ID);
    if (oneByOne == _listenerMap.end() && allAtOnce == _listenerMap.end())
        return;
    ++_inDispatch;
    event->retain(); // the event holds its touches
    if (_inDispatch == 1) {
        if (oneByOne != _listenerMap.end())
            sortListeners(oneByOne->second);
        if (allAtOnce != _listenerMap.end())
            sortListeners(allAtOnce->second);
    }
    const EventTouch::EventCode code = event->getEventCode();
    const bool ending = code == EventTouch::EventCode::ENDED || code == EventTouch::EventCode::CANCELLED;
    std::vector<Touch*> unswallowed = event->getTouches();

    if (oneByOne != _listenerMap.end()) {
        // The index moves on only when the touch stays in the list. Erasing entry 0 shifts the
        // next touch into slot 0, so advancing as well would skip it.
        for (size_t t = 0; t < unswallowed.size() && !event->isStopped();) {
            Touch* touch = unswallowed[t];
            bool swallowed = false;
            visitInOrder(oneByOne->second, [&](EventListener* base) {
                auto* l = static_cast<EventListenerTouchOneByOne*>(base);
                // A listener removed by an earlier callback is still in the vector until the
                // outermost dispatch ends, so the mark has to be tested on each visit.
                if (!l->_isRegistered)
                    return false;
                if (!l->_isEnabled || l->_paused) {
                    // It will never hear this touch end: let go of the claim quietly.
                    if (ending)
                        l->forget(touch);
                    // For BEGAN and MOVED an existing claim is kept, so a listener resumed before
                    // the touch ends goes on hearing it.
                    return false;
                }
                event->_currentTarget = l->_node;
                bool claimed = false;
                switch (code) {
                case EventTouch::EventCode::BEGAN:
                    // The callback may remove this very listener. Its true answer then counts for
                    // nothing, and the touch goes on to the next listener.
                    if (l->onTouchBegan(touch, event) && l->_isRegistered) {
                        l->claim(touch);
                        claimed = true;
                    }
                    break;
                case EventTouch::EventCode::MOVED:
                    if (l->hasClaimed(touch)) {
                        claimed = true;
                        if (l->onTouchMoved)
                            l->onTouchMoved(touch, event);
                    }
                    break;
                case EventTouch::EventCode::ENDED:
                case EventTouch::EventCode::CANCELLED:
                    if (l->hasClaimed(touch)) {
                        claimed = true;
                        const auto& callback =
                            code == EventTouch::EventCode::ENDED ? l->onTouchEnded : l->onTouchCancelled;
                        if (callback)
                            callback(touch, event);
                        // The claim goes even when no callback is set, since the touch is over.
                        l->forget(touch);
                    }
                    break;
                }
                // Tested before swallowing: a stopped event ends this walk, the loop over the
                // touches and the all-at-once pass alike.
                if (event->isStopped())
                    return true;
                // Swallowing needs a claim, so a swallowing listener whose onTouchBegan returned
                // false lets the touch through. A claimed move is swallowed even if onTouchMoved
                // is empty.
                if (claimed && l->_isRegistered && l->_needSwallow) {
                    swallowed = true;
                    return true;
                }
                return false;
            });
            if (swallowed)
                unswallowed.erase(unswallowed.begin() + static_cast<std::ptrdiff_t>(t));
            else
                ++t;
        }
    }

    if (allAtOnce != _listenerMap.end() && !unswallowed.empty() && !event->isStopped()) {
        visitInOrder(allAtOnce->second, [&](EventListener* base) {
            auto* l = static_cast<EventListenerTouchAllAtOnce*>(base);
            if (!l->_isRegistered || !l->_isEnabled || l->_paused)
                return false;
            event->_currentTarget = l->_node;
            const std::function<void(const std::vector<Touch*>&, Event*)>* callback = nullptr;
            switch (code) {
            case EventTouch::EventCode::BEGAN:
                callback = &l->onTouchesBegan;
                break;
            case EventTouch::EventCode::MOVED:
                callback = &l->onTouchesMoved;
                break;
            case EventTouch::EventCode::ENDED:
                callback = &l->onTouchesEnded;
                break;
            case EventTouch::EventCode::CANCELLED:
                callback = &l->onTouchesCancelled;
                break;
            }
            if (*callback)
                (*callback)(unswallowed, event);
            return event->isStopped();
        });
    }

    event->_currentTarget = nullptr;
    event->release();
    // Only the outermost dispatch applies the waiting changes, because an outer loop may still be
    // walking the vectors by index.
    if (--_inDispatch == 0)
        updateListeners();
}

} // namespace cocos2d
