// One pass of the frame loop (Director::drawScene), the director's life, the run loop
// and its sleep, and the delayed calls.
#include "CocosTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/FakeGLView.h"
#include "cocos2d/renderer/CustomCommand.h"
#include "cocos2d/renderer/Renderer.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace cocos2d;

// Pins down what one pass of the frame loop does and in which order. The scene, the fake view and
// the queued tasks write into one log, so a pass can be compared as a single list of steps. Around
// that sit tests of the director's end, of the run loop that sleeps between passes, and of calls
// that fall due later, the timed ones on clocks moved by hand. A scene enters only during the
// first pass, so tests of a settled loop run one pass before they look.
class RecordingScene : public Scene {
public:
    static RecordingScene* create(std::vector<std::string>* log)
    {
        // The log is borrowed, so it has to outlive the scene. The scene itself goes to the
        // autorelease pool and lives on only if something retains it, as the director does when it
        // runs it.
        auto* scene = new RecordingScene(log);
        scene->init();
        scene->autorelease();
        return scene;
    }
    void DoLoopPause() override { m_log->push_back("DoLoopPause"); }
    void directorDrawBegin() override { m_log->push_back("directorDrawBegin"); }
    void bufferSwapReady() override { m_log->push_back("bufferSwapReady"); }
    void bufferHasSwapped() override { m_log->push_back("bufferHasSwapped"); }
    void update(float) override { m_log->push_back("update"); }
    void onEnter() override
    {
        Scene::onEnter();
        m_log->push_back("onEnter");
    }
    void draw(Renderer* renderer, const Mat4&, uint32_t) override
    {
        // Logs at the moment the scene is visited; "render" follows only when the renderer carries
        // out the queued command. Two entries keep the two moments apart.
        m_log->push_back("draw");
        if (onDraw)
            onDraw();
        m_command.init(0.0f);
        m_command.func = [this] { m_log->push_back("render"); };
        // The renderer is handed a pointer that it uses after draw has returned, so the command is
        // a member and not a local.
        renderer->addCommand(&m_command);
    }
    std::function<void()> onDraw;

private:
    explicit RecordingScene(std::vector<std::string>* log) : m_log(log) {}
    std::vector<std::string>* m_log;
    CustomCommand m_command;
};

class Loop : public cocostest::CocosTest {
protected:
    // A director with a window-less view running a recording scene; the scene enters
    // during the first pass.
    void Start()
    {
        director = Director::getInstance();
        view = FakeGLView::create();
        view->onPoll = [this] { log.push_back("poll"); };
        view->onClear = [this] { log.push_back("clear"); };
        view->onSwap = [this] { log.push_back("swap"); };
        director->setOpenGLView(view);
        scene = RecordingScene::create(&log);
        // Without this the scene's update would not be called and "update" would be missing from
        // the passes.
        scene->scheduleUpdate();
        director->runWithScene(scene);
    }
    void QueueTask()
    {
        director->getScheduler()->performFunctionInCocosThread("task", [this] { log.push_back("task"); });
    }
    std::vector<std::string> Pass()
    {
        // Clearing first drops whatever was logged between passes, so the returned copy holds the
        // steps of this pass alone.
        log.clear();
        director->drawScene();
        return log;
    }

    Director* director = nullptr;
    FakeGLView* view = nullptr;
    RecordingScene* scene = nullptr;
    std::vector<std::string> log;
};

using Steps = std::vector<std::string>;

// The scene becomes the running one after the tasks have run. That is why DoLoopPause,
// directorDrawBegin and update are absent here, although draw already happens.
TEST_F(Loop, TheFirstPassRunsTasksThenEntersTheScene)
{
    Start();
    QueueTask();
    EXPECT_EQ(Pass(), (Steps{"poll", "task", "onEnter", "draw", "render"}));
}

