/*
 * Exercises events, locks and worker threads with real concurrent threads. Atomic flags and
 * counters let a test steer its threads, and WaitUntil polls them until a step is reached. Where
 * something must not happen, the test polls for 30 to 100 ms and expects the poll to fail. Thread
 * bodies capture locals of the test by reference, so the threads have to be joined before those
 * locals go away.
 */
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSASocket.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"
#include "osa/WORMCritSect.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

using kxtest::WaitUntil;

// Runs a std::function on a COSAThread.
struct Worker {
    COSAThread thread;
    std::function<void()> body;
    explicit Worker(std::function<void()> f) : body(std::move(f)) {}
    // Hands this to the new thread, so a Worker must stay at its address while it runs; the freeze
    // test therefore keeps its workers behind unique_ptr.
    bool Start() { return thread.CreateThread(&Worker::Run, this, "TestWorker"); }
    static void Run(void* self) { static_cast<Worker*>(self)->body(); }
    // Waits for the body to return before the members are destroyed. Nothing here makes the body
    // stop, so it has to end by itself.
    ~Worker() { COSAThread::StopThread(thread); }
};

TEST(Event, CountsSignalsAndTimesOut)
{
    COSAEvent event;
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.WaitEvent(0));
    EXPECT_TRUE(event.SetEvent());
    // Signals add up: two of them satisfy two waits and the third wait fails, where a plain flag
    // would have merged them.
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.WaitEvent(0));
    EXPECT_TRUE(event.WaitEvent(0));
    EXPECT_FALSE(event.WaitEvent(0));

    const uint32_t start = OSA_ReadAccurateMillisecondTimer();
    EXPECT_FALSE(event.WaitEvent(100));
    const uint32_t waited = OSA_ReadAccurateMillisecondTimer() - start;
    // Allows 5 ms below the requested 100; the wide upper bound leaves room for a busy machine.
    EXPECT_GE(waited, 95u);
    EXPECT_LT(waited, 5000u);
}

TEST(Event, ForeverWaitEndsOnlyWithASignal)
{
    COSAEvent event;
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i)
            if (event.WaitEvent(OSA_WAIT_FOREVER))
                ++woken;
    });
    EXPECT_TRUE(event.SetEvent());
    // Waiting for exactly one wake-up before signalling again shows that the waiter went back to
    // sleep after the first signal.
    EXPECT_TRUE(WaitUntil([&] { return woken == 1; }));
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.SetEvent());
    waiter.join();
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(event.WaitEvent(0)) << "each signal releases one wait";
}

TEST(WORMLock, WriterWaitsForEveryReader)
{
    WORMCritSect lock("TestWORM");
    // Steps of the test: each reader adds one on entry, giving 2; the test sets 10 to start the
    // releases; reader one makes it 11 after its first release; 20 lets it release the second
    // hold.
    std::atomic<int> stage{0};
    std::atomic<bool> written{false};
    // Reader one takes the read side twice and must release twice.
    std::thread reader1([&] {
        lock.LockForRead();
        lock.LockForRead();
        stage++;
        WaitUntil([&] { return stage >= 10; });
        lock.UnlockForRead();
        stage++;
        WaitUntil([&] { return stage >= 20; });
        lock.UnlockForRead();
    });
    std::thread reader2([&] {
        WORMCritSectScopeRead read(lock);
        stage++;
        WaitUntil([&] { return stage >= 10; });
    });
    ASSERT_TRUE(WaitUntil([&] { return stage == 2; }));
    EXPECT_FALSE(lock.CouldLockForWrite(std::this_thread::get_id()));
    std::thread writer([&] {
        WORMCritSectScopeWrite write(lock);
        written = true;
    });
    stage = 10; // reader two leaves, reader one drops one of its two holds
    ASSERT_TRUE(WaitUntil([&] { return stage == 11; }));
    // With reader two gone, the second hold of reader one is all that can still keep the writer
    // out.
    reader2.join();
    EXPECT_FALSE(WaitUntil([&] { return written.load(); }, std::chrono::milliseconds(50)))
        << "a writer got in while a reader still held once";
    stage = 20;
    EXPECT_TRUE(WaitUntil([&] { return written.load(); }));
    reader1.join();
    writer.join();
    EXPECT_TRUE(lock.CouldLockForWrite(std::this_thread::get_id()));
}

