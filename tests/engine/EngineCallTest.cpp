#include "TestEngine.h"
#include "osa/OSAEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kxtest::TestEngine;

TEST(EngineCall, RunsOnTheCallersThreadWhileNoEngineThreadRuns)
{
    TestEngine engine;
    std::thread::id ranOn;
    EXPECT_TRUE(engine.CallOnEngineThread([&] { ranOn = std::this_thread::get_id(); }, 100));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(engine.CallOnEngineThread(nullptr, 100));
}

TEST(EngineCall, RunsOnTheEngineThreadAndWaitsForIt)
{
    TestEngine engine;
    ASSERT_TRUE(engine.StartThread());
    bool onEngine = false;
    int value = 0;
    EXPECT_TRUE(engine.CallOnEngineThread(
        [&] {
            onEngine = engine.IsOwnEngineThread();
            value = 42;
            // A call from the engine thread itself runs at once rather than waiting for itself.
            engine.CallOnEngineThread([&] { ++value; }, 100);
        },
        2000));
    EXPECT_TRUE(onEngine);
    EXPECT_EQ(value, 43);
    EXPECT_FALSE(engine.IsOwnEngineThread());
    engine.StopThread();
    // Once the thread has ended the call runs here again.
    EXPECT_FALSE(engine.IsEngineThreadRunning());
    EXPECT_TRUE(engine.CallOnEngineThread([&] { value = 7; }, 100));
    EXPECT_EQ(value, 7);
}

TEST(EngineCall, GivesUpOnABusyEngineThreadAndNeverRunsTheCallLater)
{
    TestEngine engine;
    ASSERT_TRUE(engine.StartThread());
    engine.Hold();
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.held.load(); }, std::chrono::seconds(5)));
    std::atomic<bool> ran{false};
    EXPECT_FALSE(engine.CallOnEngineThread([&] { ran = true; }, 50));
    engine.Release();
    // The given-up call is still queued behind the held command; a later call runs after it.
    EXPECT_TRUE(engine.CallOnEngineThread([] {}, 5000));
    EXPECT_FALSE(ran.load());
    engine.StopThread();
}

TEST(EngineCall, ManyCallersAtOnce)
{
    TestEngine engine;
    ASSERT_TRUE(engine.StartThread());
    int counter = 0; // only the engine thread touches it
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                EXPECT_TRUE(engine.CallOnEngineThread([&] { ++counter; }, 5000));
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_TRUE(engine.CallOnEngineThread([] {}, 5000));
    engine.StopThread();
    EXPECT_EQ(counter, 200);
}

} // namespace
