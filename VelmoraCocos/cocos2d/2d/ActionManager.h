// Runs actions: the scheduler calls update once a frame (before any other per-frame
// callback), and tests call it with a chosen dt.
//
// Actions are kept per node, in the order they were added; each is stepped once per
// update and stopped and dropped once done. A node's actions pause and resume with the
// node; a pause set on a node holds for actions added later, until the node's actions
// are all removed. The manager holds a reference to each action, none to the nodes: a
// node removes its actions when it is cleaned up or destroyed.
//
// An action's step may add, stop or remove any action, its own and its node's included,
// and may destroy its node: removals take effect at once, additions are first stepped at
// the next update. Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cocos2d {

class Action;
class Node;

class ActionManager : public Ref {
public:
    ActionManager();
    // Stops and drops every action.
    ~ActionManager() override;

    // Starts the action on the node. paused true pauses the node's actions; false leaves
    // the node's state as it is. Refused, with a WARNING, without an action or a node,
    // or when the action is already running.
    bool addAction(Action* action, Node* target, bool paused);
    void removeAllActions();
    void removeAllActionsFromTarget(Node* target);
    void removeAction(Action* action);
    // The first of the node's actions with the tag.
    void removeActionByTag(int tag, Node* target);
    void removeAllActionsByTag(int tag, Node* target);
    Action* getActionByTag(int tag, const Node* target) const;
    size_t getNumberOfRunningActionsInTarget(const Node* target) const;
    size_t getNumberOfRunningActions() const;

    void pauseTarget(Node* target);
    void resumeTarget(Node* target);
    bool isTargetPaused(const Node* target) const;

    // One frame: each action of each node that is not paused is stepped by dt seconds.
    void update(float dt);

private:
    struct Entry {
        Action* action = nullptr; // retained; null once removed during an update
        bool fresh = false;       // added during the current update
    };
    struct Element {
        Node* target = nullptr; // null once all its actions went during an update
        std::vector<Entry> entries;
    };

    Element* find(const Node* target) const;
    // Stops the action and drops the manager's reference; the entry becomes null.
    void drop(Entry& entry);
    // Erases dropped entries and emptied elements; not while updating.
    void compact();

    std::vector<std::unique_ptr<Element>> _elements; // in the order of their first action
    std::unordered_map<const Node*, Element*> _byTarget;
    std::unordered_set<const Node*> _pausedTargets;
    bool _updating = false;
};

} // namespace cocos2d
