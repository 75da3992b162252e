/*
 * Keeps an action's node bindings and its duration; stop clears _target but leaves
 * _originalTarget.
 */
#include "cocos2d/2d/Action.h"

namespace cocos2d {

void Action::startWithTarget(Node* target)
{
    _target = target;
    _originalTarget = target;
}

void Action::stop() { _target = nullptr; }

// NaN fails the comparison and so takes the 0 branch.
void FiniteTimeAction::setDuration(float duration) { _duration = duration >= 0.0f ? duration : 0.0f; }

} // namespace cocos2d
