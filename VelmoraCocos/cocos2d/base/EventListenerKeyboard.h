// Listens to key presses and releases (never repeats).
#pragma once

#include "cocos2d/base/EventKeyboard.h"
#include "cocos2d/base/EventListener.h"

namespace cocos2d {

class EventListenerKeyboard : public EventListener {
public:
    static const ListenerID LISTENER_ID;

    // Autoreleased.
    static EventListenerKeyboard* create();

    // Needs at least one of the callbacks.
    bool checkAvailable() override;
    EventListenerKeyboard* clone() override;

    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyPressed;
    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyReleased;

private:
    EventListenerKeyboard() = default;
    void handle(Event* event);
};

} // namespace cocos2d