TEST(WORMLock, ReaderUpgradesAtOnceAndReadersWaitForWriter)
{
    WORMCritSect lock("TestWORM");
    std::atomic<bool> otherReading{false}, release{false};
    std::thread other([&] {
        WORMCritSectScopeRead read(lock);
        otherReading = true;
        WaitUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(WaitUntil([&] { return otherReading.load(); }));

    lock.LockForRead();
    lock.LockForWrite(); // granted although the other thread still reads
    EXPECT_TRUE(lock.IsValidUnlockForWrite(std::this_thread::get_id()));
    // While the write side is held, the query says no even for the thread that holds it.
    EXPECT_FALSE(lock.CouldLockForRead(std::this_thread::get_id()));

    std::atomic<bool> lateReaderIn{false};
    std::thread lateReader([&] {
        WORMCritSectScopeRead read(lock);
        lateReaderIn = true;
    });
    // The upgrade passes the reader that was already in, but a reader arriving later must wait
    // until the write side is released.
    EXPECT_FALSE(WaitUntil([&] { return lateReaderIn.load(); }, std::chrono::milliseconds(50)));
    lock.UnlockForWrite();
    EXPECT_TRUE(WaitUntil([&] { return lateReaderIn.load(); }));
    EXPECT_TRUE(lock.IsValidUnlockForRead(std::this_thread::get_id())) << "the upgrade keeps the read hold";
    lock.UnlockForRead();
    // Only now may the first reader leave, so the whole upgrade took place while it was reading.
    release = true;
    other.join();
    lateReader.join();
}

TEST(CritSectTest, ScopeDropsAndRetakes)
{
    CritSect lock("TestLock");
    EXPECT_STREQ(lock.Name(), "TestLock");
    std::atomic<bool> otherIn{false};
    // Taken before the other thread is created, so that thread cannot reach the lock first.
    CritSectScope scope(lock);
    std::thread other([&] {
        CritSectScope inner(lock);
        otherIn = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return otherIn.load(); }, std::chrono::milliseconds(30)));
    scope._Unlock();
    scope._Unlock(); // releasing twice is harmless
    EXPECT_TRUE(WaitUntil([&] { return otherIn.load(); }));
    other.join();
    scope._Lock();
    scope._Lock(); // taking twice through one guard does not deadlock
}

TEST(Thread, FreezeParksEveryWorkerUntilUnfrozen)
{
    constexpr int kWorkers = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> passes[kWorkers] = {};
    // Declared after stop and passes, so the workers are destroyed, and their threads joined,
    // while both still exist.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        // The index is captured by value because the loop changes it; the rest is shared by
        // reference.
        workers.push_back(std::make_unique<Worker>([&, i] {
            while (!stop) {
                // Freezing is cooperative: a worker parks when it reaches this call, not at an
                // arbitrary point.
                COSAThread::BlockIfFrozen();
                passes[i]++;
                std::this_thread::yield();
            }
        }));
        ASSERT_TRUE(workers.back()->Start());
    }
    auto allAdvance = [&] {
        int before[kWorkers];
        for (int i = 0; i < kWorkers; ++i)
            before[i] = passes[i];
        return WaitUntil([&] {
            // Each counter must rise by at least two, because a single step could be the tail of a
            // pass begun earlier. From 500, 501 is not enough and 502 is.
            for (int i = 0; i < kWorkers; ++i)
                if (passes[i] <= before[i] + 1)
                    return false;
            return true;
        });
    };
    // Shows that the workers run before the freeze; otherwise counters standing still later would
    // prove nothing.
    ASSERT_TRUE(allAdvance());

    COSAThread::FreezeThreads();
    COSAThread::FreezeThreads(); // a second freeze changes nothing
    int frozenAt[kWorkers];
    for (int i = 0; i < kWorkers; ++i)
        frozenAt[i] = passes[i];
    EXPECT_FALSE(WaitUntil(
        [&] {
            for (int i = 0; i < kWorkers; ++i)
                if (passes[i] > frozenAt[i] + 1) // one pass may finish after the freeze took hold
                    return true;
            return false;
        },
        std::chrono::milliseconds(100)))
        << "a worker ran on while frozen";

    COSAThread::UnfreezeThreads(); // one unfreeze undoes both freezes
    EXPECT_TRUE(allAdvance());
    COSAThread::UnfreezeThreads(); // while not frozen: nothing
    // Set after unfreezing, since a parked worker cannot get back to the loop condition that reads
    // it.
    stop = true;
}

