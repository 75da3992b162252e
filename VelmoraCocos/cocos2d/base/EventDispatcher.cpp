/*
 * Delivers events to listeners grouped by listener ID, each group holding one list ordered by
 * fixed priority and one ordered by where the listeners' nodes are drawn. Registration takes a
 * reference that is dropped when the listener leaves the lists. Sorting is put off until an
 * outermost dispatch needs the order, so adding many listeners costs one sort. Changes asked for
 * by a listener during a dispatch are settled by updateListeners once the outermost dispatch has
 * ended.
 */
#include "cocos2d/base/EventDispatcher.h"

#include "cocos2d/2d/Node.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventController.h"
#include "cocos2d/base/EventCustom.h"
#include "cocos2d/base/EventListenerController.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/base/EventListenerKeyboard.h"
#include "cocos2d/base/EventListenerMouse.h"
#include "cocos2d/base/EventListenerTouch.h"
#include "cocos2d/base/EventTouch.h"

#include "log/KXLog.h"

#include <algorithm>

namespace cocos2d {

EventDispatcher::EventDispatcher() = default;

EventDispatcher::~EventDispatcher()
{
    for (auto& entry : _listenerMap) {
        for (EventListener* l : entry.second.fixed)
            l->release();
        for (EventListener* l : entry.second.sceneGraph)
            l->release();
    }
    // Listeners still waiting to be inserted hold a registration reference too.
    for (EventListener* l : _toAdd)
        l->release();
}

EventListener::ListenerID EventDispatcher::listenerIDForEvent(const Event* event)
{
    switch (event->getType()) {
    case Event::Type::CUSTOM:
        // A custom event is looked up by its own name, so each name has its own group of
        // listeners.
        return static_cast<const EventCustom*>(event)->getEventName();
    case Event::Type::GAME_CONTROLLER:
        return EventListenerController::LISTENER_ID;
    case Event::Type::TOUCH:
        return EventListenerTouchOneByOne::LISTENER_ID;
    case Event::Type::KEYBOARD:
        return EventListenerKeyboard::LISTENER_ID;
    case Event::Type::MOUSE:
        return EventListenerMouse::LISTENER_ID;
    case Event::Type::ACCELERATION:
    case Event::Type::FOCUS:
        break;
    }
    return {};
}

bool EventDispatcher::registerListener(EventListener* listener)
{
    assertOnCocosThread();
    if (!listener)
        return false;
    // Adding a listener that is still registered is refused, since a second entry would make it
    // run twice for one event.
    if (listener->_isRegistered) {
        KXLogLine(LOG_LEVEL_WARNING, "EventDispatcher: listener '%s' is already registered",
                  listener->getListenerID().c_str());
        return false;
    }
    if (!listener->checkAvailable()) {
        KXLogLine(LOG_LEVEL_WARNING, "EventDispatcher: listener '%s' is incomplete and was not added",
                  listener->getListenerID().c_str());
        return false;
    }
    // This reference belongs to the registration. removeEventListener, updateListeners or the
    // destructor gives it back.
    listener->retain();
    listener->_isRegistered = true;
    if (_inDispatch > 0)
        _toAdd.push_back(listener);
    else
        insertListener(listener);
    return true;
}

bool EventDispatcher::addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority)
{
    // Zero is the mark by which insertListener chooses the scene graph list, so it cannot serve as
    // a real priority.
    if (fixedPriority == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "EventDispatcher: fixed priority 0 is kept for listeners tied to nodes");
        return false;
    }
    // Checked before the fields below are written: changing the node or priority of a registered
    // listener would leave it in a list it no longer belongs to.
    if (listener && listener->_isRegistered)
        return registerListener(listener); // logs and refuses
    if (listener) {
        listener->_node = nullptr;
        listener->_fixedPriority = fixedPriority;
        listener->_paused = false;
    }
    return registerListener(listener);
}

bool EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node)
{
    if (!node)
        return false;
    if (listener && !listener->_isRegistered) {
        listener->_node = node;
        listener->_fixedPriority = 0;
        // A listener on a node that is not running starts paused and gets no events through
        // dispatchEvent until resumeEventListenersForTarget reaches that node.
        listener->_paused = !node->isRunning();
    }
    return registerListener(listener);
}

EventListenerCustom* EventDispatcher::addCustomEventListener(const std::string& eventName,
                                                             const std::function<void(EventCustom*)>& callback)
{
    EventListenerCustom* listener = EventListenerCustom::create(eventName, callback);
    // Listeners made here share priority 1, and the sort is stable, so those for one name run in
    // the order they were added.
    if (!listener || !addEventListenerWithFixedPriority(listener, 1))
        return nullptr;
    return listener;
}

