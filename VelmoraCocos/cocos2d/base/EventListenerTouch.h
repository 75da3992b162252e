// Touch listeners.
//
// One by one: each touch is offered on its own. onTouchBegan says whether the listener
// claims the touch; only a claimer hears that touch's moves, end and cancellation. A
// swallowing listener keeps a touch it has claimed from every listener after it, the
// all-at-once ones included.
//
// All at once: the touches of an event that no one-by-one listener swallowed, together.
#pragma once

#include "cocos2d/base/EventListener.h"

#include <vector>

namespace cocos2d {

class Touch;

class EventListenerTouchOneByOne : public EventListener {
public:
    static const ListenerID LISTENER_ID;

    // Autoreleased.
    static EventListenerTouchOneByOne* create();
    ~EventListenerTouchOneByOne() override;

    // Needs onTouchBegan.
    bool checkAvailable() override;
    EventListenerTouchOneByOne* clone() override;

    void setSwallowTouches(bool needSwallow) { _needSwallow = needSwallow; }
    bool isSwallowTouches() const { return _needSwallow; }
    // The touches this listener claimed and has not yet seen end.
    const std::vector<Touch*>& getClaimedTouches() const { return _claimedTouches; }

    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved;
    std::function<void(Touch*, Event*)> onTouchEnded;
    std::function<void(Touch*, Event*)> onTouchCancelled;

private:
    friend class EventDispatcher;
    EventListenerTouchOneByOne() = default;

    bool hasClaimed(const Touch* touch) const;
    void claim(Touch* touch);
    void forget(Touch* touch);

    bool _needSwallow = false;
    std::vector<Touch*> _claimedTouches; // retained
};

class EventListenerTouchAllAtOnce : public EventListener {
public:
    static const ListenerID LISTENER_ID;

    // Autoreleased.
    static EventListenerTouchAllAtOnce* create();

    // Needs at least one of the callbacks.
    bool checkAvailable() override;
    EventListenerTouchAllAtOnce* clone() override;

    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesBegan;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesMoved;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesEnded;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesCancelled;

private:
    EventListenerTouchAllAtOnce() = default;
};

} // namespace cocos2d
