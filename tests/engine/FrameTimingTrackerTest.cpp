/*
 * Drives a tracker through the life of video frames, from first packet to buffer swap, and checks
 * which events it accepts and what it derives from them. Packet arrivals and event times are
 * recorded per frame number; a swap completes the frame, which then closes it and those just
 * behind it to later events. The gaps between first packets give the burstiness, and the times
 * from draw to swap feed the review of the sync setting. Most tests pass explicit times, so
 * results do not depend on the machine; the last one shares a tracker between two threads.
 */
#include "engine/FrameTimingTracker.h"
#include "LogCapture.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// One frame from its first packet to the swap that shows it.
void ShowFrame(FrameTimingTracker& tracker, uint16_t frame, uint32_t at, int drawToSwap)
{
    // A new frame number must come first here: the swap below completes the frame, and recording
    // for it is refused afterwards.
    tracker.RecordFramePacketArrival(frame, at, at + 1);
    tracker.RecordEventTime(frame, GL_DRAW_BEGIN, at + 10);
    // The distance from draw begin to swap is the sample that ReviewSyncTimings looks at, so
    // drawToSwap sets it directly.
    tracker.RecordEventTime(frame, GL_BUFFER_SWAP, at + 10 + static_cast<uint32_t>(drawToSwap));
}

TEST(FrameTimingTracker, PacketsOfAFrameMoveItsLastQueuedTime)
{
    FrameTimingTracker tracker;
    EXPECT_TRUE(tracker.RecordFramePacketArrival(5, 1000, 1002));
    EXPECT_EQ(tracker.getEventTime(5, FIRST_PACKET_ARRIVAL), 1000u);
    EXPECT_EQ(tracker.getEventTime(5, FIRST_PACKET_ENGINE_QUEUED), 1002u);
    EXPECT_EQ(tracker.getEventTime(5, LAST_PACKET_QUEUED), 1002u);

    // False means "not the first packet of this frame", not a failure: the last queued time still
    // moves on.
    EXPECT_FALSE(tracker.RecordFramePacketArrival(5, 1004, 1006));
    EXPECT_EQ(tracker.getEventTime(5, LAST_PACKET_QUEUED), 1006u);
    EXPECT_EQ(tracker.getEventTime(5, FIRST_PACKET_ARRIVAL), 1000u);

    // Once the frame is handed to decoding, stragglers no longer count.
    EXPECT_TRUE(tracker.RecordEventTime(5, FRAME_READY_TO_SUBMIT, 1010));
    EXPECT_FALSE(tracker.RecordFramePacketArrival(5, 1011, 1012));
    EXPECT_EQ(tracker.getEventTime(5, LAST_PACKET_QUEUED), 1006u);
    // Lag counts from the first packet's arrival at 1000, not from its queueing at 1002, hence 10.
    EXPECT_EQ(tracker.GetLag(5, FRAME_READY_TO_SUBMIT), 10u);
}

struct OpenCase {
    const char* name;
    uint16_t lastCompleted;
    uint16_t frame;
    bool open;
};

TEST(FrameTimingTracker, FramesAtOrJustBehindTheLastCompletedAreClosed)
{
    // The closed zone reaches 999 numbers back: 5000 - 4001 = 999 is refused, while 5000 - 4000 =
    // 1000 is taken for a new frame after a wrap.
    const OpenCase cases[] = {
        {"the completed frame", 5000, 5000, false},
        {"999 behind", 5000, 4001, false},
        {"1000 behind counts as wrapped", 5000, 4000, true},
        {"the next frame", 5000, 5001, true},
        {"after the wrap", 65535, 1, true},
        {"behind before the wrap", 65535, 65000, false},
    };
    for (const auto& c : cases) {
        FrameTimingTracker tracker;
        // Each case needs a fresh tracker with one completed frame, because that frame alone
        // decides what is closed.
        ShowFrame(tracker, c.lastCompleted, 1000, 4);
        ASSERT_EQ(tracker.getLastCompletedIndex(), c.lastCompleted) << c.name;
        EXPECT_EQ(tracker.RecordEventTime(c.frame, FRAME_DECODED, 2000), c.open) << c.name;
        // The completed frame is left out, since ShowFrame has already recorded its first packet
        // and another could not count as the first.
        if (c.frame != c.lastCompleted) {
            // A closed frame's first packet is still a first packet, but nothing is kept for it.
            EXPECT_TRUE(tracker.RecordFramePacketArrival(c.frame, 3000, 3001)) << c.name;
            EXPECT_EQ(tracker.entryTimeExists(c.frame, FIRST_PACKET_ARRIVAL), c.open) << c.name;
        }
    }
}

