/*
 * Listens to custom events by using the event name itself as the listener ID. The user's callback
 * is kept with its own type, and a lambda given to the base casts the event before passing it on.
 */
#include "cocos2d/base/EventListenerCustom.h"

#include "cocos2d/base/EventCustom.h"

#include <new>

namespace cocos2d {

EventListenerCustom* EventListenerCustom::create(const std::string& eventName,
                                                 const std::function<void(EventCustom*)>& callback)
{
    // Refused before anything is allocated, so the caller must be ready for null.
    if (!callback)
        return nullptr;
    auto* listener = new (std::nothrow) EventListenerCustom();
    if (!listener)
        return nullptr;
    listener->init(eventName, callback);
    listener->autorelease();
    return listener;
}

bool EventListenerCustom::init(const std::string& eventName, const std::function<void(EventCustom*)>& callback)
{
    _onCustomEvent = callback;
    return EventListener::init(Type::CUSTOM, eventName, [this](Event* event) {
        if (_onCustomEvent)
            _onCustomEvent(static_cast<EventCustom*>(event));
    });
}

bool EventListenerCustom::checkAvailable() { return static_cast<bool>(_onCustomEvent); }

// Built anew from the name and callback, so the copy's lambda captures the copy.
EventListenerCustom* EventListenerCustom::clone() { return create(getListenerID(), _onCustomEvent); }

} // namespace cocos2d
