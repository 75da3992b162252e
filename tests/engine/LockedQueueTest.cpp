// The engine's command queue: order, waits bounded by its clock, wake-ups that are never
// lost, delayed items and the single-waiter rule.
#include "LogCapture.h"
#include "engine/LockedQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A clock that moves on by every wait it is told of, so a timed-out wait ends in clock
// time at once; it keeps what it was told.
class WaitAdvancingClock : public OSATimeProvider {
public:
    uint32_t GetTime() override { return m_now.load(); }
    void AboutToWait(uint32_t waitMs) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_waits.push_back(waitMs);
        }
        m_now.fetch_add(waitMs);
    }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }
    std::vector<uint32_t> Waits()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_waits;
    }

private:
    std::atomic<uint32_t> m_now{5000};
    std::mutex m_mutex;
    std::vector<uint32_t> m_waits;
};

TEST(LockedQueue, GivesEverythingQueuedInOrder)
{
    CLockedQueue<int> queue;
    for (int i = 1; i <= 5; ++i)
        queue.AddItem(i);
    EXPECT_EQ(queue.GetCount(), 5u);
    EXPECT_EQ(queue.GetAll(0), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(queue.GetAll(0).empty());
}

TEST(LockedQueue, AnEmptyWaitEndsAtItsDeadline)
{
    WaitAdvancingClock clock;
    CLockedQueue<int> queue(&clock);
    EXPECT_TRUE(queue.GetAll(100).empty());
    EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{100}));
}

TEST(LockedQueue, DelayedItemsJoinWhenDueAndShortenTheWait)
{
    WaitAdvancingClock clock;
    CLockedQueue<int> queue(&clock);
    const uint32_t now = clock.GetTime();
    queue.AddDelayedItem(7, now + 30);
    queue.AddDelayedItem(8, now + 60);
    queue.AddItem(1);
    EXPECT_EQ(queue.GetAll(0), (std::vector<int>{1}));
    EXPECT_EQ(queue.GetCount(), 0u) << "delayed items are not ready";

    // The wait stops at the first due time rather than the whole time-out.
    EXPECT_EQ(queue.GetAll(100), (std::vector<int>{7}));
    EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{30}));
    clock.Advance(30);
    EXPECT_EQ(queue.GetAll(0), (std::vector<int>{8}));
}

TEST(LockedQueue, AnItemWakesTheWaiterAtOnce)
{
    // A wake-up lost between the emptiness test and the wait would hold an item for the
    // whole 10 s time-out; every one of these hand-offs must come far sooner.
    CLockedQueue<int> queue;
    constexpr int kRounds = 500;
    std::atomic<int> slow{0};
    std::thread taker([&] {
        int got = 0;
        while (got < kRounds) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<int> items = queue.GetAll(10000);
            if (std::chrono::steady_clock::now() - start > 2s)
                ++slow;
            got += static_cast<int>(items.size());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // Once the last item is taken the taker is on its way into, or inside, its wait.
        while (queue.GetCount() != 0)
            std::this_thread::yield();
        if (i % 2 == 0)
            std::this_thread::yield();
        queue.AddItem(i);
    }
    taker.join();
    EXPECT_EQ(slow.load(), 0);
}

TEST(LockedQueue, ASecondWaiterIsRefused)
{
    // The first waiter's clock reports its wait, so the second call is known to overlap it.
    class SignallingClock : public OSATimeProvider {
    public:
        uint32_t GetTime() override { return 1000; }
        void AboutToWait(uint32_t) override { waiting = true; }
        std::atomic<bool> waiting{false};
    } clock;
    LogCapture log;
    CLockedQueue<int> queue(&clock);
    std::vector<int> firstGot;
    std::thread first([&] { firstGot = queue.GetAll(60000); });
    ASSERT_TRUE(kxtest::WaitUntil([&] { return clock.waiting.load(); }));

    EXPECT_TRUE(queue.GetAll(50).empty());
    EXPECT_TRUE(log.Contains("Trying to do a delayed GetAll() and something's already waiting! Cannot have another "
                             "waiting thread."));
    queue.AddItem(3);
    first.join();
    EXPECT_EQ(firstGot, (std::vector<int>{3}));
}

TEST(LockedQueue, DestructionDestroysWhatIsLeft)
{
    auto tracked = std::make_shared<int>(1);
    {
        CLockedQueue<std::shared_ptr<int>> queue;
        queue.AddItem(tracked);
        queue.AddDelayedItem(tracked, 123456);
        EXPECT_EQ(tracked.use_count(), 3);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

} // namespace
