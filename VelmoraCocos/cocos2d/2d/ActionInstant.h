// Instant actions: done at their first step. Each does its work once per start, however
// often a combination around it calls update.
#pragma once

#include "cocos2d/2d/Action.h"
#include "cocos2d/math/Vec2.h"

#include <functional>

namespace cocos2d {

class ActionInstant : public FiniteTimeAction {
public:
    ActionInstant* clone() const override = 0;
    bool isDone() const override { return _done; }
    void startWithTarget(Node* target) override;
    void step(float dt) override;
    void update(float time) override;

protected:
    ActionInstant() = default;
    // The work, on the target.
    virtual void execute() = 0;

private:
    bool _done = false;
};

class Show : public ActionInstant {
public:
    static Show* create();
    Show* clone() const override;

protected:
    void execute() override;
};

class Hide : public ActionInstant {
public:
    static Hide* create();
    Hide* clone() const override;

protected:
    void execute() override;
};

// Moves the node to a position at once.
class Place : public ActionInstant {
public:
    static Place* create(const Vec2& position);
    Place* clone() const override;

protected:
    void execute() override;

private:
    Vec2 _position;
};

// Calls a function. The function may stop the action, or remove or destroy the node.
class CallFunc : public ActionInstant {
public:
    // Null without a function.
    static CallFunc* create(const std::function<void()>& function);
    CallFunc* clone() const override;

protected:
    void execute() override;

private:
    std::function<void()> _function;
};

} // namespace cocos2d