TEST(Thread, WorkerBlocksExactlyTheSevenSignals)
{
    sigset_t seen;
    sigemptyset(&seen);
    // With a null new set, pthread_sigmask changes nothing and only reports the thread's current
    // mask.
    Worker worker([&] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); });
    ASSERT_TRUE(worker.Start());
    // The join makes seen complete before this thread reads it.
    COSAThread::StopThread(worker.thread);
    const int blocked[] = {SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGURG, SIGCONT, SIGCHLD};
    int count = 0;
    for (int s = 1; s < NSIG; ++s) {
        if (!sigismember(&seen, s))
            continue;
        ++count;
        EXPECT_NE(std::find(std::begin(blocked), std::end(blocked), s), std::end(blocked)) << "signal " << s;
    }
    // Every blocked signal was found in the list above, so a count of seven means that none of the
    // list is missing.
    EXPECT_EQ(count, 7);
}

TEST(Thread, SendToClosedPeerFailsInsteadOfKillingTheProcess)
{
    uint16_t port = 0;
    const int listener = kxtest::ListenTcp(kxtest::kServerAddress, &port);
    ASSERT_GE(listener, 0);
    const int client = osa_socket_create(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = kxtest::LoopbackAddress(kxtest::kServerAddress, port);
    ASSERT_EQ(osa_socket_connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    const int server = osa_socket_accept(listener, nullptr, nullptr);
    // Closing the accepted end makes the client's later sends fail with a reset or a broken pipe.
    osa_close_socket(server);
    osa_close_socket(listener);

    std::atomic<int> error{0};
    // The sends run on a worker because its thread blocks SIGPIPE, whose default action would end
    // the process.
    Worker worker([&] {
        char chunk[4096] = {};
        for (int i = 0; i < 1000; ++i) // bounded: the reset arrives after the first few sends
            if (osa_socket_send(client, chunk, sizeof chunk, 0) < 0) {
                // errno belongs to each thread, so it is copied out before the worker ends.
                error = errno;
                return;
            }
    });
    ASSERT_TRUE(worker.Start());
    COSAThread::StopThread(worker.thread);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
    osa_close_socket(client);
}

TEST(Thread, LifecycleAndPriority)
{
    COSAThread never;
    COSAThread::StopThread(never); // nothing to wait for
    EXPECT_FALSE(never.Started());
    EXPECT_FALSE(never.WaitTerminate(0));
    EXPECT_TRUE(never.TerminateThread());

    // Nice values run from -20 to 19, so -100 safely marks that nothing was read yet.
    std::atomic<int> niceInThread{-100};
    std::atomic<bool> go{false};
    // On Linux the nice value belongs to the thread, hence the thread id in place of the process
    // id.
    const int niceHere = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    Worker worker([&] {
        // Holds the worker back until its priority has been changed, so it cannot read the old
        // value.
        WaitUntil([&] { return go.load(); });
        niceInThread = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    });
    EXPECT_EQ(worker.thread.SetPriority(COSAThread::PRIORITY_NORMAL), COSAThread::PRIORITY_NORMAL);
    ASSERT_TRUE(worker.Start());
    // SetPriority returns the priority held before the call, so setting LOW still answers NORMAL.
    EXPECT_EQ(worker.thread.SetPriority(COSAThread::PRIORITY_LOW), COSAThread::PRIORITY_NORMAL);
    go = true;
    ASSERT_TRUE(WaitUntil([&] { return niceInThread != -100; }));
    EXPECT_TRUE(worker.thread.Started()) << "running until joined";
    EXPECT_EQ(niceInThread, 5) << "the wrapped thread gets the nice value";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), niceHere)
        << "the calling thread keeps its own";
    COSAThread::StopThread(worker.thread);
    EXPECT_FALSE(worker.thread.Started());

    // A thread object may start again after it was joined.
    std::atomic<bool> ranAgain{false};
    // Replaced only after the join, because a running thread would still be using the old body.
    worker.body = [&] { ranAgain = true; };
    ASSERT_TRUE(worker.Start());
    COSAThread::StopThread(worker.thread);
    EXPECT_TRUE(ranAgain);
}

} // namespace
