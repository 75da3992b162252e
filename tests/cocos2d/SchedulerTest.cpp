// Per-frame and timed callbacks of the scheduler.
#include "CocosTestSupport.h"

#include "cocos2d/base/Scheduler.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using cocos2d::Scheduler;

// Steps a scheduler by hand through update with chosen frame times and checks which callbacks run,
// how often and in what order. A target is just an address: it has at most one per-frame callback,
// and any number of timers told apart by key. Each test registers callbacks that count or record
// their runs, calls update and compares. No real time passes, so the results depend only on the
// steps given.
class Timers : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        scheduler = std::make_unique<Scheduler>();
    }
    void TearDown() override
    {
        scheduler.reset();
        CocosTest::TearDown();
    }
    std::unique_ptr<Scheduler> scheduler;
    int targetA = 0, targetB = 0, targetC = 0; // addresses only
};

// Lower priorities run first, whatever the order of registration: -1, 0, then 5.
TEST_F(Timers, PerFrameCallbacksRunByPriorityThenArrival)
{
    std::vector<std::string> ran;
    scheduler->schedulePerFrame([&](float) { ran.push_back("B+5"); }, &targetB, 5, false);
    scheduler->schedulePerFrame([&](float) { ran.push_back("A0"); }, &targetA, 0, false);
    scheduler->schedulePerFrame([&](float) { ran.push_back("C-1"); }, &targetC, -1, false);
    scheduler->update(0.016f);
    EXPECT_EQ(ran, (std::vector<std::string>{"C-1", "A0", "B+5"}));
    // One per target: the second replaces the first.
    ran.clear();
    // The new priority 10 also moves this target behind the one with 5, and the old callback no
    // longer runs.
    scheduler->schedulePerFrame([&](float) { ran.push_back("A10"); }, &targetA, 10, false);
    scheduler->update(0.016f);
    EXPECT_EQ(ran, (std::vector<std::string>{"C-1", "B+5", "A10"}));
}

TEST_F(Timers, IntervalDelayAndRepeatTable)
{
    struct Case {
        const char* name;
        float interval;
        unsigned repeat;
        float delay;
        std::vector<float> steps;
        std::vector<int> firesAfterEachStep;
    };
    // Expected fires are running totals. At 0.25 s, three steps of 0.1 reach 0.3 and fire once;
    // one step of 1.0 fires 1.0 / 0.25 = 4 times. A repeat of 2 means three runs in all. With a
    // delay, the first run comes when the delay ends and the interval counts from there.
    const Case cases[] = {
        {"every frame", 0.0f, Scheduler::REPEAT_FOREVER, 0.0f, {0.1f, 0.1f, 0.1f}, {1, 2, 3}},
        {"every 0.25 s", 0.25f, Scheduler::REPEAT_FOREVER, 0.0f, {0.1f, 0.1f, 0.1f, 0.25f}, {0, 0, 1, 2}},
        {"catch-up in one long frame", 0.25f, Scheduler::REPEAT_FOREVER, 0.0f, {1.0f}, {4}},
        {"once after 0.5 s", 0.0f, 0, 0.5f, {0.4f, 0.1f, 1.0f}, {0, 1, 1}},
        {"three times", 0.1f, 2, 0.0f, {0.1f, 0.1f, 0.1f, 0.1f}, {1, 2, 3, 3}},
        {"delay then interval", 0.2f, Scheduler::REPEAT_FOREVER, 0.3f, {0.3f, 0.1f, 0.1f}, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fires = 0;
        scheduler->schedule([&](float) { ++fires; }, &targetA, c.interval, c.repeat, c.delay, false, "t");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            scheduler->update(c.steps[i]);
            EXPECT_EQ(fires, c.firesAfterEachStep[i]) << "after step " << i;
        }
        // Every case uses the same key and target, so a timer left over would be changed rather
        // than created anew. It would also keep a reference to this round's counter.
        scheduler->unscheduleAllForTarget(&targetA);
    }
}

