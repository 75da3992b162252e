/*
 * Runs work that takes no time: a step hands progress 1 straight to update, which calls the
 * subclass's execute on the target. The done flag guards this path, and startWithTarget clears it,
 * so the same action can run again after a new start. Copies carry the parameters but no progress.
 */
#include "cocos2d/2d/ActionInstant.h"

#include "cocos2d/2d/Node.h"

#include <new>

namespace cocos2d {

void ActionInstant::startWithTarget(Node* target)
{
    FiniteTimeAction::startWithTarget(target);
    _done = false;
}

void ActionInstant::step(float) { update(1.0f); }

void ActionInstant::update(float)
{
    if (_done || !_target)
        return;
    // Set before the work, so that an execute that leads back into update finds the action done
    // and does not run twice.
    _done = true;
    execute();
}

// --- Show, Hide, Place --------------------------------------------------------------------

Show* Show::create() { return autoreleased(new (std::nothrow) Show()); }

Show* Show::clone() const { return create(); }

void Show::execute() { _target->setVisible(true); }

Hide* Hide::create() { return autoreleased(new (std::nothrow) Hide()); }

Hide* Hide::clone() const { return create(); }

void Hide::execute() { _target->setVisible(false); }

Place* Place::create(const Vec2& position)
{
    auto* action = new (std::nothrow) Place();
    if (action)
        action->_position = position;
    return autoreleased(action);
}

Place* Place::clone() const { return create(_position); }

void Place::execute() { _target->setPosition(_position); }

// --- CallFunc --------------------------------------------------------------------------------

CallFunc* CallFunc::create(const std::function<void()>& function)
{
    if (!function)
        return nullptr;
    auto* action = new (std::nothrow) CallFunc();
    if (action)
        action->_function = function;
    return autoreleased(action);
}

CallFunc* CallFunc::clone() const { return create(_function); }

void CallFunc::execute()
{
    // The function may drop the last reference to this action (by stopping it, say).
    retain();
    _function();
    // May destroy this action, so neither this method nor update touches a member afterwards.
    release();
}

} // namespace cocos2d