TEST_F(Loop, HookOrderOfPassesThatDrawAndThatDoNot)
{
    Start();
    Pass();
    QueueTask();
    EXPECT_EQ(Pass(), (Steps{"DoLoopPause", "directorDrawBegin", "poll", "update", "task", "draw", "render"}));

    // Written between passes, so the next pass still runs without drawing and only the one after
    // it draws.
    director->_framesToDraw = -1;
    Pass(); // takes the new value at its end
    QueueTask();
    EXPECT_EQ(Pass(), (Steps{"DoLoopPause", "directorDrawBegin", "poll", "update", "clear", "draw", "render",
                             "bufferSwapReady", "swap", "bufferHasSwapped"}));
    // A drawing pass leaves the queue to the scene's own pacing.
    EXPECT_EQ(director->getScheduler()->getCocosThreadTaskCount(), 1u);
    // The call runs the waiting task and still returns false, so false does not mean that nothing
    // ran. Here the queue held one task and is empty afterwards.
    EXPECT_TRUE(director->doSchedulerTask() == false);
    EXPECT_EQ(log.back(), "task");
}

TEST_F(Loop, FramesToDrawTable)
{
    // The swaps are counted over all the passes of a row, including the first, which only takes
    // over the written value. For 3 written and 6 passes, pass 1 does not draw, passes 2 to 4 do,
    // and 5 and 6 do not; for -1 and 5 passes, passes 2 to 5 draw.
    struct Case {
        int32_t written;
        int passes;
        int swaps;
        int32_t framesToDrawAfter;
        int32_t drawThisFrameAfter;
    };
    const Case cases[] = {
        {3, 6, 3, 0, 0},   // exactly three passes draw, one pass after the write
        {1, 3, 1, 0, 0},   // the last frame after a session
        {-1, 5, 4, -1, -1}, // every pass, for ever
        {0, 4, 0, 0, 0},
    };
    Start();
    Pass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Brings each row to the same start. The first pass may still draw on a decision made
        // before the 0 was written, and the second is then quiet, so the counts taken below begin
        // from a loop at rest.
        director->_framesToDraw = 0;
        Pass();
        Pass();
        const int swapsBefore = view->swapCount;
        const int clearsBefore = view->clearCount;
        director->_framesToDraw = c.written;
        for (int i = 0; i < c.passes; ++i)
            Pass();
        EXPECT_EQ(view->swapCount - swapsBefore, c.swaps);
        // Each drawn frame clears once and swaps once, so one expected number serves both
        // counters.
        EXPECT_EQ(view->clearCount - clearsBefore, c.swaps);
        EXPECT_EQ(director->_framesToDraw, c.framesToDrawAfter);
        EXPECT_EQ(director->_drawThisFrame, c.drawThisFrameAfter);
    }
}

TEST_F(Loop, APausedDirectorRunsNoTasksAndNoUpdates)
{
    Start();
    Pass();
    director->pause();
    QueueTask();
    EXPECT_EQ(Pass(), (Steps{"DoLoopPause", "directorDrawBegin", "poll", "draw", "render"}));
    // False although a task is waiting: while paused neither call takes from the queue, and the
    // count of 1 shows that the task is kept for later.
    EXPECT_FALSE(director->doSchedulerTask());
    director->doSchedulerTasks();
    EXPECT_EQ(director->getScheduler()->getCocosThreadTaskCount(), 1u);
    // Drawing goes on while paused.
    director->_framesToDraw = 2;
    // This pass only takes over the 2; the next one draws.
    Pass();
    EXPECT_EQ(Pass(), (Steps{"DoLoopPause", "directorDrawBegin", "poll", "clear", "draw", "render",
                             "bufferSwapReady", "swap", "bufferHasSwapped"}));
    director->resume();
    director->doSchedulerTasks();
    // The task queued during the pause runs after resume, so pausing delays work and does not drop
    // it.
    EXPECT_EQ(log.back(), "task");
}

TEST_F(Loop, DirectorEventsEachPass)
{
    Start();
    std::vector<std::string> events;
    // The loop variable is captured by value, because each listener outlives its turn of the loop.
    for (const char* name : {Director::EVENT_BEFORE_UPDATE, Director::EVENT_AFTER_UPDATE, Director::EVENT_AFTER_VISIT,
                             Director::EVENT_AFTER_DRAW})
        director->getEventDispatcher()->addCustomEventListener(name, [&events, name](EventCustom*) {
            events.push_back(name);
        });
    Pass();
    EXPECT_EQ(events, (std::vector<std::string>{"director_before_update", "director_after_update",
                                                 "director_after_visit", "director_after_draw"}));
    director->pause();
    events.clear();
    Pass();
    // The two update events vanish with the updates, while visit and draw are still announced
    // because a paused director keeps drawing.
    EXPECT_EQ(events, (std::vector<std::string>{"director_after_visit", "director_after_draw"}));
}

