// Listens to mouse buttons, cursor moves and the wheel.
#pragma once

#include "cocos2d/base/EventListener.h"

namespace cocos2d {

class EventMouse;

class EventListenerMouse : public EventListener {
public:
    static const ListenerID LISTENER_ID;

    // Autoreleased.
    static EventListenerMouse* create();

    // Can be registered with no callback set: handle skips empty ones, so they may be filled in
    // later.
    bool checkAvailable() override { return true; }
    EventListenerMouse* clone() override;

    // These take the event already cast to EventMouse, unlike the keyboard callbacks, which get
    // the base Event.
    std::function<void(EventMouse*)> onMouseDown;
    std::function<void(EventMouse*)> onMouseUp;
    std::function<void(EventMouse*)> onMouseMove;
    std::function<void(EventMouse*)> onMouseScroll;

private:
    // Private, so that create, which also sets the type, ID and handler, is the way to get one.
    EventListenerMouse() = default;
    void handle(Event* event);
};

} // namespace cocos2d
