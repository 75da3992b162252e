// The base of every event listener. A listener is registered once with the dispatcher,
// which retains it until it is removed. Listeners tied to a node pause and resume with
// it and go when it is cleaned up; fixed-priority listeners have no node.
#pragma once

#include "cocos2d/base/Ref.h"

#include <functional>
#include <string>

namespace cocos2d {

class Event;
class Node;

class EventListener : public Ref {
public:
    enum class Type { UNKNOWN, TOUCH_ONE_BY_ONE, TOUCH_ALL_AT_ONCE, KEYBOARD, MOUSE, ACCELERATION, FOCUS,
                      GAME_CONTROLLER, CUSTOM };
    using ListenerID = std::string;

    // Whether the listener has what it needs to be registered.
    virtual bool checkAvailable() = 0;
    // A fresh, unregistered copy with the same callbacks (autoreleased).
    virtual EventListener* clone() = 0;

    // A disabled listener stays registered but receives nothing.
    void setEnabled(bool enabled) { _isEnabled = enabled; }
    bool isEnabled() const { return _isEnabled; }
    Type getType() const { return _type; }
    const ListenerID& getListenerID() const { return _listenerID; }
    bool isRegistered() const { return _isRegistered; }
    int getFixedPriority() const { return _fixedPriority; }
    Node* getAssociatedNode() const { return _node; }
    bool isPaused() const { return _paused; }

protected:
    EventListener() = default;
    bool init(Type type, ListenerID listenerID, std::function<void(Event*)> callback);

    std::function<void(Event*)> _onEvent;

private:
    friend class EventDispatcher;
    Type _type = Type::UNKNOWN;
    ListenerID _listenerID;
    bool _isRegistered = false;
    bool _isEnabled = true;
    bool _paused = false;
    int _fixedPriority = 0;
    Node* _node = nullptr; // not retained: the node removes its listeners when it goes
};

} // namespace cocos2d