void EventDispatcher::insertListener(EventListener* listener)
{
    // Creates the group when this is the first listener for its ID. The dirty flag leaves the
    // sorting to the next outermost dispatch.
    ListenerList& list = _listenerMap[listener->getListenerID()];
    if (listener->_fixedPriority == 0) {
        list.sceneGraph.push_back(listener);
        list.sceneGraphDirty = true;
    } else {
        list.fixed.push_back(listener);
        list.fixedDirty = true;
    }
}

void EventDispatcher::removeEventListener(EventListener* listener)
{
    assertOnCocosThread();
    if (!listener || !listener->_isRegistered)
        return;
    // Cleared first, so a dispatch in progress skips the listener even if it has not reached it
    // yet.
    listener->_isRegistered = false;
    if (_inDispatch > 0)
        return; // updateListeners drops it once the dispatch is over
    auto pending = std::find(_toAdd.begin(), _toAdd.end(), listener);
    if (pending != _toAdd.end()) {
        _toAdd.erase(pending);
        listener->release();
        return;
    }
    auto it = _listenerMap.find(listener->getListenerID());
    if (it == _listenerMap.end())
        return;
    for (auto* vec : {&it->second.fixed, &it->second.sceneGraph}) {
        auto found = std::find(vec->begin(), vec->end(), listener);
        if (found != vec->end()) {
            // Erased before the release, which may destroy the listener, so the list never holds a
            // dangling pointer.
            vec->erase(found);
            listener->release();
            break;
        }
    }
    // Empty groups are dropped, so an event without listeners ends at the map lookup in
    // dispatchEvent.
    if (it->second.fixed.empty() && it->second.sceneGraph.empty())
        _listenerMap.erase(it);
}

void EventDispatcher::forEachListener(const std::function<void(EventListener*)>& visit)
{
    // Collected first: visit may remove listeners.
    std::vector<EventListener*> all;
    for (auto& entry : _listenerMap) {
        all.insert(all.end(), entry.second.fixed.begin(), entry.second.fixed.end());
        all.insert(all.end(), entry.second.sceneGraph.begin(), entry.second.sceneGraph.end());
    }
    // Includes listeners added during the current dispatch, so removing or pausing by type or
    // target reaches them as well.
    all.insert(all.end(), _toAdd.begin(), _toAdd.end());
    // A visit may drop the last other reference to a listener that comes later in the copy; this
    // one keeps it valid until the loop ends.
    for (EventListener* l : all)
        l->retain();
    for (EventListener* l : all)
        visit(l);
    for (EventListener* l : all)
        l->release();
}

void EventDispatcher::removeEventListenersForType(EventListener::Type type)
{
    forEachListener([&](EventListener* l) {
        if (l->getType() == type)
            removeEventListener(l);
    });
}

// Fixed-priority listeners have a null node and so match no target. With C under B under A, C
// matches root A only when recursive, by walking up from C through B.
bool EventDispatcher::isInTree(const Node* node, const Node* root, bool recursive)
{
    if (!node)
        return false;
    if (node == root)
        return true;
    if (!recursive)
        return false;
    for (const Node* n = node->getParent(); n; n = n->getParent())
        if (n == root)
            return true;
    return false;
}

void EventDispatcher::removeEventListenersForTarget(Node* target, bool recursive)
{
    if (!target)
        return;
    forEachListener([&](EventListener* l) {
        if (isInTree(l->_node, target, recursive))
            removeEventListener(l);
    });
}

void EventDispatcher::removeCustomEventListeners(const std::string& customEventName)
{
    forEachListener([&](EventListener* l) {
        // The type is tested as well because listeners of the other types are kept in the same map
        // under IDs of their own.
        if (l->getType() == EventListener::Type::CUSTOM && l->getListenerID() == customEventName)
            removeEventListener(l);
    });
}

void EventDispatcher::removeAllEventListeners()
{
    forEachListener([&](EventListener* l) { removeEventListener(l); });
}

void EventDispatcher::pauseEventListenersForTarget(Node* target, bool recursive)
{
    if (!target)
        return;
    // Affects only the listeners present now; one added later takes its state from whether its
    // node is running.
    forEachListener([&](EventListener* l) {
        if (isInTree(l->_node, target, recursive))
            l->_paused = true;
    });
}

void EventDispatcher::resumeEventListenersForTarget(Node* target, bool recursive)
{
    if (!target)
        return;
    forEachListener([&](EventListener* l) {
        if (isInTree(l->_node, target, recursive))
            l->_paused = false;
    });
}

