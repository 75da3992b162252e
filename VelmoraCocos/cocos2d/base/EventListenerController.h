// Listens to game-controller events: connections, and button and axis changes. A button
// change calls onKeyDown on a press, onKeyUp on a release and onKeyRepeat while held.
#pragma once

#include "cocos2d/base/EventListener.h"

namespace cocos2d {

class Controller;

class EventListenerController : public EventListener {
public:
    static const ListenerID LISTENER_ID;

    // Autoreleased.
    static EventListenerController* create();

    bool checkAvailable() override { return true; }
    EventListenerController* clone() override;

    std::function<void(Controller*, Event*)> onConnected;
    std::function<void(Controller*, Event*)> onDisconnected;
    std::function<void(Controller*, int keyCode, Event*)> onKeyDown;
    std::function<void(Controller*, int keyCode, Event*)> onKeyUp;
    std::function<void(Controller*, int keyCode, Event*)> onKeyRepeat;
    std::function<void(Controller*, int axisCode, Event*)> onAxisEvent;

private:
    EventListenerController() = default;
    bool init();
    void handle(Event* event);
};

} // namespace cocos2d
