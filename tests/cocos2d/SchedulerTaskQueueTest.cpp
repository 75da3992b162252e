// The cocos-thread task queue: order, batches, timing lines, events, refusals, races.
#include "CocosTestSupport.h"

#include "cocos2d/base/RunLoopWaker.h"
#include "cocos2d/base/Scheduler.h"
#include "osa/OSAEvent.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace cocos2d {

// Drives the scheduler's task queue from the test thread, which counts as the cocos thread, and
// uses helper threads as outside producers or lock holders. The fixture gives each test a fresh
// scheduler whose task times come from a fake clock, so the lag and run times in the log lines are
// exact. Results are read back through run-order vectors, the task count, event signals and
// captured log lines. The access struct reaches the private lock and list for the tests that must
// hold the lock or empty the list under it.
struct SchedulerTestAccess {
    static CritSect& Lock(Scheduler& s) { return s._tasksLock; }
    // Empties the list behind the queue's back, as removeAll would; the caller holds the lock.
    static void EmptyLocked(Scheduler& s)
    {
        // The list and its atomic count are separate members, so both must be reset within one
        // locked section or they disagree.
        s._tasks.clear();
        s._taskCount.store(0);
    }
};

} // namespace cocos2d

namespace {

using cocos2d::Scheduler;
using cocos2d::SchedulerTestAccess;

class TaskQueue : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        scheduler = std::make_unique<Scheduler>();
        // The scheduler gets only the clock's address, so the clock must outlive it.
        scheduler->overrideTaskTimeProvider(&clock);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, which would end the clock before the scheduler
        // that points to it. Resetting here ends the scheduler first, and before the base fixture
        // is torn down.
        scheduler.reset();
        CocosTest::TearDown();
    }

    std::unique_ptr<Scheduler> scheduler;
    kxtest::FakeClock clock{5000};
};

// Counts the signals an event holds.
int Drain(COSAEvent& event)
{
    int n = 0;
    // A zero timeout returns at once, and each successful wait uses up one signal. The event is
    // left empty, so a later call counts only newer signals.
    while (event.WaitEvent(0))
        ++n;
    return n;
}

// The holder thread keeps the lock until done is set, while this thread makes both kinds of
// empty-queue call.
TEST_F(TaskQueue, EmptyQueueRunsNothingAndTakesNoLock)
{
    // Another thread holds the queue lock; an empty-queue call must not wait for it.
    std::atomic<bool> held{false}, done{false}, timedOut{false};
    std::thread holder([&] {
        CritSectScope hold(SchedulerTestAccess::Lock(*scheduler));
        held = true;
        // A call that did block would be let go after 5 seconds with timedOut set, so the test
        // fails instead of hanging.
        timedOut = !kxtest::WaitUntil([&] { return done.load(); }, std::chrono::seconds(5));
    });
    // The calls prove something only once the lock is really held.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return held.load(); }));
    EXPECT_FALSE(scheduler->doCocosThreadTask());
    scheduler->doCocosThreadTasks();
    done = true;
    // The join guarantees that timedOut has its final value before it is checked.
    holder.join();
    EXPECT_FALSE(timedOut) << "an empty-queue call waited for the queue lock";
}

TEST_F(TaskQueue, TasksRunInArrivalOrderOneAtATime)
{
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i)
        scheduler->performFunctionInCocosThread("ordered", [&ran, i] { ran.push_back(i); });
    EXPECT_EQ(scheduler->getCocosThreadTaskCount(), 3u);
    // The result tells whether tasks are still waiting, not whether one ran. With three tasks the
    // calls give true, true and false, and a fourth call on the empty queue gives false as well.
    EXPECT_TRUE(scheduler->doCocosThreadTask());
    EXPECT_TRUE(scheduler->doCocosThreadTask());
    EXPECT_FALSE(scheduler->doCocosThreadTask());
    EXPECT_FALSE(scheduler->doCocosThreadTask());
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A task that queues another must not lengthen the batch it runs in, or a task that requeues
// itself would keep the batch going forever.
TEST_F(TaskQueue, ABatchRunsOnlyWhatWasQueuedWhenItStarted)
{
    std::vector<std::string> ran;
    scheduler->performFunctionInCocosThread("first", [&] {
        ran.push_back("first");
        scheduler->performFunctionInCocosThread("queued by first", [&] { ran.push_back("queued by first"); });
    });
    scheduler->performFunctionInCocosThread("second", [&] { ran.push_back("second"); });
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    // The nested task is still waiting here; the next batch picks it up.
    EXPECT_EQ(scheduler->getCocosThreadTaskCount(), 1u);
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "queued by first"}));
}

