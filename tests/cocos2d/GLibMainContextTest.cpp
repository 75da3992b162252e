// The GLib main context on the cocos thread: the bounded pump, and the run loop's
// sleep that GLib's events and other threads' wakes end early.
#include "cocos2d/platform/linux/GLibMainContext.h"

#include "support/TestSupport.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace cocos2d;
using Clock = std::chrono::steady_clock;

// Drains whatever an earlier test left on the default context.
void Drain()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(GLibPump, RunsWhatIsReadyAndStopsAtTheBound)
{
    Drain();
    int once = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
        },
        &once);
    EXPECT_EQ(PumpGLibEvents(), 1);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(PumpGLibEvents(), 0) << "nothing ready";

    int busy = 0;
    const guint source = g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &busy);
    EXPECT_EQ(PumpGLibEvents(), kMaxGLibIterations) << "a source that is always ready cannot hold the frame";
    EXPECT_EQ(busy, kMaxGLibIterations);
    g_source_remove(source);
}

TEST(GLibRunLoopWaiter, GLibEventsEndTheSleepWithoutBeingDispatched)
{
    Drain();
    CGLibRunLoopWaiter waiter;
    waiter.AttachToThisThread();

    int fired = 0;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
        },
        &fired);
    auto start = Clock::now();
    waiter.Sleep(10000);
    EXPECT_LT(MsSince(start), 5000) << "the time-out's due time ends the sleep";
    EXPECT_EQ(fired, 0) << "the sleep only waits; pollEvents dispatches";
    EXPECT_EQ(PumpGLibEvents(), 1);
    EXPECT_EQ(fired, 1);

    // A descriptor another thread makes readable, as the web engine's IPC does.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int read = 0;
    struct Reader {
        int fd;
        int* count;
    } reader{pipeFds[0], &read};
    const guint watch = g_unix_fd_add(
        pipeFds[0], G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            char byte;
            if (::read(fd, &byte, 1) == 1)
                ++*static_cast<Reader*>(data)->count;
            return G_SOURCE_CONTINUE;
        },
        &reader);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(pipeFds[1], "x", 1), 1);
    });
    start = Clock::now();
    waiter.Sleep(10000);
    EXPECT_LT(MsSince(start), 5000);
    writer.join();
    EXPECT_EQ(read, 0);
    EXPECT_EQ(PumpGLibEvents(), 1);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(waiter.glibWakes(), 2u);
    g_source_remove(watch);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(GLibRunLoopWaiter, WakesFromOtherThreadsOnly)
{
    Drain();
    CGLibRunLoopWaiter waiter;
    waiter.AttachToThisThread();

    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiter.Wake();
    });
    auto start = Clock::now();
    waiter.Sleep(10000);
    EXPECT_LT(MsSince(start), 5000);
    other.join();

    // A wake that came between sleeps ends the next one at once, and only that one.
    std::thread([&] { waiter.Wake(); }).join();
    start = Clock::now();
    waiter.Sleep(10000);
    EXPECT_LT(MsSince(start), 5000);
    start = Clock::now();
    waiter.Sleep(30);
    EXPECT_GE(MsSince(start), 25) << "the wake was used up";

    // The sleeping thread's own wake (a task it queued for itself) is no reason to wake.
    waiter.Wake();
    start = Clock::now();
    waiter.Sleep(30);
    EXPECT_GE(MsSince(start), 25);
    EXPECT_EQ(waiter.glibWakes(), 0u);
}

} // namespace
