/*
 * Passes a keyboard event to the pressed or the released callback, depending on the state the
 * event carries. The callbacks are read when the event arrives, so they can be set after create.
 */
#include "cocos2d/base/EventListenerKeyboard.h"

#include <new>

namespace cocos2d {

const EventListener::ListenerID EventListenerKeyboard::LISTENER_ID = "__velmora_keyboard";

EventListenerKeyboard* EventListenerKeyboard::create()
{
    auto* listener = new (std::nothrow) EventListenerKeyboard();
    if (!listener)
        return nullptr;
    // Captures the raw pointer: the listener owns this lambda, and retaining itself through it
    // would keep it from ever being freed.
    listener->init(Type::KEYBOARD, LISTENER_ID, [listener](Event* event) { listener->handle(event); });
    listener->autorelease();
    return listener;
}

// With both callbacks empty the listener could never react, so it does not qualify for
// registration.
bool EventListenerKeyboard::checkAvailable() { return onKeyPressed || onKeyReleased; }

EventListenerKeyboard* EventListenerKeyboard::clone()
{
    EventListenerKeyboard* copy = create();
    if (copy) {
        copy->onKeyPressed = onKeyPressed;
        copy->onKeyReleased = onKeyReleased;
    }
    return copy;
}

void EventListenerKeyboard::handle(Event* event)
{
    auto* key = static_cast<EventKeyboard*>(event);
    if (key->isPressed()) {
        if (onKeyPressed)
            onKeyPressed(key->getKeyCode(), event);
    } else if (onKeyReleased) {
        onKeyReleased(key->getKeyCode(), event);
    }
}

} // namespace cocos2d
