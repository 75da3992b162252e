/*
 * Turns one controller event into the matching callback of the listener. The base class stores a
 * lambda that leads to handle, which picks the callback by event type and, for buttons, by
 * comparing the current key state with the previous one. Callbacks left empty are skipped, so a
 * listener can set just those it needs.
 */
#include "cocos2d/base/EventListenerController.h"

#include "cocos2d/base/Controller.h"
#include "cocos2d/base/EventController.h"

#include "log/KXLog.h"

#include <new>

namespace cocos2d {

const EventListener::ListenerID EventListenerController::LISTENER_ID = "__velmora_controller";

EventListenerController* EventListenerController::create()
{
    auto* listener = new (std::nothrow) EventListenerController();
    if (!listener)
        return nullptr;
    listener->init();
    listener->autorelease();
    return listener;
}

bool EventListenerController::init()
{
    // The lambda captures this without retaining it. It is stored in the listener itself, and a
    // retain here would form a cycle that keeps the listener alive for good.
    return EventListener::init(Type::GAME_CONTROLLER, LISTENER_ID, [this](Event* event) { handle(event); });
}

EventListenerController* EventListenerController::clone()
{
    // Going through create gives the copy a lambda bound to itself; copying the stored one would
    // call back into the original.
    EventListenerController* copy = create();
    if (copy) {
        copy->onConnected = onConnected;
        copy->onDisconnected = onDisconnected;
        copy->onKeyDown = onKeyDown;
        copy->onKeyUp = onKeyUp;
        copy->onKeyRepeat = onKeyRepeat;
        copy->onAxisEvent = onAxisEvent;
    }
    return copy;
}

void EventListenerController::handle(Event* event)
{
    auto* e = static_cast<EventController*>(event);
    Controller* controller = e->getController();
    switch (e->getControllerEventType()) {
    case EventController::ControllerEventType::CONNECTION:
        if (e->isConnected()) {
            if (onConnected)
                onConnected(controller, event);
        } else if (onDisconnected) {
            onDisconnected(controller, event);
        }
        return;
    case EventController::ControllerEventType::BUTTON_STATUS_CHANGED: {
        // The key states below are read from the controller, so a button event without one is
        // dropped. The other event types pass the pointer on as it is, null included.
        if (!controller)
            return;
        const int key = e->getKeyCode();
        const bool now = controller->getKeyStatus(key).isPressed;
        const bool before = controller->getPreviousKeyStatus(key).isPressed;
        // Released before and pressed now is a press, the reverse is a release, and pressed both
        // times is a repeat. Released both times calls nothing.
        if (now && !before) {
            if (onKeyDown)
                onKeyDown(controller, key, event);
        } else if (!now && before) {
            if (onKeyUp)
                onKeyUp(controller, key, event);
        } else if (now && onKeyRepeat) {
            onKeyRepeat(controller, key, event);
        }
        return;
    }
    case EventController::ControllerEventType::AXIS_STATUS_CHANGED:
        if (onAxisEvent)
            onAxisEvent(controller, e->getKeyCode(), event);
        return;
    }
    // An unknown type is reported and dropped rather than stopping the program.
    KXLogLine(LOG_LEVEL_IMPORTANT, "Invalid EventController type");
}

} // namespace cocos2d