// Lag is the fake time between queueing and start, and run time is what the task itself adds to
// the clock. A run of 40 ms is still normal, while 41 ms is slow.
TEST_F(TaskQueue, OperationLinesAndTheSlowThreshold)
{
    struct Case {
        uint32_t lagMs;
        uint32_t runMs;
        bool slow;
        const char* operationLine;
    };
    const Case cases[] = {
        {3, 40, false, "Operation :  40ms : Lag:   3ms :    0 queued : work"},
        {0, 41, true, "Operation :  41ms : Lag:   0ms :    0 queued : work"},
        {12, 0, false, "Operation :   0ms : Lag:  12ms :    0 queued : work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operationLine);
        scheduler->performFunctionInCocosThread("work", [&] { clock.Advance(c.runMs); });
        clock.Advance(c.lagMs);
        // Captured lines pile up over the cases, so slow lines are counted as a difference.
        const size_t slowBefore = CountLines("Slow Operation");
        EXPECT_FALSE(scheduler->doCocosThreadTask());
        // The slow report repeats the same text behind the word Slow. Matching whole lines keeps
        // it from being counted as the plain line.
        EXPECT_EQ(CountExactLines(c.operationLine), 1u);
        EXPECT_EQ(CountLines("Slow Operation") - slowBefore, c.slow ? 1u : 0u);
        if (c.slow) {
            EXPECT_EQ(CountExactLines(std::string("Slow ") + c.operationLine), 1u);
        }
    }
    // The batch runner reports its operations too, but never as slow.
    scheduler->performFunctionInCocosThread("batched", [&] { clock.Advance(100); });
    // Both tasks are queued at the same fake time. The first moves the clock by 100 ms, so the
    // second starts with a lag of 100 ms. Both lines say 0 queued, although the second is still to
    // run when the first is, because tasks taken into a batch no longer count as queued.
    scheduler->performFunctionInCocosThread("other", [] {});
    const size_t slowBefore = CountLines("Slow Operation");
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(CountLines("Operation : 100ms : Lag:   0ms :    0 queued : batched"), 1u);
    EXPECT_EQ(CountLines("Operation :   0ms : Lag: 100ms :    0 queued : other"), 1u);
    EXPECT_EQ(CountLines("Slow Operation"), slowBefore);
}

TEST_F(TaskQueue, EveryEnqueueSetsTheEventOnceAndNoEventStillQueues)
{
    int ran = 0;
    // Queued before any event is set: it leaves no signal but still enters the queue.
    scheduler->performFunctionInCocosThread("no event", [&] { ++ran; });
    COSAEvent event;
    scheduler->setNewTaskCallback(&event);
    scheduler->performFunctionInCocosThread("a", [&] { ++ran; });
    scheduler->performFunctionInCocosThread([&] { ++ran; });
    scheduler->scheduleFunctionInCocosThread("c", [&] { ++ran; });
    // Three ways of queueing, named, unnamed and scheduled, leave one signal each.
    EXPECT_EQ(Drain(event), 3);
    scheduler->removeAllFunctionsToBePerformedInCocosThread();
    // Clearing the queue signals once in all, not once for each of the four dropped tasks.
    EXPECT_EQ(Drain(event), 1);
    // The event is a local that dies before the scheduler does, so it has to be detached first.
    scheduler->setNewTaskCallback(nullptr);
    scheduler->performFunctionInCocosThread("after", [&] { ++ran; });
    EXPECT_EQ(Drain(event), 0);
    scheduler->doCocosThreadTasks();
    // Only the task queued after the clearing has run; the four before it were dropped.
    EXPECT_EQ(ran, 1);
}

TEST_F(TaskQueue, UnnamedAndEmptyTasks)
{
    scheduler->performFunctionInCocosThread([] {});
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(CountLines(": unnamed"), 1u);

    COSAEvent event;
    scheduler->setNewTaskCallback(&event);
    // An empty function is refused when it is queued: it is not counted, sets no signal, and its
    // name goes to the log.
    scheduler->performFunctionInCocosThread("hollow", std::function<void()>());
    EXPECT_EQ(scheduler->getCocosThreadTaskCount(), 0u);
    EXPECT_EQ(Drain(event), 0);
    EXPECT_EQ(CountLines("performFunctionInCocosThread: refused the empty task 'hollow'"), 1u);
    scheduler->setNewTaskCallback(nullptr);
}

// Exceptions stop at the queue. A standard exception is logged with its text, and any other thrown
// value, here an int, gets a general message.
TEST_F(TaskQueue, AThrowingTaskIsLoggedAndTheRestRun)
{
    std::vector<std::string> ran;
    scheduler->performFunctionInCocosThread("before", [&] { ran.push_back("before"); });
    scheduler->performFunctionInCocosThread("thrower", [] { throw std::runtime_error("boom"); });
    scheduler->performFunctionInCocosThread("odd thrower", [] { throw 7; });
    scheduler->performFunctionInCocosThread("after", [&] { ran.push_back("after"); });
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(CountLines("Cocos thread task 'thrower' threw: boom"), 1u);
    EXPECT_EQ(CountLines("Cocos thread task 'odd thrower' threw a non-standard exception"), 1u);
    // Every line that reports a throw must be logged at error level.
    for (const auto& text : capture.Texts())
        if (text.find("threw") != std::string::npos) {
            EXPECT_NE(text.find(" ERROR : "), std::string::npos) << text;
        }

    scheduler->performFunctionInCocosThread("single thrower", [] { throw std::logic_error("once"); });
    scheduler->performFunctionInCocosThread("next", [&] { ran.push_back("next"); });
    // The throw does not change the result: it is true because the next task is still waiting.
    EXPECT_TRUE(scheduler->doCocosThreadTask());
    EXPECT_FALSE(scheduler->doCocosThreadTask());
    EXPECT_EQ(ran.back(), "next");
}

TEST_F(TaskQueue, DroppedTasksAreDestroyedUnrun)
{
    // Each queued closure holds a copy of the token, so the use count shows whether closures are
    // still alive. Two tasks and the local make 3, and a count of 1 means the queue has let go of
    // them all.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    scheduler->performFunctionInCocosThread("kept", [token, &ran] { ran = true; });
    scheduler->performFunctionInCocosThread("kept too", [token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 3);
    scheduler->removeAllFunctionsToBePerformedInCocosThread();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(scheduler->getCocosThreadTaskCount(), 0u);

    scheduler->performFunctionInCocosThread("left at destruction", [token, &ran] { ran = true; });
    // Destroying the scheduler must also destroy waiting tasks without running them. The reset in
    // TearDown then finds a null pointer and does nothing.
    scheduler.reset();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(ran);
}

TEST_F(TaskQueue, ARunOneSeesAListEmptiedAfterItsFirstLook)
{
    // The queue is emptied by another thread while the cocos thread waits for the lock
    // after seeing one task: the run must find nothing and report so.
    bool ran = false;
    scheduler->performFunctionInCocosThread("vanishing", [&] { ran = true; });
    std::atomic<bool> held{false};
    std::thread other([&] {
        CritSectScope hold(SchedulerTestAccess::Lock(*scheduler));
        held = true;
        // Gives the cocos thread time to pass its first look; the outcome is the same either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Done while the lock is still held, so the cocos thread can never see the task once it
        // gets the lock.
        SchedulerTestAccess::EmptyLocked(*scheduler);
    });
    // Without this wait the cocos thread could take the lock first and run the task.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return held.load(); }));
    // Either the call waits for the lock and then finds an empty list, or it comes late and sees a
    // count of zero. Both give false.
    EXPECT_FALSE(scheduler->doCocosThreadTask());
    other.join();
    EXPECT_FALSE(ran);
}

// On the cocos thread the function runs inside the call and is logged with no lag. From another
// thread it goes to the queue under the method's own name and waits for the next batch.
TEST_F(TaskQueue, ASAPRunsAtOnceOnTheCocosThreadAndQueuesElsewhere)
{
    int ran = 0;
    scheduler->ASAPOnCocosThread([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(CountLines("Operation :   0ms : Lag:   0ms : 0 queued"), 1u);
    std::thread other([&] { scheduler->ASAPOnCocosThread([&] { ++ran; }); });
    other.join();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(scheduler->getCocosThreadTaskCount(), 1u);
    scheduler->doCocosThreadTasks();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(CountLines("queued : ASAPOnCocosThread"), 1u);
}

class CountingWaker : public cocos2d::IRunLoopWaker {
public:
    void Wake() override { ++wakes; }
    // Atomic because wakes come from enqueues on other threads.
    std::atomic<int> wakes{0};
};

// Work queued from the cocos thread needs no wake, so the count stays at 0 until another thread
// queues something.
TEST_F(TaskQueue, OnlyOffThreadEnqueuesWakeTheRunLoop)
{
    CountingWaker waker;
    scheduler->setRunLoopWaker(&waker);
    // The scene queues its frame work from the cocos thread every pass.
    scheduler->performFunctionInCocosThread("draw", [] {});
    EXPECT_EQ(waker.wakes.load(), 0);
    std::thread other([&] { scheduler->performFunctionInCocosThread("newFrameAvailable", [] {}); });
    other.join();
    EXPECT_EQ(waker.wakes.load(), 1);
    // Detaches the waker before it goes out of scope. A later enqueue from another thread still
    // works but leaves the count at 1.
    scheduler->setRunLoopWaker(nullptr);
    std::thread again([&] { scheduler->performFunctionInCocosThread("later", [] {}); });
    again.join();
    EXPECT_EQ(waker.wakes.load(), 1);
    scheduler->doCocosThreadTasks();
}

TEST_F(TaskQueue, FourProducersLoseNothingAndKeepTheirOrder)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 100000;
    // No times are checked here, so the fake clock is taken away.
    scheduler->overrideTaskTimeProvider(nullptr);
    COSAEvent wake;
    scheduler->setNewTaskCallback(&wake);
    // These need no lock: producers only queue closures, and the closures run on this thread
    // alone.
    std::vector<int> next(kProducers, 0);
    bool outOfOrder = false;
    int total = 0;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                scheduler->performFunctionInCocosThread("p", [&, p, i] {
                    // Each producer's tasks must arrive numbered 0, 1, 2 and so on. After task 4
                    // the expected number is 5, so a lost, repeated or swapped task shows up as a
                    // mismatch.
                    if (next[p] != i)
                        outOfOrder = true;
                    next[p] = i + 1;
                    ++total;
                });
            }
        });
    }
    // A lost task would keep the total short forever; the deadline turns that into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (total < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
        wake.WaitEvent(100);
        // The parity of the total switches between the single and the batch runner, so both are
        // raced against the producers.
        if (total % 2)
            scheduler->doCocosThreadTask();
        else
            scheduler->doCocosThreadTasks();
    }
    for (auto& t : producers)
        t.join();
    // After the joins nothing more can be queued, so one batch is enough for whatever is left.
    scheduler->doCocosThreadTasks();
    scheduler->setNewTaskCallback(nullptr);
    EXPECT_EQ(total, kProducers * kPerProducer);
    EXPECT_FALSE(outOfOrder);
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
}

} // namespace