void EventDispatcher::setPriority(EventListener* listener, int fixedPriority)
{
    assertOnCocosThread();
    // A change to or from 0 would mean moving the listener between the two lists, so it is
    // ignored.
    if (!listener || !listener->_isRegistered || listener->_fixedPriority == 0 || fixedPriority == 0)
        return;
    listener->_fixedPriority = fixedPriority;
    auto it = _listenerMap.find(listener->getListenerID());
    // Only marked, because a dispatch may be walking this list. A listener still waiting in _toAdd
    // may have no group yet; its new priority is read when it is inserted.
    if (it != _listenerMap.end())
        it->second.fixedDirty = true;
}

bool EventDispatcher::hasEventListener(const EventListener::ListenerID& listenerID) const
{
    auto it = _listenerMap.find(listenerID);
    if (it != _listenerMap.end()) {
        for (auto* vec : {&it->second.fixed, &it->second.sceneGraph})
            for (const EventListener* l : *vec)
                if (l->_isRegistered)
                    return true;
    }
    return std::any_of(_toAdd.begin(), _toAdd.end(), [&](const EventListener* l) {
        return l->_isRegistered && l->getListenerID() == listenerID;
    });
}

void EventDispatcher::dispatchCustomEvent(const std::string& eventName, void* optionalUserData)
{
    // Lives on the stack: the retain and release in dispatchEvent balance, so the count does not
    // reach zero there. A listener must not keep the event after its callback returns.
    EventCustom event(eventName);
    event.setUserData(optionalUserData);
    dispatchEvent(&event);
}

void EventDispatcher::dispatchEvent(Event* event)
{
    assertOnCocosThread();
    if (!_isEnabled || !event)
        return;
    if (event->getType() == Event::Type::TOUCH) {
        dispatchTouchEvent(static_cast<EventTouch*>(event));
        return;
    }
    auto it = _listenerMap.find(listenerIDForEvent(event));
    if (it == _listenerMap.end())
        return;
    // While dispatching, the map and its vectors change only by marks: additions wait in
    // _toAdd and removals clear _isRegistered, so the indexes of visitInOrder stay valid.
    ++_inDispatch;
    // A listener may destroy the event's owner (a controller it disconnects, say).
    event->retain();
    ListenerList& list = it->second;
    // A nested dispatch must not reorder a list that an outer one may be walking by index, so it
    // uses the order as it stands.
    if (_inDispatch == 1)
        sortListeners(list);
    visitInOrder(list, [event](EventListener* l) {
        // Tested just before the call, so a listener that was removed, disabled or paused by an
        // earlier one in this dispatch is skipped.
        if (l->_isRegistered && l->_isEnabled && !l->_paused) {
            event->_currentTarget = l->_node;
            l->_onEvent(event);
        }
        return event->isStopped();
    });
    event->_currentTarget = nullptr;
    event->release();
    // Only the outermost dispatch may settle the changes; an inner one would shift the lists the
    // outer one is still walking.
    if (--_inDispatch == 0)
        updateListeners();
}

void EventDispatcher::sortListeners(ListenerList& list)
{
    if (list.fixedDirty) {
        // Lower numbers run first and equal ones keep their order: 5, -1, 5 becomes -1, 5, 5.
        std::stable_sort(list.fixed.begin(), list.fixed.end(), [](const EventListener* a, const EventListener* b) {
            return a->_fixedPriority < b->_fixedPriority;
        });
        list.fixedDirty = false;
    }
    // Called even when nothing was added, because node order can change without any change to the
    // listeners; it does its own check.
    sortSceneGraphListeners(list);
}

