// Delivers events to listeners: first those of negative fixed priority (lowest first),
// then those tied to nodes, then those of positive fixed priority. A listener may stop
// the event. Listeners may be added and removed from inside a callback: a removed one
// gets nothing more, an added one its first event after the current dispatch.
// Cocos thread only.
#pragma once

#include "cocos2d/base/EventListener.h"
#include "cocos2d/base/Ref.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cocos2d {

class Event;
class EventCustom;
class EventListenerCustom;
class Node;

class EventDispatcher : public Ref {
public:
    EventDispatcher();
    // Releases every listener.
    ~EventDispatcher() override;

    // Retains the listener. fixedPriority 0 is the node slot and is refused, as is a
    // listener that is already registered or incomplete.
    bool addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority);
    // Ties the listener to the node: it pauses and resumes with the node and goes at the
    // node's cleanup. Such listeners are called in the order they were added.
    bool addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node);
    // A custom-event listener at fixed priority 1.
    EventListenerCustom* addCustomEventListener(const std::string& eventName,
                                                const std::function<void(EventCustom*)>& callback);

    void removeEventListener(EventListener* listener);
    void removeEventListenersForType(EventListener::Type type);
    void removeEventListenersForTarget(Node* target, bool recursive = false);
    void removeCustomEventListeners(const std::string& customEventName);
    void removeAllEventListeners();
    void pauseEventListenersForTarget(Node* target, bool recursive = false);
    void resumeEventListenersForTarget(Node* target, bool recursive = false);
    void setPriority(EventListener* listener, int fixedPriority);

    // A disabled dispatcher delivers nothing.
    void setEnabled(bool enabled) { _isEnabled = enabled; }
    bool isEnabled() const { return _isEnabled; }

    void dispatchEvent(Event* event);
    void dispatchCustomEvent(const std::string& eventName, void* optionalUserData = nullptr);
    bool hasEventListener(const EventListener::ListenerID& listenerID) const;

    // The listener ID that events of this kind go to ("" when no listener kind exists).
    static EventListener::ListenerID listenerIDForEvent(const Event* event);

private:
    struct ListenerList {
        std::vector<EventListener*> fixed;      // retained; stably sorted by priority when not dirty
        std::vector<EventListener*> sceneGraph; // retained; in the order added
        bool fixedDirty = false;
    };

    bool registerListener(EventListener* listener);
    void insertListener(EventListener* listener);
    void updateListeners();
    void forEachListener(const std::function<void(EventListener*)>& visit);
    static bool isInTree(const Node* node, const Node* root, bool recursive);

    std::unordered_map<EventListener::ListenerID, ListenerList> _listenerMap;
    std::vector<EventListener*> _toAdd; // retained; registered while dispatching
    int _inDispatch = 0;
    bool _isEnabled = true;
};

} // namespace cocos2d
