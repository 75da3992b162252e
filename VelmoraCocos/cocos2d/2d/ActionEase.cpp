/*
 * Runs an inner action along a curve: the ease takes over the inner action's duration, starts and
 * stops it together with itself, and passes it ease(time) in place of the plain progress. The
 * inner action is retained from initWithAction until the destructor.
 */
#include "cocos2d/2d/ActionEase.h"

#include "log/KXLog.h"

#include <new>

namespace cocos2d {

ActionEase::~ActionEase()
{
    if (_inner)
        _inner->release();
}

bool ActionEase::initWithAction(FiniteTimeAction* action)
{
    if (!action) {
        KXLogLine(LOG_LEVEL_WARNING, "Actions: an easing needs an action");
        return false;
    }
    action->retain();
    _inner = action;
    setDuration(action->getDuration());
    return true;
}

void ActionEase::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _inner->startWithTarget(target);
}

void ActionEase::stop()
{
    // The inner action is stopped through the ease because it was started through it.
    _inner->stop();
    ActionInterval::stop();
}

void ActionEase::update(float time)
{
    if (_target)
        _inner->update(ease(time));
}

EaseBounceOut* EaseBounceOut::create(FiniteTimeAction* action)
{
    auto* ease = new (std::nothrow) EaseBounceOut();
    if (ease && !ease->initWithAction(action)) {
        // Not yet autoreleased, so it is deleted directly; _inner is still null and the destructor
        // releases nothing.
        delete ease;
        return nullptr;
    }
    return autoreleased(ease);
}

EaseBounceOut* EaseBounceOut::clone() const
{
    FiniteTimeAction* inner = _inner->clone();
    return inner ? create(inner) : nullptr;
}

// At time 0.5 the second arc applies: t = 0.5 - 0.5455 = -0.0455, and 7.5625 * t * t + 0.75 is
// about 0.766.
float EaseBounceOut::bounceOut(float time)
{
    if (time <= 0.0f)
        return 0.0f;
    if (time >= 1.0f)
        return 1.0f;
    // Four parabolas of the same curvature, each arc lower than the one before:
    // k * (t - c)^2 + h, with k = 7.5625 = (2.75)^2, touching 1 at each arc's edge.
    constexpr float k = 7.5625f;
    if (time < 1.0f / 2.75f)
        return k * time * time;
    if (time < 2.0f / 2.75f) {
        const float t = time - 1.5f / 2.75f;
        return k * t * t + 0.75f;
    }
    if (time < 2.5f / 2.75f) {
        const float t = time - 2.25f / 2.75f;
        return k * t * t + 0.9375f;
    }
    const float t = time - 2.625f / 2.75f;
    return k * t * t + 0.984375f;
}

} // namespace cocos2d