TEST(FrameTimingTracker, BurstinessIsTheSpreadOfFirstPacketGaps)
{
    LogCapture log;
    FrameTimingTracker tracker;
    EXPECT_EQ(tracker.GetBurstiness(), 0);
    // The clock starts 256 ms before its wrap. The first six gaps add up to 125, so the wrap falls
    // inside the 200 ms gap at the end, which must still come out as 200.
    uint32_t at = 0xFFFFFF00u; // the gaps span the clock's wrap
    uint16_t frame = 1;
    tracker.RecordFramePacketArrival(frame++, at, at);
    EXPECT_EQ(tracker.GetBurstiness(), 0) << "one first packet has no gap yet";
    for (int gap : {16, 20, 16, 40, 16}) {
        at += static_cast<uint32_t>(gap);
        tracker.RecordFramePacketArrival(frame, at, at);
        tracker.RecordFramePacketArrival(frame++, at + 3, at + 3); // later packets are no gap
    }
    // Largest gap minus smallest: 40 - 16 = 24. Counting the second packets would bring in gaps of
    // 3 and change this.
    EXPECT_EQ(tracker.GetBurstiness(), 24);
    at += 17;
    tracker.RecordFramePacketArrival(frame++, at, at);
    // The window is now 20, 16, 40, 16, 17: the oldest 16 has left, but another one keeps the
    // minimum.
    EXPECT_EQ(tracker.GetBurstiness(), 24) << "the window holds the last five gaps";
    EXPECT_FALSE(log.Contains("Time gap between frames was too long"));
    at += 200;
    tracker.RecordFramePacketArrival(frame++, at, at);
    // The long gap is logged but still counted, so the window 16, 40, 16, 17, 200 spreads over
    // 184.
    EXPECT_EQ(tracker.GetBurstiness(), 200 - 16);
    EXPECT_TRUE(log.Contains("Time gap between frames was too long: 200"));
}

TEST(FrameTimingTracker, EverySwapCountsTowardsTheDisplayedRate)
{
    kxtest::FakeClock clock(50000);
    FrameTimingTracker tracker;
    tracker.SetTimeProvider(&clock);
    uint16_t frame = 1;
    // After frame 1 every number is swapped twice, 16 ms apart. Were the refused repeats not
    // counted, the rate would come out near 31 instead of 62 to 63.
    for (uint32_t t = 50000; t <= 53000; t += 16) {
        tracker.RecordEventTime(frame, GL_BUFFER_SWAP, t);
        // Every other pass shows the same frame again: refused, but swapped all the same.
        if ((t / 16) % 2)
            ++frame;
    }
    EXPECT_GE(tracker.GetFPS(STATS_WINDOW_MIN), 62.0);
    EXPECT_LE(tracker.GetFPS(STATS_WINDOW_MAX), 63.0);
    EXPECT_EQ(tracker.GetFPS(STATS_STDDEV), 0.0);
}

struct SyncCase {
    const char* name;
    // Milliseconds per display frame, 16 for about 60 Hz; the highest setting follows from it.
    uint32_t frameTime;
    std::vector<int> drawToSwap;
    // The setting passed in; the review returns the new one in want and the caller has to keep it.
    uint32_t fine;
    uint32_t want;
    const char* logged; // nullptr: no line at a written level
};

