/*
 * Passes a mouse event to the one callback that matches its type. The base holds a lambda leading
 * to handle, which casts the event, chooses the callback and calls it if it is set.
 */
#include "cocos2d/base/EventListenerMouse.h"

#include "cocos2d/base/EventMouse.h"

#include <new>

namespace cocos2d {

const EventListener::ListenerID EventListenerMouse::LISTENER_ID = "__velmora_mouse";

EventListenerMouse* EventListenerMouse::create()
{
    auto* listener = new (std::nothrow) EventListenerMouse();
    if (!listener)
        return nullptr;
    // The pointer is not retained, since the lambda lives inside the listener it points to.
    listener->init(Type::MOUSE, LISTENER_ID, [listener](Event* event) { listener->handle(event); });
    listener->autorelease();
    return listener;
}

EventListenerMouse* EventListenerMouse::clone()
{
    // create binds a new lambda to the copy, so only the public callbacks are left to carry over.
    // Registration and enabled state are not copied.
    EventListenerMouse* copy = create();
    if (copy) {
        copy->onMouseDown = onMouseDown;
        copy->onMouseUp = onMouseUp;
        copy->onMouseMove = onMouseMove;
        copy->onMouseScroll = onMouseScroll;
    }
    return copy;
}

void EventListenerMouse::handle(Event* event)
{
    auto* mouse = static_cast<EventMouse*>(event);
    // Points at the chosen member instead of copying the std::function.
    const std::function<void(EventMouse*)>* callback = nullptr;
    switch (mouse->getMouseEventType()) {
    case EventMouse::MouseEventType::MOUSE_DOWN:
        callback = &onMouseDown;
        break;
    case EventMouse::MouseEventType::MOUSE_UP:
        callback = &onMouseUp;
        break;
    case EventMouse::MouseEventType::MOUSE_MOVE:
        callback = &onMouseMove;
        break;
    case EventMouse::MouseEventType::MOUSE_SCROLL:
        callback = &onMouseScroll;
        break;
    // Leaves the pointer null, which the test below treats as nothing to call.
    case EventMouse::MouseEventType::MOUSE_NONE:
        break;
    }
    if (callback && *callback)
        (*callback)(mouse);
}

} // namespace cocos2d
