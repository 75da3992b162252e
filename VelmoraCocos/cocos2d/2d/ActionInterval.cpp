// The interval base, the delay and the tweens. Sequence, Spawn and Repeat are in
// ActionGroup.cpp.
#include "cocos2d/2d/ActionInterval.h"

#include "cocos2d/2d/Node.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace cocos2d {

namespace {

// Works in float because the difference may be negative, then rounds halves away from zero: from
// 255 to 0 at 0.5 gives 127.5, stored as 128. The clamp comes before the cast, so a time outside 0
// to 1 cannot wrap the byte.
uint8_t lerpByte(uint8_t from, uint8_t to, float time)
{
    const float value = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * time;
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

// --- ActionInterval ------------------------------------------------------------------------

bool ActionInterval::isDone() const { return _elapsed >= _duration; }

void ActionInterval::startWithTarget(Node* target)
{
    FiniteTimeAction::startWithTarget(target);
    // Lets a finished action be started again from progress 0.
    _elapsed = 0.0;
}

// Turns the summed time into progress and hands it to the subclass's update: 1.5 seconds into a
// duration of 2 gives 0.75. A dt that is zero or negative adds nothing, yet update still runs with
// the progress reached so far.
void ActionInterval::step(float dt)
{
    if (dt > 0.0f) // also false for NaN
        _elapsed += dt;
    // The cap keeps a late frame from overshooting: 2.1 seconds of 2 still gives 1. The test on
    // the duration avoids dividing by zero.
    const double progress = _duration > 0.0f ? std::min(1.0, _elapsed / _duration) : 1.0;
    update(static_cast<float>(progress));
}

// --- DelayTime -----------------------------------------------------------------------------

DelayTime* DelayTime::create(float duration)
{
    auto* action = new (std::nothrow) DelayTime();
    if (action)
        action->setDuration(duration);
    return autoreleased(action);
}

// Copies the settings only; the copy's elapsed time begins at 0 whatever this action has reached.
DelayTime* DelayTime::clone() const { return create(_duration); }

// --- MoveTo --------------------------------------------------------------------------------

MoveTo* MoveTo::create(float duration, const Vec2& position)
{
    auto* action = new (std::nothrow) MoveTo();
    if (action) {
        action->setDuration(duration);
        action->_endPosition = position;
    }
    return autoreleased(action);
}

MoveTo* MoveTo::clone() const { return create(_duration, _endPosition); }

// Reads the position at start, not at creation, so the move begins wherever the node is by then.
// The target must not be null; ActionManager::addAction refuses a null node before it gets here.
void MoveTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _startPosition = target->getPosition();
}

// Computes each position from the stored start, not from the node's current one, so rounding does
// not build up and a position set elsewhere during the move is overwritten. From x 10 to x 30,
// time 0.25 gives 15. At 1 the end is assigned directly, since the sum could miss it by a rounding
// error.
void MoveTo::update(float time)
{
    if (_target)
        _target->setPosition(time >= 1.0f ? _endPosition : _startPosition + (_endPosition - _startPosition) * time);
}

// --- ScaleTo -------------------------------------------------------------------------------

ScaleTo* ScaleTo::create(float duration, float scale) { return create(duration, scale, scale); }

ScaleTo* ScaleTo::create(float duration, float scaleX, float scaleY)
{
    auto* action = new (std::nothrow) ScaleTo();
    if (action) {
        action->setDuration(duration);
        action->_endScaleX = scaleX;
        action->_endScaleY = scaleY;
    }
    return autoreleased(action);
}

ScaleTo* ScaleTo::clone() const { return create(_duration, _endScaleX, _endScaleY); }

// Keeps a start value for each axis, so a node scaled unevenly reaches both end values at the same
// moment.
void ScaleTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _startScaleX = target->getScaleX();
    _startScaleY = target->getScaleY();
}

void ScaleTo::update(float time)
{
    if (!_target)
        return;
    // Assigns the end scale as given, free of the rounding in the interpolation below.
    if (time >= 1.0f)
        _target->setScale(_endScaleX, _endScaleY);
    else
        _target->setScale(_startScaleX + (_endScaleX - _startScaleX) * time,
                          _startScaleY + (_endScaleY - _startScaleY) * time);
}

// --- Fades ---------------------------------------------------------------------------------

FadeTo* FadeTo::create(float duration, uint8_t opacity)
{
    auto* action = new (std::nothrow) FadeTo();
    if (action) {
        action->setDuration(duration);
        action->_toOpacity = opacity;
    }
    return autoreleased(action);
}

FadeTo* FadeTo::clone() const { return create(_duration, _toOpacity); }

// The fade begins at the opacity the node has now. FadeIn and FadeOut inherit this, so a FadeIn on
// a node already at 255 changes nothing visible.
void FadeTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _fromOpacity = target->getOpacity();
}

void FadeTo::update(float time)
{
    if (_target)
        _target->setOpacity(time >= 1.0f ? _toOpacity : lerpByte(_fromOpacity, _toOpacity, time));
}

FadeIn* FadeIn::create(float duration)
{
    auto* action = new (std::nothrow) FadeIn();
    if (action) {
        action->setDuration(duration);
        // Only the end value is fixed here; starting and updating are FadeTo's. The opacity is not
        // set to 0 first.
        action->_toOpacity = 255;
    }
    return autoreleased(action);
}

// Overridden so that the copy is a FadeIn again; the duration is enough, as create supplies the
// end value.
FadeIn* FadeIn::clone() const { return create(_duration); }

FadeOut* FadeOut::create(float duration)
{
    auto* action = new (std::nothrow) FadeOut();
    if (action) {
        action->setDuration(duration);
        action->_toOpacity = 0;
    }
    return autoreleased(action);
}

FadeOut* FadeOut::clone() const { return create(_duration); }

// --- TintTo --------------------------------------------------------------------------------

TintTo* TintTo::create(float duration, const Color3B& color)
{
    auto* action = new (std::nothrow) TintTo();
    if (action) {
        action->setDuration(duration);
        action->_to = color;
    }
    return autoreleased(action);
}

TintTo* TintTo::create(float duration, uint8_t red, uint8_t green, uint8_t blue)
{
    return create(duration, Color3B(red, green, blue));
}

TintTo* TintTo::clone() const { return create(_duration, _to); }

void TintTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _from = target->getColor();
}

// Each channel runs on its own from its start value: red from 0 to 200 at 0.25 gives 50, whatever
// green and blue do.
void TintTo::update(float time)
{
    if (!_target)
        return;
    if (time >= 1.0f)
        _target->setColor(_to);
    else
        _target->setColor(Color3B(lerpByte(_from.r, _to.r, time), lerpByte(_from.g, _to.g, time),
                                  lerpByte(_from.b, _to.b, time)));
}

} // namespace cocos2d
