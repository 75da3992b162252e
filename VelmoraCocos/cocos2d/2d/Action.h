// Actions: changes to a node spread over time (move, scale, fade, tint), instant ones
// (show, hide, place, a call) and their combinations (sequence, spawn, repeat, easing).
//
// An action runs on one node at a time. The action manager starts it (startWithTarget),
// steps it once a frame with the frame's seconds (step), and stops and drops it once it
// is done. step turns elapsed time into progress from 0 to 1 and hands that to update,
// which sets the node's properties; combinations call update on their parts. Time counts
// from the first step, so a single step of the whole duration finishes an action, and a
// combination started, stepped to its end in one go or in many small steps ends in the
// same state having called each of its calls exactly once.
//
// Actions are made by create functions (autoreleased; null when out of memory or given
// a null part). Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"

namespace cocos2d {

class Node;

class Action : public Ref {
public:
    static constexpr int INVALID_TAG = -1;

    // A fresh copy, not started (autoreleased).
    virtual Action* clone() const = 0;
    virtual bool isDone() const = 0;
    // Binds the action to the node and takes the node's present state as its start.
    virtual void startWithTarget(Node* target);
    // Leaves the node as it is and unbinds the action. Safe to call more than once.
    virtual void stop();
    // Advances by dt seconds; negative and NaN count as 0.
    virtual void step(float dt) = 0;
    // Sets the node's state for progress time, 0 at the start and 1 at the end.
    virtual void update(float time) = 0;

    // The node the action runs on; null before start and after stop.
    Node* getTarget() const { return _target; }
    // The node it was last started on (kept after stop, for the manager).
    Node* getOriginalTarget() const { return _originalTarget; }
    int getTag() const { return _tag; }
    void setTag(int tag) { _tag = tag; }

protected:
    Action() = default;
    // Hands a freshly made action to the autorelease pool; null stays null.
    template <class T>
    static T* autoreleased(T* action)
    {
        if (action)
            action->autorelease();
        return action;
    }

    Node* _target = nullptr;         // not retained: the node stops its actions when it goes
    Node* _originalTarget = nullptr; // not retained
    int _tag = INVALID_TAG;
};

// An action with a length in seconds.
class FiniteTimeAction : public Action {
public:
    FiniteTimeAction* clone() const override = 0;
    float getDuration() const { return _duration; }

protected:
    FiniteTimeAction() = default;
    // Negative and NaN durations become 0.
    void setDuration(float duration);

    float _duration = 0.0f;
};

} // namespace cocos2d