TEST(FrameTimingTracker, ReviewSyncTimingsSettlesDrawToSwapAtFourMs)
{
    // The limit is the frame time less 4 but at least 1: 16 gives 12, 33 gives 29, 0 gives 1. In
    // these rows the bottom end is the lowest sample and the top end the highest. Stepping down
    // from 0 depends on the cause: a low bottom end goes to the limit less one (11), a high top
    // end to the limit itself (12). A top end of 12 is still accepted, 13 is not.
    const SyncCase cases[] = {
        {"too low wraps round to the top", 16, {2, 2, 2, 2, 2}, 0, 11,
         "ReviewSyncTimings: Bottom end too low (2.0). Changing from 0 to 11 (max 12)"},
        {"too low steps down", 16, {3, 2, 9, 2, 2}, 5, 4, "Bottom end too low (2.0). Changing from 5 to 4 (max 12)"},
        {"too high steps up", 16, {6, 6, 7, 6, 6}, 3, 4,
         "ReviewSyncTimings: Bottom end too high (6.0). Changing from 3 to 4 (max 12)"},
        {"too high stops at the top", 16, {5, 5, 5, 5, 5}, 12, 12, "Changing from 12 to 12 (max 12)"},
        {"settled", 16, {4, 4, 4, 4, 4}, 5, 5, nullptr},
        {"settled with a top end at the limit", 16, {4, 4, 12, 4, 4}, 5, 5, nullptr},
        {"top end too high", 16, {4, 4, 4, 4, 13}, 5, 4, "ReviewSyncTimings: Top end too high (13.0). Reducing to 4. Max 12"},
        {"top end too high from zero", 16, {4, 13, 4, 4, 4}, 0, 12, "Reducing to 12. Max 12"},
        {"30 Hz display", 33, {3, 3, 3, 3, 3}, 0, 28, "Changing from 0 to 28 (max 29)"},
        {"not yet five frames", 16, {2, 2, 2, 2}, 7, 7, nullptr},
        {"250 Hz", 4, {2, 2, 2, 2, 2}, 1, 0, "Frame rate seems to be reporting 250Hz+. I worry."},
        {"1000 Hz leaves one step", 1, {2, 2, 2, 2, 2}, 0, 0, "Frame rate seems to be reporting 250Hz+. I worry."},
        {"no frame time", 0, {6, 6, 6, 6, 6}, 0, 1, "Changing from 0 to 1 (max 1)"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        FrameTimingTracker tracker;
        uint16_t frame = 1;
        uint32_t at = 10000;
        for (int d : c.drawToSwap) {
            ShowFrame(tracker, frame++, at, d);
            at += 16;
        }
        // Drops what recording the frames may have logged, so that the check for an empty log
        // covers the review alone.
        log.Clear();
        EXPECT_EQ(tracker.ReviewSyncTimings(c.frameTime, c.fine), c.want) << c.name;
        if (c.logged)
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        else
            EXPECT_TRUE(log.Messages().empty()) << c.name;
    }
}

TEST(FrameTimingTracker, FrameWithoutDrawBeginAddsNoDrawToSwapSample)
{
    FrameTimingTracker tracker;
    for (uint16_t frame = 1; frame <= 5; ++frame) {
        // Frames lie a second apart and get no GL_DRAW_BEGIN, so the swap has nothing to be
        // measured against, yet it still completes the frame.
        tracker.RecordFramePacketArrival(frame, 1000u * frame, 1000u * frame);
        EXPECT_TRUE(tracker.RecordEventTime(frame, GL_BUFFER_SWAP, 1000u * frame + 20));
        EXPECT_EQ(tracker.getLastCompletedIndex(), frame);
    }
    EXPECT_EQ(tracker.ReviewSyncTimings(16, 3), 3u) << "no sample, so nothing to review";
    EXPECT_EQ(tracker.GetLag(5, GL_BUFFER_SWAP), 20u);
}

TEST(FrameTimingTracker, StepsOutsideTheFrameAreRefused)
{
    FrameTimingTracker tracker;
    // Frame 9 is open after this packet, so the refusals below come from the step values and not
    // from the frame.
    tracker.RecordFramePacketArrival(9, 100, 100);
    EXPECT_FALSE(tracker.RecordEventTime(9, static_cast<VIDEO_DECODE_EVENT_STEP>(11), 200));
    EXPECT_FALSE(tracker.RecordEventTime(9, static_cast<VIDEO_DECODE_EVENT_STEP>(-1), 200));
}

// Spins until the condition holds; false after five seconds.
template <typename Condition>
bool SpinUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the deadline, so one that already holds succeeds however late
    // the thread gets to run.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FrameTimingTracker, EngineAndMainThreadsShareIt)
{
    FrameTimingTracker tracker;
    std::atomic<bool> stalled{false};
    // Well below 65535, so the uint16_t loop counters end and no wrap takes part in this test.
    constexpr uint16_t kFrames = 3000;
    // The two counters pace the threads: received lets the main thread start on a frame, shown
    // lets the engine thread run at most eight frames ahead.
    std::atomic<uint16_t> received{0};
    std::atomic<uint16_t> shown{0};
    std::thread engine([&] {
        for (uint16_t f = 1; f <= kFrames; ++f) {
            // A real stream runs a few frames ahead of the screen, never a generation.
            if (!SpinUntil([&] { return f - shown.load() <= 8; })) {
                // Only the flag is set here; the test thread asserts on it after both joins. The
                // other thread then runs into its own deadline, so neither join hangs.
                stalled = true;
                return;
            }
            // Both threads work out the same time from the frame number, which makes the final
            // lags exact whatever the scheduling.
            const uint32_t t = 100000u + 16u * f;
            tracker.RecordFramePacketArrival(f, t, t + 1);
            tracker.RecordFramePacketArrival(f, t + 2, t + 3);
            tracker.RecordEventTime(f, FRAME_READY_TO_SUBMIT, t + 4);
            tracker.RecordEventTime(f, FRAME_DECODED, t + 6);
            // Stored after all engine events of the frame, so the swap cannot complete the frame
            // while they are still being recorded.
            received.store(f);
        }
    });
    std::thread main([&] {
        uint32_t fine = 0;
        for (uint16_t f = 1; f <= kFrames; ++f) {
            if (!SpinUntil([&] { return received.load() >= f; })) {
                stalled = true;
                return;
            }
            const uint32_t t = 100000u + 16u * f;
            tracker.RecordEventTime(f, GL_DRAW_BEGIN, t + 10);
            tracker.RecordEventTime(f, GL_BUFFER_SWAP, t + 14);
            (void)tracker.GetBurstiness();
            // The result is fed back as in real use; each sample is 14 - 10 = 4, the settled
            // value.
            fine = tracker.ReviewSyncTimings(16, fine);
            shown.store(f);
        }
    });
    engine.join();
    main.join();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(tracker.getLastCompletedIndex(), kFrames);
    EXPECT_EQ(tracker.GetLag(kFrames, GL_BUFFER_SWAP), 14u);
    // Old frames must be discarded along the way: 3000 were recorded, but at most two generations
    // may remain.
    EXPECT_LE(tracker.getEntryCount(), 2 * TimingTracker::kGenerationSize);
    // Every first packet came 16 ms after the one before, so the spread is zero even with the
    // threads interleaved.
    EXPECT_EQ(tracker.GetBurstiness(), 0);
}

} // namespace
