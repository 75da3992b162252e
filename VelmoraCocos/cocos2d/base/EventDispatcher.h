// Delivers events to listeners: first those of negative fixed priority (lowest first),
// then those tied to nodes, in draw order with the topmost node first, then those of
// positive fixed priority. A listener may stop the event. Listeners may be added and
// removed from inside a callback: a removed one gets nothing more, an added one its first
// event after the current dispatch.
//
// Touches go first to the one-by-one listeners, touch by touch (a claim and a swallow
// decide who hears what, see EventListenerTouch.h), then, those not swallowed, to the
// all-at-once listeners. Cocos thread only.
#pragma once

#include "cocos2d/base/EventListener.h"
#include "cocos2d/base/Ref.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cocos2d {

class Event;
class EventCustom;
class EventListenerCustom;
class EventTouch;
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
    // node's cleanup. Such listeners are called in the node's draw order, topmost first:
    // the running scene's tree, above it the director's notification node, above both any
    // other tree (later listeners' trees higher). Listeners of one node keep the order
    // they were added in.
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
    // Touch events go to the one-by-one listeners' ID and then to the all-at-once ones'.
    static EventListener::ListenerID listenerIDForEvent(const Event* event);

private:
    struct ListenerList {
        std::vector<EventListener*> fixed;      // retained; stably sorted by priority when not dirty
        std::vector<EventListener*> sceneGraph; // retained; in draw order, topmost first, when not dirty
        bool fixedDirty = false;
        bool sceneGraphDirty = false;
        // What the scene-graph order was worked out from: it is stale once the tree or
        // the director's roots change.
        uint64_t sortedTreeVersion = 0;
        const Node* sortedScene = nullptr;
        const Node* sortedNotificationNode = nullptr;
    };

    bool registerListener(EventListener* listener);
    void insertListener(EventListener* listener);
    void updateListeners();
    // Brings a list's order up to date; only outside a nested dispatch, whose outer loop
    // still walks the vectors by index.
    void sortListeners(ListenerList& list);
    void sortSceneGraphListeners(ListenerList& list);
    void dispatchTouchEvent(EventTouch* event);
    // Calls visit on each listener in delivery order until it returns true.
    template <class Visit>
    static bool visitInOrder(ListenerList& list, Visit&& visit);
    void forEachListener(const std::function<void(EventListener*)>& visit);
    static bool isInTree(const Node* node, const Node* root, bool recursive);

    std::unordered_map<EventListener::ListenerID, ListenerList> _listenerMap;
    std::vector<EventListener*> _toAdd; // retained; registered while dispatching
    int _inDispatch = 0;
    bool _isEnabled = true;
};

template <class Visit>
bool EventDispatcher::visitInOrder(ListenerList& list, Visit&& visit)
{
    // Indexes: during a dispatch the vectors neither grow nor shrink (additions wait,
    // removals only mark), so they stay valid whatever a callback does.
    size_t i = 0;
    for (; i < list.fixed.size() && list.fixed[i]->_fixedPriority < 0; ++i)
        if (visit(list.fixed[i]))
            return true;
    for (size_t j = 0; j < list.sceneGraph.size(); ++j)
        if (visit(list.sceneGraph[j]))
            return true;
    for (; i < list.fixed.size(); ++i)
        if (visit(list.fixed[i]))
            return true;
    return false;
}

} // namespace cocos2d
