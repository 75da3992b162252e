/*
 * Gives a listener its type, ID and event callback, and sets it to unregistered, enabled and not
 * paused.
 */
#include "cocos2d/base/EventListener.h"

namespace cocos2d {

bool EventListener::init(Type type, ListenerID listenerID, std::function<void(Event*)> callback)
{
    _type = type;
    _listenerID = std::move(listenerID);
    _onEvent = std::move(callback);
    _isRegistered = false;
    _paused = false;
    _isEnabled = true;
    return true;
}

} // namespace cocos2d
