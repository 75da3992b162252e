// Actions that take time: a delay, moves, scales, fades and tints towards a value, and
// the combinations (Sequence, Spawn, Repeat). The tweens take the node's value at their
// start as the value they begin from.
#pragma once

#include "cocos2d/2d/Action.h"
#include "cocos2d/math/Color.h"
#include "cocos2d/math/Vec2.h"

#include <cstdint>
#include <vector>

namespace cocos2d {

class ActionInterval : public FiniteTimeAction {
public:
    ActionInterval* clone() const override = 0;
    bool isDone() const override;
    void startWithTarget(Node* target) override;
    // Progress is the time since the start over the duration, at most 1; an action
    // without duration is at 1 on its first step.
    void step(float dt) override;
    float getElapsed() const { return static_cast<float>(_elapsed); }

protected:
    ActionInterval() = default;

    // Summed in double, so that thousands of frame steps land on the duration.
    double _elapsed = 0.0;
};

class DelayTime : public ActionInterval {
public:
    static DelayTime* create(float duration);
    DelayTime* clone() const override;
    void update(float) override {}
};

class MoveTo : public ActionInterval {
public:
    static MoveTo* create(float duration, const Vec2& position);
    MoveTo* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;

private:
    Vec2 _startPosition;
    Vec2 _endPosition;
};

class ScaleTo : public ActionInterval {
public:
    static ScaleTo* create(float duration, float scale);
    static ScaleTo* create(float duration, float scaleX, float scaleY);
    ScaleTo* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;

private:
    float _startScaleX = 1.0f;
    float _startScaleY = 1.0f;
    float _endScaleX = 1.0f;
    float _endScaleY = 1.0f;
};

// Opacity values in between are rounded; the end value is reached exactly.
class FadeTo : public ActionInterval {
public:
    static FadeTo* create(float duration, uint8_t opacity);
    FadeTo* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;

protected:
    uint8_t _fromOpacity = 255;
    uint8_t _toOpacity = 255;
};

// To 255.
class FadeIn : public FadeTo {
public:
    static FadeIn* create(float duration);
    FadeIn* clone() const override;
};

// To 0.
class FadeOut : public FadeTo {
public:
    static FadeOut* create(float duration);
    FadeOut* clone() const override;
};

// The node's own colour, channel by channel; in-between values are rounded.
class TintTo : public ActionInterval {
public:
    static TintTo* create(float duration, const Color3B& color);
    static TintTo* create(float duration, uint8_t red, uint8_t green, uint8_t blue);
    TintTo* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;

private:
    Color3B _from;
    Color3B _to;
};

// What Sequence and Spawn share: the parts they hold (retained) and how far each got.
class ActionGroup : public ActionInterval {
public:
    ~ActionGroup() override;
    // Stops every part that has started.
    void stop() override;

protected:
    enum class PartState : uint8_t { IDLE, RUNNING, REWOUND, DONE };
    struct Part {
        FiniteTimeAction* action = nullptr; // retained
        float start = 0.0f;                 // seconds into the group
        float end = 0.0f;
        PartState state = PartState::IDLE;
    };

    ActionGroup() = default;
    // False, holding nothing, when the list is empty or holds a null.
    bool initWithParts(const std::vector<FiniteTimeAction*>& actions, bool oneAfterAnother);
    std::vector<FiniteTimeAction*> cloneParts() const;
    void resetParts();
    // Starts the part when it has not started; false when that stopped the group.
    bool begin(Part& part, Node* target);

    std::vector<Part> _parts;
};

// Its parts one after another. A part that begins and ends within one step is started,
// finished and stopped within it, so no call is skipped or made twice whatever the step.
class Sequence : public ActionGroup {
public:
    // Null for an empty list or one holding a null. No terminating null.
    static Sequence* create(const std::vector<FiniteTimeAction*>& actions);
    template <class... More>
    static Sequence* create(FiniteTimeAction* first, More*... more)
    {
        return create(std::vector<FiniteTimeAction*>{first, more...});
    }
    Sequence* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;
};

// Its parts together; it lasts as long as its longest part.
class Spawn : public ActionGroup {
public:
    // Null for an empty list or one holding a null. No terminating null.
    static Spawn* create(const std::vector<FiniteTimeAction*>& actions);
    template <class... More>
    static Spawn* create(FiniteTimeAction* first, More*... more)
    {
        return create(std::vector<FiniteTimeAction*>{first, more...});
    }
    Spawn* clone() const override;
    void startWithTarget(Node* target) override;
    void update(float time) override;
};

// The action times times over, each round started afresh from the node's state then.
class Repeat : public ActionInterval {
public:
    // Null without an action.
    static Repeat* create(FiniteTimeAction* action, unsigned int times);
    ~Repeat() override;
    Repeat* clone() const override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float time) override;
    FiniteTimeAction* getInnerAction() const { return _inner; }

private:
    Repeat() = default;

    FiniteTimeAction* _inner = nullptr; // retained
    unsigned int _times = 0;
    unsigned int _round = 0;            // rounds finished
    bool _innerStarted = false;
};

} // namespace cocos2d
