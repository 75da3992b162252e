// Actions: tweens reaching their ends, combinations stepped finely or all at once,
// durations, the bounce curve, pausing by node, removal at cleanup and from inside a
// call.
#include "InputTestSupport.h"

#include "cocos2d/2d/ActionEase.h"
#include "cocos2d/2d/ActionInstant.h"
#include "cocos2d/2d/ActionInterval.h"
#include "cocos2d/2d/ActionManager.h"
#include "cocos2d/2d/Node.h"
#include "cocos2d/base/Scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

using namespace cocos2d;

// The tests step the action manager by hand with chosen time steps, so results do not depend on
// real frame times.
class Actions : public cocostest::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        manager = director->getActionManager();
    }
    Node* Running()
    {
        // The node joins the running scene because the actions of a node outside it stay paused.
        // The scene also keeps it alive after the autorelease pool is cleared.
        Node* n = Node::create();
        scene->addChild(n);
        return n;
    }
    // Steps the manager by dt until the node has no action left; the number of steps.
    int RunOut(Node* node, float dt, int limit = 100000)
    {
        // The limit keeps an action that never ends from hanging the run; the caller then sees the
        // limit as the step count.
        int steps = 0;
        while (node->getNumberOfRunningActions() > 0 && steps < limit) {
            manager->update(dt);
            ++steps;
        }
        return steps;
    }
    ActionManager* manager = nullptr;
};