TEST_F(Loop, AfterTheDirectorIsDestroyedThereIsNoneUntilClearAndReset)
{
    // Counted before the director exists, so the comparison after its end covers everything it
    // made or retained.
    const int64_t before = Ref::getLiveCount();
    Start();
    // A scene with a subtree, timers, listeners of both kinds and autoreleased leftovers.
    for (int i = 0; i < 5; ++i) {
        Node* child = Node::create();
        child->schedule([](float) {}, 0.0f, "tick");
        // The orders run from -2 to 2, which puts children on both sides of the scene's own
        // drawing.
        scene->addChild(child, i - 2);
        Node* grandchild = Node::create();
        child->addChild(grandchild);
        director->getEventDispatcher()->addEventListenerWithSceneGraphPriority(
            EventListenerCustom::create("custom", [](EventCustom*) {}), grandchild);
    }
    director->getEventDispatcher()->addCustomEventListener("custom", [](EventCustom*) {});
    // Added to no parent, so only the autorelease pool can give it up; a pool left undrained would
    // show in the live count.
    Node::create();
    director->_framesToDraw = -1;
    for (int i = 0; i < 3; ++i)
        director->mainLoop();
    // An extra reference keeps the view readable after the director has let go of it. The count of
    // 1 below then means that this is the last one.
    view->retain();
    director->end();
    // end() only asks for the end; the pass that follows carries it out.
    director->mainLoop();
    EXPECT_EQ(view->endCount, 1);
    EXPECT_FALSE(view->isOpenGLReady());
    EXPECT_EQ(view->getReferenceCount(), 1u);
    // Must come before the live count is compared, or the view itself would be counted as a
    // leftover.
    view->release();
    EXPECT_EQ(Director::getInstance(), nullptr);
    EXPECT_EQ(Director::getInstanceIfExists(), nullptr);
    EXPECT_EQ(Ref::getLiveCount(), before);

    Director::ClearAndReset();
    // The reset makes no director by itself. It only allows getInstance to create one again, with
    // its frame count at 0 and no scene.
    EXPECT_EQ(Director::getInstanceIfExists(), nullptr);
    Director* fresh = Director::getInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTotalFrames(), 0u);
    EXPECT_EQ(fresh->getRunningScene(), nullptr);
}

// --- The run loop ----------------------------------------------------------------------

class RecordingWaiter : public IRunLoopWaiter {
public:
    // Notes the length and returns at once, so tests of the pacing take no real time.
    void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
    void Wake() override {}
    std::vector<uint32_t> sleeps;
};

