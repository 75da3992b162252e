// Sequence, Spawn and Repeat.
//
// A part's progress is worked out from the group's, never from frame steps, and every
// part is finished with update(1) before the group moves past it. After each call into
// a part the group checks that it is still running: a part (a CallFunc) may stop it, or
// remove and destroy the node.
#include "cocos2d/2d/ActionInterval.h"

#include "log/KXLog.h"

#include <algorithm>
#include <new>

namespace cocos2d {

// --- ActionGroup ---------------------------------------------------------------------------

ActionGroup::~ActionGroup()
{
    for (Part& part : _parts)
        part.action->release();
}

bool ActionGroup::initWithParts(const std::vector<FiniteTimeAction*>& actions, bool oneAfterAnother)
{
    if (actions.empty() || std::find(actions.begin(), actions.end(), nullptr) != actions.end()) {
        KXLogLine(LOG_LEVEL_WARNING, "Actions: a %s needs at least one action and no missing ones",
                  oneAfterAnother ? "sequence" : "spawn");
        return false;
    }
    float at = 0.0f;
    float longest = 0.0f;
    _parts.reserve(actions.size());
    for (FiniteTimeAction* action : actions) {
        action->retain();
        Part part;
        part.action = action;
        part.start = oneAfterAnother ? at : 0.0f;
        part.end = part.start + action->getDuration();
        at = part.end;
        longest = std::max(longest, part.end);
        _parts.push_back(part);
    }
    // The same sum as the parts' ends, so that progress 1 reaches the last end exactly.
    setDuration(oneAfterAnother ? at : longest);
    return true;
}

std::vector<FiniteTimeAction*> ActionGroup::cloneParts() const
{
    std::vector<FiniteTimeAction*> copies;
    copies.reserve(_parts.size());
    for (const Part& part : _parts)
        copies.push_back(part.action->clone());
    return copies;
}

void ActionGroup::resetParts()
{
    for (Part& part : _parts)
        part.state = PartState::IDLE;
}

bool ActionGroup::begin(Part& part, Node* target)
{
    if (part.state == PartState::IDLE) {
        part.action->startWithTarget(target);
        part.state = PartState::RUNNING;
    }
    return _target != nullptr;
}

void ActionGroup::stop()
{
    for (Part& part : _parts) {
        if (part.state != PartState::IDLE)
            part.action->stop();
    }
    ActionInterval::stop();
}

// --- Sequence ------------------------------------------------------------------------------

Sequence* Sequence::create(const std::vector<FiniteTimeAction*>& actions)
{
    auto* action = new (std::nothrow) Sequence();
    if (action && !action->initWithParts(actions, true)) {
        delete action;
        return nullptr;
    }
    return autoreleased(action);
}

Sequence* Sequence::clone() const
{
    // create refuses a part whose copy failed.
    return create(cloneParts());
}

void Sequence::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    resetParts();
}

void Sequence::update(float time)
{
    Node* const target = _target;
    if (!target)
        return;
    const float now = time * _duration;
    for (Part& part : _parts) {
        if (now >= part.end) {
            if (part.state == PartState::DONE)
                continue;
            if (!begin(part, target))
                return;
            part.action->update(1.0f);
            if (!_target)
                return;
            part.state = PartState::DONE;
        } else if (now >= part.start) {
            if (!begin(part, target))
                return;
            part.action->update((now - part.start) / (part.end - part.start));
            if (!_target)
                return;
            part.state = PartState::RUNNING;
        } else if ((part.state == PartState::RUNNING || part.state == PartState::DONE) && part.end > part.start) {
            // Eased time ran back before a part it had reached: the part goes back to its
            // start. Instant parts are never undone or redone.
            part.action->update(0.0f);
            if (!_target)
                return;
            part.state = PartState::REWOUND;
        }
    }
}

// --- Spawn ---------------------------------------------------------------------------------

Spawn* Spawn::create(const std::vector<FiniteTimeAction*>& actions)
{
    auto* action = new (std::nothrow) Spawn();
    if (action && !action->initWithParts(actions, false)) {
        delete action;
        return nullptr;
    }
    return autoreleased(action);
}

Spawn* Spawn::clone() const
{
    // create refuses a part whose copy failed.
    return create(cloneParts());
}

void Spawn::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    resetParts();
    // All parts take the node's state as it is now.
    for (Part& part : _parts)
        if (!begin(part, target))
            return;
}

void Spawn::update(float time)
{
    Node* const target = _target;
    if (!target)
        return;
    const float now = time * _duration;
    for (Part& part : _parts) {
        if (now >= part.end) {
            // A finished part is left alone: a longer one may still be running beside it,
            // and nothing else should have its finished values forced on it every frame.
            if (part.state == PartState::DONE)
                continue;
            if (!begin(part, target))
                return;
            part.action->update(1.0f);
            if (!_target)
                return;
            part.state = PartState::DONE;
        } else {
            if (!begin(part, target))
                return;
            part.action->update(now / part.end);
            if (!_target)
                return;
            part.state = PartState::RUNNING;
        }
    }
}

// --- Repeat --------------------------------------------------------------------------------

Repeat* Repeat::create(FiniteTimeAction* inner, unsigned int times)
{
    if (!inner) {
        KXLogLine(LOG_LEVEL_WARNING, "Actions: a repeat needs an action");
        return nullptr;
    }
    auto* action = new (std::nothrow) Repeat();
    if (!action)
        return nullptr;
    inner->retain();
    action->_inner = inner;
    action->_times = times;
    action->setDuration(inner->getDuration() * static_cast<float>(times));
    return autoreleased(action);
}

Repeat::~Repeat()
{
    if (_inner)
        _inner->release();
}

Repeat* Repeat::clone() const
{
    FiniteTimeAction* inner = _inner->clone();
    return inner ? create(inner, _times) : nullptr;
}

void Repeat::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _round = 0;
    _innerStarted = false;
    if (_times > 0) {
        _inner->startWithTarget(target);
        _innerStarted = true;
    }
}

void Repeat::stop()
{
    if (_innerStarted) {
        _inner->stop();
        _innerStarted = false;
    }
    ActionInterval::stop();
}

void Repeat::update(float time)
{
    Node* const target = _target;
    if (!target || _round >= _times)
        return;
    // Rounds without duration all happen at the first update.
    const bool instant = !(_inner->getDuration() > 0.0f);
    const double rounds = instant ? static_cast<double>(_times) : static_cast<double>(time) * _times;
    const unsigned int whole = rounds >= _times ? _times : static_cast<unsigned int>(rounds);
    while (_round < whole) {
        if (!_innerStarted) {
            _inner->startWithTarget(target);
            _innerStarted = true;
        }
        _inner->update(1.0f);
        if (!_target)
            return;
        _inner->stop();
        _innerStarted = false;
        ++_round;
    }
    if (_round >= _times)
        return;
    if (!_innerStarted) {
        _inner->startWithTarget(target);
        _innerStarted = true;
    }
    // Eased time that runs back into an earlier round stays at the start of this one.
    const double part = std::max(0.0, rounds - _round);
    _inner->update(static_cast<float>(part));
}

} // namespace cocos2d