namespace {

// A key whose lexicographic order is the draw order of the nodes of one tree. Each step
// from a parent down to a child adds the child's place among its siblings, shifted past
// one slot that stands for the parent itself, which is drawn after its children below
// z 0 and before the others; the key ends with the node's own slot. So an ancestor sorts
// after the descendants drawn behind it and before those drawn over it.
void appendDrawOrderKey(const Node* node, std::vector<uint32_t>& key)
{
    std::vector<const Node*> path;
    for (const Node* n = node; n; n = n->getParent())
        path.push_back(n);
    // The path runs from the node up to the root, so it is read backwards to put the topmost step
    // first. A root has a path of length 1 and gets only its own slot.
    for (size_t k = path.size() - 1; k > 0; --k) {
        const std::vector<Node*>& siblings = path[k]->getChildren();
        const auto at = std::find(siblings.begin(), siblings.end(), path[k - 1]);
        const auto index = static_cast<uint32_t>(at - siblings.begin());
        // Take a root with children A at z -1, B at z 0 and C at z 2. A keeps index 0, the root's
        // own slot is 1, B becomes 2 and C becomes 3. For childless children the keys are A {0,0},
        // root {1}, B {2,0} and C {3,0}, which is the draw order.
        key.push_back(path[k - 1]->getLocalZOrder() < 0 ? index : index + 1);
    }
    const std::vector<Node*>& children = node->getChildren();
    // A binary search, which needs the children with negative z to stand before the others in the
    // list.
    const auto behind = std::partition_point(children.begin(), children.end(),
                                             [](const Node* c) { return c->getLocalZOrder() < 0; });
    key.push_back(static_cast<uint32_t>(behind - children.begin()));
}

const Node* rootOf(const Node* node)
{
    // The node must not be null; a node without a parent is its own root.
    while (node->getParent())
        node = node->getParent();
    return node;
}

} // namespace

void EventDispatcher::sortSceneGraphListeners(ListenerList& list)
{
    // Sorting must not create a director. Without one, scene and notification are null and match
    // no root, so each tree is ranked from 2 up.
    const Director* director = Director::getInstanceIfExists();
    const Node* scene = director ? director->getRunningScene() : nullptr;
    const Node* notification = director ? director->getNotificationNode() : nullptr;
    // The order found earlier holds only while the listeners, the node tree, the running scene and
    // the notification node are all unchanged.
    if (!list.sceneGraphDirty && list.sortedTreeVersion == Node::getTreeVersion() && list.sortedScene == scene &&
        list.sortedNotificationNode == notification)
        return;
    list.sceneGraphDirty = false;
    list.sortedTreeVersion = Node::getTreeVersion();
    list.sortedScene = scene;
    list.sortedNotificationNode = notification;
    // The state above is recorded even for a list too short to sort, so the next dispatch can
    // return at the first test.
    if (list.sceneGraph.size() < 2)
        return;

    // Trees rank by what is drawn over what: the running scene, then the notification
    // node, then any other tree in the order its first listener stands in the list.
    std::vector<const Node*> otherRoots;
    std::vector<std::pair<std::vector<uint32_t>, EventListener*>> keyed;
    keyed.reserve(list.sceneGraph.size());
    for (EventListener* l : list.sceneGraph) {
        std::vector<uint32_t> key;
        const Node* root = rootOf(l->_node);
        uint32_t rank;
        if (root == scene) {
            rank = 0;
        } else if (root == notification) {
            rank = 1;
        } else {
            // A linear search numbers the remaining trees as they turn up: the first gets rank 2,
            // the next 3.
            auto at = std::find(otherRoots.begin(), otherRoots.end(), root);
            if (at == otherRoots.end())
                at = otherRoots.insert(otherRoots.end(), root);
            rank = 2 + static_cast<uint32_t>(at - otherRoots.begin());
        }
        // The rank leads the key, so listeners of different trees never mix, whatever their place
        // within the tree.
        key.push_back(rank);
        appendDrawOrderKey(l->_node, key);
        keyed.emplace_back(std::move(key), l);
    }
    // Topmost first; a node's own listeners stay in the order they were added.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Only the pointers change places, so no reference counts are touched. In the example of A, B
    // and C under one root, the listeners end up as C, B, root, A.
    for (size_t i = 0; i < keyed.size(); ++i)
        list.sceneGraph[i] = keyed[i].second;
}

void EventDispatcher::updateListeners()
{
    // Goes through the whole map, since a listener may have removed others under any ID, not just
    // that of the event sent.
    for (auto it = _listenerMap.begin(); it != _listenerMap.end();) {
        for (auto* vec : {&it->second.fixed, &it->second.sceneGraph}) {
            // The predicate releases as it tests, which works because std::erase_if applies it
            // exactly once to each element.
            std::erase_if(*vec, [](EventListener* l) {
                if (l->_isRegistered)
                    return false;
                l->release();
                return true;
            });
        }
        if (it->second.fixed.empty() && it->second.sceneGraph.empty())
            it = _listenerMap.erase(it);
        else
            ++it;
    }
    std::vector<EventListener*> adding;
    // Swapped out first, so the loop does not walk _toAdd itself while listeners are inserted or
    // released.
    adding.swap(_toAdd);
    for (EventListener* l : adding) {
        // A listener added and removed within the same dispatch has its flag cleared, so it is
        // released without ever entering a list.
        if (l->_isRegistered)
            insertListener(l);
        else
            l->release();
    }
}

} // namespace cocos2d