class TestApp : public Application {
public:
    // An app with no launch function set fails its launch.
    bool applicationDidFinishLaunching() override { return launch ? launch() : false; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    std::function<bool()> launch;
};

TEST_F(Loop, AFailedLaunchEndsTheRunWithOne)
{
    TestApp app;
    app.launch = [] { return false; };
    EXPECT_EQ(app.run(), 1);
    app.launch = [] { return true; }; // but makes no window
    EXPECT_EQ(app.run(), 1);
    // Only the second run logs this, so a launch that reports failure and one that makes no view
    // are told apart, though both return 1.
    EXPECT_EQ(CountLines("Application::run: the launch made no window view"), 1u);
}

TEST_F(Loop, IntervalIsKeptInWholeMilliseconds)
{
    TestApp app;
    EXPECT_EQ(app.getAnimationIntervalMs(), 16);
    // Fractions are cut off and not rounded: 1/60 s is 16.67 ms and gives 16, and 0.0999 s gives
    // 99. Zero, negative and not-a-number values give 0, and huge ones stop at 60000.
    const std::pair<double, int64_t> cases[] = {{1.0 / 60.0, 16}, {1.0 / 30.0, 33}, {0.0, 0}, {-1.0, 0},
                                                {std::nan(""), 0}, {0.0999, 99}, {1e12, 60000}};
    for (auto [seconds, ms] : cases) {
        app.setAnimationInterval(seconds);
        EXPECT_EQ(app.getAnimationIntervalMs(), ms) << seconds;
    }
    // The director hands its interval on.
    Director::getInstance()->setAnimationInterval(1.0 / 60.0);
    // The last case left 60000 in the app, so 16 can only have come through the director.
    EXPECT_EQ(app.getAnimationIntervalMs(), 16);
}

TEST_F(Loop, TheLoopSleepsOutTheIntervalOnlyWhileTheWebViewShows)
{
    // The expected sleep is the whole-millisecond interval less the cost of the pass: 16 - 5 = 11
    // and 33 - 5 = 28. A 20 ms pass has already used up its 16, so there is nothing left to sleep.
    struct Case {
        const char* name;
        bool webviewHidden;
        double interval;
        uint32_t passCostMs;
        std::vector<uint32_t> sleeps;
    };
    const Case cases[] = {
        {"web view, 5 ms pass", false, 1.0 / 60.0, 5, {11, 11, 11}},
        {"web view, 30 fps", false, 1.0 / 30.0, 5, {28, 28, 28}},
        {"web view, slow pass", false, 1.0 / 60.0, 20, {}},
        {"game shows", true, 1.0 / 60.0, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run before ended its director, and getInstance would give null until this reset.
        Director::ClearAndReset();
        // Clock and waiter are declared before the app that points to them, so they are destroyed
        // after it.
        kxtest::FakeClock clock;
        RecordingWaiter waiter;
        TestApp app;
        app.setRunLoopClock(&clock);
        app.setRunLoopWaiter(&waiter);
        if (c.webviewHidden)
            app.WebviewHidden();
        FakeGLView* view = nullptr;
        app.launch = [&] {
            Director* d = Director::getInstance();
            view = FakeGLView::create();
            d->setOpenGLView(view);
            d->setAnimationInterval(c.interval);
            std::vector<std::string>* log = &this->log;
            RecordingScene* s = RecordingScene::create(log);
            // The clock moves only here, so a pass costs exactly passCostMs however long the test
            // machine takes.
            s->onDraw = [&clock, &c] { clock.Advance(c.passCostMs); };
            d->runWithScene(s);
            // Two polls a pass: the director's and the loop's own.
            view->onPoll = [&] {
                // Six polls are three passes, which matches the three sleeps in the rows that
                // sleep.
                if (view->pollCount == 6)
                    view->setShouldClose(true);
            };
            return true;
        };
        EXPECT_EQ(app.run(), 0);
        EXPECT_EQ(waiter.sleeps, c.sleeps);
        // The loop ended the director on its way out.
        EXPECT_EQ(Director::getInstanceIfExists(), nullptr);
    }
}

// Tells the test when the loop is asleep.
class WatchedWaiter : public CRunLoopWaiter {
public:
    void Sleep(uint32_t ms) override
    {
        // Counted before the real sleep starts, so a watcher may act slightly early. That is
        // harmless, because the waiter remembers a wake that arrives before its Sleep.
        ++sleeps;
        CRunLoopWaiter::Sleep(ms);
    }
    std::atomic<int> sleeps{0};
};

// The loop runs on the test thread while a second thread queues a task during the first sleep and
// closes the window during the second. Each step waits for the count of sleeps, so the thread does
// not rely on timing guesses.
TEST_F(Loop, AnOffThreadTaskEndsTheSleep)
{
    WatchedWaiter waiter;
    TestApp app;
    app.setRunLoopWaiter(&waiter);
    FakeGLView* view = nullptr;
    std::atomic<bool> taskRan{false};
    app.launch = [&] {
        Director* d = Director::getInstance();
        view = FakeGLView::create();
        d->setOpenGLView(view);
        // Ten seconds is far beyond what a pass needs, so a missed wake shows up in the total
        // time.
        d->setAnimationInterval(10.0);
        d->runWithScene(Scene::create());
        // The loop drops the director and its view on the way out while the other thread may still
        // be using the view. This reference is given back only after the join.
        view->retain();
        return true;
    };
    std::thread producer([&] {
        if (!kxtest::WaitUntil([&] { return waiter.sleeps.load() >= 1; }))
            return;
        // Looks up the existing director without creating one, as this is not the cocos thread.
        Director::getInstanceIfExists()->getScheduler()->performFunctionInCocosThread("wake",
                                                                                      [&] { taskRan = true; });
        if (!kxtest::WaitUntil([&] { return taskRan.load() && waiter.sleeps.load() >= 2; }))
            return;
        // Woken directly: an enqueue could still be unwinding as the loop ends the director.
        view->setShouldClose(true);
        // Closing the window does not by itself end a sleep, so the wake has to follow it.
        waiter.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.run(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    producer.join();
    view->release();
    EXPECT_TRUE(taskRan.load());
    EXPECT_LT(took, std::chrono::seconds(5)) << "two 10 s sleeps were not cut short";
}

TEST_F(Loop, TheDefaultWaiterIgnoresWakesFromItsOwnThreadAndCollapsesTheRest)
{
    CRunLoopWaiter waiter;
    waiter.AttachToThisThread();
    // Made on the attached thread, which cannot be asleep while it calls, so it must not shorten
    // the next sleep. The full 30 ms prove it.
    waiter.Wake();
    auto start = std::chrono::steady_clock::now();
    waiter.Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    std::thread other([&] {
        waiter.Wake();
        waiter.Wake();
        waiter.Wake();
    });
    // After the join all three wakes are in, so none can arrive late and cut the last sleep short.
    other.join();
    start = std::chrono::steady_clock::now();
    // The wakes came before this sleep and still end it: a wake is remembered, not lost, when
    // nobody is asleep yet.
    waiter.Sleep(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Three wakes end one sleep, not three.
    start = std::chrono::steady_clock::now();
    waiter.Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// --- Delayed calls -----------------------------------------------------------------------

TEST_F(Loop, WaitForRunsOnceWhenDueEvenWhilePaused)
{
    kxtest::FakeClock clock(1000);
    OverrideMainQueueTimeProvider(&clock);
    Start();
    director->pause();
    int ran = 0;
    std::thread::id ranOn;
    waitFor(1.0f, [&] {
        ++ran;
        ranOn = std::this_thread::get_id();
    });
    // Queued at 1000 with a delay of one second, the call is due at 2000: not yet at 1999, run at
    // 2000, and not again at 2001 or 5000.
    const std::pair<uint32_t, int> timeline[] = {{1000, 0}, {1999, 0}, {2000, 1}, {2001, 1}, {5000, 1}};
    for (auto [now, expected] : timeline) {
        clock.Set(now);
        director->mainLoop();
        EXPECT_EQ(ran, expected) << "at " << now;
    }
    // The call runs on the thread that drives mainLoop, here the test's own.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(PendingMainQueueCallCount(), 0u);
}

TEST_F(Loop, WaitForOrderAndOddDelays)
{
    // The start lies 256 ms before the wrap. The half-second call is due 500 ms later, at 244,
    // which a plain comparison would take for long past; the two at a tenth of a second fall due
    // before the wrap.
    kxtest::FakeClock clock(0xFFFFFF00u); // due times wrap past zero
    OverrideMainQueueTimeProvider(&clock);
    std::vector<std::string> ran;
    waitFor(0.5f, [&] { ran.push_back("half second"); });
    waitFor(0.1f, [&] { ran.push_back("tenth A"); });
    waitFor(0.1f, [&] { ran.push_back("tenth B"); });
    waitFor(-2.0f, [&] { ran.push_back("negative"); });
    waitFor(std::nanf(""), [&] { ran.push_back("nan"); });
    waitFor(1e30f, [&] { ran.push_back("far"); });
    // An empty function is refused when it is queued, so it never counts as pending.
    waitFor(1.0f, std::function<void()>());
    EXPECT_EQ(CountLines("waitFor: refused an empty block"), 1u);
    RunDueMainQueueCalls();
    // A negative delay and a not-a-number delay both count as due at once, and run in the order
    // they were queued.
    EXPECT_EQ(ran, (std::vector<std::string>{"negative", "nan"}));
    // Makes three calls due together, so their order can be seen: by due time first, which puts
    // the half second last although it was queued first, and by queueing order for the two equal
    // tenths.
    clock.Advance(1000);
    RunDueMainQueueCalls();
    EXPECT_EQ(ran, (std::vector<std::string>{"negative", "nan", "tenth A", "tenth B", "half second"}));
    // The call with the huge delay is still waiting, so its delay has not overflowed into a time
    // already past.
    EXPECT_EQ(PendingMainQueueCallCount(), 1u);
}

} // namespace