TEST_F(Actions, TweensEndExactlyOnTheirTarget)
{
    struct Case {
        const char* name;
        std::function<FiniteTimeAction*()> make;
        uint8_t startOpacity;
        float dt;
        // The exact number of updates expected. For 2.999 s at 60 Hz, 179 steps reach only 2.983
        // s, so the 180th ends the fade; it overshoots to 3.0 s and must still stop on the target
        // value.
        int steps;
        uint8_t endOpacity;
    };
    const Case cases[] = {
        {"fade out over 2.999 s at 60 Hz", [] { return FadeOut::create(2.999f); }, 255, 1.0f / 60, 180, 0},
        {"fade out over 2.999 s in one step", [] { return FadeOut::create(2.999f); }, 255, 2.999f, 1, 0},
        {"fade in over 0.5 s at 60 Hz", [] { return FadeIn::create(0.5f); }, 0, 1.0f / 60, 30, 255},
        {"fade to 128 over 0.25 s at 144 Hz", [] { return FadeTo::create(0.25f, 128); }, 10, 1.0f / 144, 36, 128},
        {"fade without duration", [] { return FadeOut::create(0.0f); }, 255, 1.0f / 60, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* n = Running();
        n->setOpacity(c.startOpacity);
        n->runAction(c.make());
        // Checks the number of steps as well as the value, so a tween that lands correctly but
        // ends a frame early or late fails too.
        EXPECT_EQ(RunOut(n, c.dt), c.steps);
        EXPECT_EQ(n->getOpacity(), c.endOpacity);
    }
    // Moves, scales and tints land on their values too, halfway in between.
    Node* n = Running();
    n->setPosition(10, 10);
    n->setColor(Color3B(0, 100, 200));
    // Three tweens run on one node at once. After half of their one second the position is (20,
    // 0), the scale has gone from 1 to 1.5 and 2, and each colour channel is at 100.
    n->runAction(MoveTo::create(1.0f, Vec2(30, -10)));
    n->runAction(ScaleTo::create(1.0f, 2.0f, 3.0f));
    n->runAction(TintTo::create(1.0f, 200, 100, 0));
    manager->update(0.5f);
    EXPECT_TRUE(n->getPosition().equals(Vec2(20, 0)));
    EXPECT_FLOAT_EQ(n->getScaleX(), 1.5f);
    EXPECT_FLOAT_EQ(n->getScaleY(), 2.0f);
    EXPECT_EQ(n->getColor(), Color3B(100, 100, 100));
    // The remaining half second takes 30 steps. The end values are then compared exactly, with no
    // tolerance for accumulated rounding.
    EXPECT_EQ(RunOut(n, 1.0f / 60), 30);
    EXPECT_EQ(n->getPosition(), Vec2(30, -10));
    EXPECT_EQ(n->getColor(), Color3B(200, 100, 0));
    EXPECT_EQ(n->getScaleY(), 3.0f);
}

TEST_F(Actions, ACombinationEndsTheSameHoweverItIsStepped)
{
    // Calls, instants and tweens one after another, a repeat and a spawn among them.
    const auto make = [](Node* n, std::string& trace) {
        // The callbacks hold the trace by reference, so the sequence has to be finished before the
        // caller's string goes out of scope.
        const auto call = [&trace](const char* name) {
            return CallFunc::create([&trace, name] { trace += name; });
        };
        return Sequence::create(
            call("a"), DelayTime::create(0.5f), call("b"), FadeTo::create(1.0f, 0), call("c"),
            Repeat::create(Sequence::create(call("r"), DelayTime::create(0.1f)), 3),
            Spawn::create(MoveTo::create(0.25f, Vec2(10, 20)), Sequence::create(DelayTime::create(0.2f), call("s"))),
            call("d"), Place::create(Vec2(5, 5)), Hide::create(), call("e"),
            Repeat::create(call("i"), 2), CallFunc::create([n] { n->setScale(4.0f); }));
    };
    struct Case {
        const char* name;
        float dt;
    };
    // The steps are chosen to meet the parts differently: 0.1 s falls on or near their ends, 0.3 s
    // straddles them, and 100 s has to carry the leftover time through the whole sequence in a
    // single update.
    const Case cases[] = {{"60 Hz", 1.0f / 60}, {"0.3 s steps", 0.3f}, {"0.1 s steps", 0.1f}, {"one step", 100.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* n = Running();
        std::string trace;
        Action* sequence = n->runAction(make(n, trace));
        ASSERT_NE(sequence, nullptr);
        // Instants add no time. The repeat counts 3 * 0.1 s and the spawn only its longest part,
        // 0.25 s, which makes 2.05 s in all.
        EXPECT_FLOAT_EQ(static_cast<FiniteTimeAction*>(sequence)->getDuration(), 0.5f + 1.0f + 0.3f + 0.25f);
        RunOut(n, c.dt);
        // One letter for each call in order: three r from the repeat, s from inside the spawn, and
        // two i from the repeated instant. A skipped, doubled or reordered call changes the
        // string.
        EXPECT_EQ(trace, "abcrrrsdeii");
        EXPECT_EQ(n->getOpacity(), 0);
        // The spawn moves the node to (10, 20) and Place comes after it, so any other position
        // means the move had the last word.
        EXPECT_EQ(n->getPosition(), Vec2(5, 5));
        EXPECT_FALSE(n->isVisible());
        EXPECT_EQ(n->getScale(), 4.0f);
    }
}

TEST_F(Actions, DurationsOfTheCombinations)
{
    // One round lasts 3 * 1/6 = 0.5 s. Fifteen rounds make 7.5 s, longer than the 5 s sequence
    // beside them in the spawn, and five rounds make 2.5 s.
    const auto tintCycle = [] {
        return Sequence::create(TintTo::create(1.0f / 6, 133, 32, 149), TintTo::create(1.0f / 6, 255, 70, 95),
                                TintTo::create(1.0f / 6, 236, 59, 154));
    };
    struct Case {
        const char* name;
        std::function<FiniteTimeAction*()> make;
        float duration;
    };
    const Case cases[] = {
        {"spawn: the longest part", [] { return Spawn::create(ScaleTo::create(0.25f, 2), DelayTime::create(0.75f)); },
         0.75f},
        {"spawn of a short sequence and a long repeat",
         [&] {
             return Spawn::create(Sequence::create(MoveTo::create(0.75f, Vec2()), DelayTime::create(4.0f),
                                                   FadeOut::create(0.25f)),
                                  Repeat::create(tintCycle(), 15));
         },
         7.5f},
        {"spawn of instants", [] { return Spawn::create(Show::create(), Place::create(Vec2())); }, 0.0f},
        {"sequence: the sum", [] { return Sequence::create(DelayTime::create(0.75f), FadeOut::create(0.25f)); }, 1.0f},
        {"repeat: rounds times the round", [&] { return Repeat::create(tintCycle(), 5); }, 2.5f},
        {"repeat of nothing", [] { return Repeat::create(DelayTime::create(1), 0); }, 0.0f},
        {"easing keeps the duration", [] { return EaseBounceOut::create(MoveTo::create(0.75f, Vec2())); }, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiniteTimeAction* action = c.make();
        ASSERT_NE(action, nullptr);
        // Compared with a tolerance because sixths of a second have no exact float value and the
        // error adds up over the rounds.
        EXPECT_NEAR(action->getDuration(), c.duration, 1e-5f);
    }
    // A spawn runs until its longest part ends, and leaves a finished part alone.
    Node* n = Running();
    n->runAction(Spawn::create(MoveTo::create(0.25f, Vec2(100, 0)), DelayTime::create(1.0f)));
    manager->update(0.5f);
    EXPECT_EQ(n->getPosition(), Vec2(100, 0));
    // The move ended at 0.25 s. Putting the node elsewhere by hand shows whether the spawn still
    // steps that part, which would pull it back to (100, 0).
    n->setPosition(Vec2(-1, -1));
    manager->update(0.25f);
    EXPECT_EQ(n->getPosition(), Vec2(-1, -1));
    // At 0.75 s the delay is still running, so the spawn counts as one running action until the
    // next update brings it to 1 s.
    EXPECT_EQ(n->getNumberOfRunningActions(), 1u);
    manager->update(0.25f);
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
    // Missing parts make no combination.
    EXPECT_EQ(Sequence::create(std::vector<FiniteTimeAction*>{}), nullptr);
    EXPECT_EQ(Spawn::create(DelayTime::create(1), static_cast<FiniteTimeAction*>(nullptr)), nullptr);
    EXPECT_EQ(Repeat::create(nullptr, 2), nullptr);
    EXPECT_EQ(CallFunc::create(nullptr), nullptr);
}

TEST_F(Actions, BounceOutFollowsItsCurve)
{
    // Progress at each time, worked out by hand from the four arcs.
    const struct {
        float time;
        float progress;
    } points[] = {{0.0f, 0.0f},       {0.25f, 0.47265625f}, {1.0f / 2.75f, 1.0f}, {0.5f, 0.765625f},
                  {0.75f, 0.97265625f}, {0.9f, 0.988125f},  {0.95f, 0.98453125f}, {1.0f, 1.0f}};
    Node* n = Running();
    n->runAction(EaseBounceOut::create(MoveTo::create(2.0f, Vec2(100, 0))));
    float at = 0.0f;
    for (const auto& p : points) {
        SCOPED_TRACE(p.time);
        EXPECT_NEAR(EaseBounceOut::bounceOut(p.time), p.progress, 1e-5f);
        // The times are fractions of a move that lasts 2 s, and the manager takes differences, so
        // going from 0.5 to 0.75 is an update of 0.5 s.
        manager->update((p.time - at) * 2.0f);
        at = p.time;
        EXPECT_NEAR(n->getPositionX(), 100.0f * p.progress, 1e-3f);
    }
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
}

TEST_F(Actions, PausingByNode)
{
    Node* a = Running();
    Node* b = Running();
    a->runAction(FadeOut::create(1.0f));
    b->runAction(FadeOut::create(1.0f));
    a->pause();
    manager->update(0.5f);
    EXPECT_EQ(a->getOpacity(), 255);
    // Half of 255 is 127.5, which is rounded up to 128.
    EXPECT_EQ(b->getOpacity(), 128);
    a->resume();
    manager->update(0.5f);
    // The paused half second does not count: the fade of a is only halfway now, while that of b is
    // over.
    EXPECT_EQ(a->getOpacity(), 128);
    EXPECT_EQ(b->getOpacity(), 0);
    // A pause holds for actions added later.
    a->pause();
    a->runAction(MoveTo::create(1.0f, Vec2(50, 50)));
    manager->update(1.0f);
    EXPECT_EQ(a->getPosition(), Vec2::ZERO);
    // Both the half-finished fade and the new move are kept while the node is paused.
    EXPECT_EQ(a->getNumberOfRunningActions(), 2u);
    // Resumes through the manager instead of the node; the whole second that follows then counts
    // for the move.
    manager->resumeTarget(a);
    manager->update(1.0f);
    EXPECT_EQ(a->getPosition(), Vec2(50, 50));
    // A node outside the running scene waits until it enters.
    Node* outside = Node::create();
    outside->runAction(FadeOut::create(1.0f));
    manager->update(1.0f);
    EXPECT_EQ(outside->getOpacity(), 255);
    scene->addChild(outside);
    // The second spent outside the scene was not counted, so this update alone takes the fade from
    // start to end.
    manager->update(1.0f);
    EXPECT_EQ(outside->getOpacity(), 0);
}

TEST_F(Actions, TheSchedulerStepsActionsEachFrame)
{
    Node* n = Running();
    n->runAction(FadeOut::create(1.0f));
    // Goes through the scheduler and not the manager, which shows that the manager is hooked up to
    // it. A quarter of the fade leaves 255 * 0.75 = 191.25, stored as 191.
    director->getScheduler()->update(0.25f);
    EXPECT_EQ(n->getOpacity(), 191);
}

TEST_F(Actions, ActionsGoWithTheirNode)
{
    // At cleanup.
    Node* n = Running();
    Action* fade = n->runAction(FadeOut::create(1.0f));
    // Without this reference the action could be destroyed along with the cleanup, and reading its
    // target afterwards would touch freed memory.
    fade->retain();
    n->removeFromParentAndCleanup(true);
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
    EXPECT_EQ(fade->getTarget(), nullptr);
    fade->release();
    // With the node, removed without cleanup and then destroyed.
    Node* gone = Running();
    gone->runAction(FadeOut::create(1.0f));
    gone->retain();
    gone->removeFromParentAndCleanup(false);
    EXPECT_EQ(manager->getNumberOfRunningActionsInTarget(gone), 1u);
    // Clearing the pool drops the reference left from create. The one taken by retain is then the
    // last, so the release below destroys the node while its action is still registered.
    PoolManager::getInstance()->getCurrentPool()->clear();
    gone->release();
    EXPECT_EQ(manager->getNumberOfRunningActions(), 0u);
    // One more update after the node is gone must not reach for it.
    manager->update(0.5f);
    // An action runs on one node at a time.
    Node* first = Running();
    Node* second = Running();
    Action* move = first->runAction(MoveTo::create(1.0f, Vec2(1, 1)));
    EXPECT_EQ(second->runAction(move), nullptr);
    EXPECT_EQ(first->runAction(nullptr), nullptr);
    // Only the action already in use is reported with this text; the null action adds no such
    // line.
    EXPECT_EQ(CountLines("already running"), 1u);
}

TEST_F(Actions, ACallMayRemoveItsOwnNode)
{
    // With small steps the removal comes about half a second in, after many updates. With 5 s,
    // everything happens within one update, including the parts due after the removal.
    for (float dt : {1.0f / 60, 5.0f}) {
        SCOPED_TRACE(dt);
        Node* n = Running();
        int before = 0;
        int after = 0;
        // Stepped before the removing sequence in each update: it runs all at once.
        n->runAction(Repeat::create(CallFunc::create([&before] { ++before; }), 1000));
        n->runAction(Sequence::create(FadeTo::create(0.5f, 0), CallFunc::create([n] { n->removeFromParent(); }),
                                      CallFunc::create([&after] { ++after; })));
        // Stepped after it: never reached.
        n->runAction(Sequence::create(DelayTime::create(1.0f), CallFunc::create([&after] { ++after; })));
        PoolManager::getInstance()->getCurrentPool()->clear(); // the scene holds the only reference
        // The bound ends the loop if an action is left behind. At 60 Hz the removal is due after
        // about 30 updates, well within it.
        for (int i = 0; i < 100 && manager->getNumberOfRunningActions() > 0; ++i)
            manager->update(dt);
        EXPECT_EQ(manager->getNumberOfRunningActions(), 0u);
        EXPECT_TRUE(scene->getChildren().empty());
        EXPECT_EQ(before, 1000);
        // The counter covers both the rest of the removing sequence and the separate action behind
        // it, so neither may run once the node is removed.
        EXPECT_EQ(after, 0);
    }
}

} // namespace
