// Easing: an action whose progress runs along a curve instead of evenly.
#pragma once

#include "cocos2d/2d/ActionInterval.h"

namespace cocos2d {

class ActionEase : public ActionInterval {
public:
    ~ActionEase() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float time) override;
    FiniteTimeAction* getInnerAction() const { return _inner; }

protected:
    ActionEase() = default;
    // False without an action.
    bool initWithAction(FiniteTimeAction* action);
    // The curve: the inner action's progress at the ease's progress time.
    virtual float ease(float time) const = 0;

    FiniteTimeAction* _inner = nullptr; // retained
};

// Falls to the end and bounces three times, each bounce lower (the progress touches 1
// at about 0.36, 0.73 and 0.91 of the time, and ends there).
class EaseBounceOut : public ActionEase {
public:
    // Null without an action.
    static EaseBounceOut* create(FiniteTimeAction* action);
    EaseBounceOut* clone() const override;
    // The curve itself, for time 0 to 1.
    static float bounceOut(float time);

protected:
    float ease(float time) const override { return bounceOut(time); }
};

} // namespace cocos2d