TEST_F(Timers, SameKeyChangesTheTimer)
{
    int a = 0, b = 0;
    scheduler->schedule([&](float) { ++a; }, &targetA, 0.0f, false, "k");
    // The key is already in use for this target, so the callback is replaced and no second timer
    // appears. One unschedule therefore clears it.
    scheduler->schedule([&](float) { ++b; }, &targetA, 0.0f, false, "k");
    scheduler->update(0.1f);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(scheduler->isScheduled("k", &targetA));
    scheduler->unschedule("k", &targetA);
    EXPECT_FALSE(scheduler->isScheduled("k", &targetA));
}

TEST_F(Timers, PausedTargetsKeepTheirTimers)
{
    int a = 0, b = 0;
    scheduler->schedule([&](float) { ++a; }, &targetA, 0.0f, false, "k");
    // The last argument starts this target paused.
    scheduler->schedulePerFrame([&](float) { ++b; }, &targetB, 0, true);
    EXPECT_TRUE(scheduler->isTargetPaused(&targetB));
    scheduler->update(0.1f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    scheduler->pauseTarget(&targetA);
    scheduler->resumeTarget(&targetB);
    scheduler->update(0.1f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // Scheduling again with paused false does not resume a paused target.
    scheduler->schedule([&](float) { ++a; }, &targetA, 0.0f, false, "k2");
    scheduler->update(0.1f);
    EXPECT_EQ(a, 1);
    scheduler->resumeTarget(&targetA);
    scheduler->update(0.1f);
    // Both timers of the resumed target fire once, taking the count from 1 to 3; the updates
    // missed during the pause are not made up.
    EXPECT_EQ(a, 3);
}

// Removals made by a callback take effect within the same update, while additions wait for the
// next one.
TEST_F(Timers, CallbacksMayChangeTheScheduleWhileItRuns)
{
    std::vector<std::string> ran;
    scheduler->schedule(
        [&](float) {
            ran.push_back("self-removing");
            scheduler->unschedule("self", &targetA);
        },
        &targetA, 0.0f, false, "self");
    scheduler->schedule(
        [&](float) {
            ran.push_back("remover");
            // This target's timer comes later in the same update, so it must be skipped.
            scheduler->unscheduleAllForTarget(&targetC);
            scheduler->schedule([&](float) { ran.push_back("added"); }, &targetB, 0.0f, false, "added");
            scheduler->schedulePerFrame([&](float) { ran.push_back("added per frame"); }, &targetB, 0, false);
        },
        &targetB, 0.0f, false, "remover");
    scheduler->schedule([&](float) { ran.push_back("removed"); }, &targetC, 0.0f, false, "removed");
    scheduler->update(0.1f);
    EXPECT_EQ(ran, (std::vector<std::string>{"self-removing", "remover"}));
    ran.clear();
    // Left in place, the remover would run again and add its callbacks once more.
    scheduler->unschedule("remover", &targetB);
    scheduler->update(0.1f);
    // Per-frame callbacks run before timers, although the timer was added first.
    EXPECT_EQ(ran, (std::vector<std::string>{"added per frame", "added"}));
}

TEST_F(Timers, TimeScaleAndNonsenseTimes)
{
    // A start value that no update here passes on, so a callback that never ran is noticed.
    float seen = -1.0f;
    scheduler->schedulePerFrame([&](float dt) { seen = dt; }, &targetA, 0, false);
    scheduler->setTimeScale(0.5f);
    scheduler->update(0.1f);
    EXPECT_FLOAT_EQ(seen, 0.05f);
    scheduler->setTimeScale(1.0f);
    // A negative step is raised to 0, and the callback still runs.
    scheduler->update(-3.0f);
    EXPECT_EQ(seen, 0.0f);
    int fires = 0;
    // A NaN interval runs every frame; a tiny one cannot loop without bound.
    scheduler->schedule([&](float) { ++fires; }, &targetB, std::nanf(""), false, "nan");
    scheduler->schedule([&](float) { ++fires; }, &targetC, 1e-9f, false, "tiny");
    scheduler->update(10.0f);
    // The NaN timer gives 1 run. The tiny interval would fit ten billion times into 10 s, but is
    // held to 1000 runs in one update.
    EXPECT_EQ(fires, 1 + 1000);
}

} // namespace
