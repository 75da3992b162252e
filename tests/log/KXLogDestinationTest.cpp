/*
 * Checks how log destinations buffer, flush and hand lines to a writer. A capturing destination
 * shows when a batch is released and which lines a destination keeps to itself. A file destination
 * is filled by several threads and read back to prove order and completeness. A threaded
 * destination with a blocked writer shows that logging does not wait for it. Shutdown matters in
 * the last two, since it must write out what is still buffered or queued before the results are
 * read.
 */
#include "log/KXLogDestination.h"

#include "CaptureDestination.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

class FakeClock : public OSATimeProvider {
public:
    uint32_t GetTime() override { return now; }
    void AboutToWait(uint32_t) override {}
    std::atomic<uint32_t> now{500};
};

TEST(LogDestination, BuffersUntilFullOrImportant)
{
    CaptureDestination capture(LOG_LEVEL_WARNING, LOG_LEVEL_V_IMPORTANT, 500);
    FakeClock clock;
    capture.OverrideTimeProvider(&clock);
    KXLogAddDestination(&capture);
    // One line short of the flush size. The INFO line after it is below the destination's level
    // and must not count as the 500th; w499 then completes the batch.
    for (int i = 0; i < 499; ++i)
        KXLogLine(LOG_LEVEL_WARNING, "w%d", i);
    KXLogLine(LOG_LEVEL_INFO, "below the destination's level");
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(capture.Buffered(), 499u);
    KXLogLine(LOG_LEVEL_WARNING, "w499");
    EXPECT_EQ(capture.Lines().size(), 500u);
    EXPECT_EQ(capture.Batches(), 1);

    clock.now = 777;
    KXLogLine(LOG_LEVEL_WARNING, "before");
    // ERROR is above the immediate level, so it flushes at once and takes the waiting line along.
    // The second batch therefore holds two lines, at positions 500 and 501.
    KXLogLine(LOG_LEVEL_ERROR, "flushes at once");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 502u);
    EXPECT_EQ(capture.Batches(), 2);
    EXPECT_EQ(MessageOf(lines[500].text), "before");
    EXPECT_EQ(lines[501].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[501].time, 777u) << "the line time comes from the destination's provider";
    KXLogRemoveDestination(&capture);
}

TEST(LogDestination, SelfLogReachesOnlyItself)
{
    // Both destinations take lines from TRACE up, so anything leaking out of the first would show
    // in the second. A flush size of 1 also explains the zero in the expected buffer line: earlier
    // lines have already gone.
    CaptureDestination mine(LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, 1), other(LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, 1);
    KXLogAddDestination(&mine);
    KXLogAddDestination(&other);
    mine.LogDestinationInfo();
    std::vector<std::string> messages;
    for (const auto& t : mine.Texts())
        messages.push_back(MessageOf(t));
    const std::vector<std::string> want = {
        "KXLogDestination Debug Details",
        "KXLogDestination: Lowest Log Level: TRACE Immediate Log Level: TRACE",
        "KXLogDestination: Buffer Flush Size: 1 Lines in Buffer (not including this): 0",
        "CaptureDestination details",
    };
    EXPECT_EQ(messages, want);
    EXPECT_TRUE(other.Texts().empty());
    KXLogRemoveDestination(&mine);
    KXLogRemoveDestination(&other);
}

TEST(LogDestination, FileKeepsPerThreadOrderAndLosesNothingAtShutdown)
{
    kxtest::TempDir dir;
    const std::string path = dir.file("client.log");
    constexpr int kThreads = 4, kLines = 1000;
    {
        // The flush size of 37 and the scattered ERROR lines mix both reasons for a flush. Each
        // thread logs its last ERROR at 970, so INFO lines can still be buffered at the end.
        KXLogFileDestination file(path, LOG_LEVEL_TRACE, LOG_LEVEL_ERROR, 37);
        ASSERT_TRUE(file.IsOpen());
        KXLogAddDestination(&file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                KXLogRegisterThread(("Writer" + std::to_string(t)).c_str());
                for (int n = 0; n < kLines; ++n)
                    KXLogLine(n % 97 == 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO, "seq %d %d", t, n);
            });
        for (auto& th : threads)
            th.join();
        file.Shutdown(); // buffered lines (fewer than a flush) must still be written
    }
    std::ifstream in(path);
    std::string line;
    std::map<int, int> next;
    int total = 0;
    while (std::getline(in, line)) {
        const size_t at = line.find("seq ");
        if (at == std::string::npos)
            continue;
        int t = -1, n = -1;
        std::istringstream(line.substr(at + 4)) >> t >> n;
        ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
        next[t] = n + 1;
        ++total;
    }
    // The order check cannot notice lines missing at the end of a thread's run; the total does.
    EXPECT_EQ(total, kThreads * kLines);
}

// A writer that cannot write until the gate opens.
class StalledDestination : public KXLogThreadedDestination {
public:
    StalledDestination() : KXLogThreadedDestination("Stalled", LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, 1) {}
    // The writer uses this class's mutex, condition and override, so it must have stopped before
    // they are destroyed.
    ~StalledDestination() override { Shutdown(); }
    void ThreadedFlushLines(const std::vector<LogLine>& lines) override
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // Waiting releases the mutex, so Open and Written can get in. The gate never closes again,
        // and later batches pass straight through.
        m_gateCond.wait(hold, [&] { return m_open; });
        // Counts the test's own lines only. The colon before "line " is the end of the logger's
        // preamble.
        for (const auto& l : lines)
            if (l.text.find(": line ") != std::string::npos)
                ++m_written;
    }
    void LogDestinationDetails() override {}
    void Open()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_open = true;
        }
        // Notified after the lock is released, so the woken writer does not run straight into a
        // held mutex.
        m_gateCond.notify_all();
    }
    size_t Written()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_written;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_gateCond;
    bool m_open = false;
    size_t m_written = 0;
};

TEST(LogDestination, StalledWriterNeverHoldsUpTheCaller)
{
    // The gate opens only after the loop, so a logging call that waited for the writer would hang
    // the test here.
    StalledDestination stalled;
    KXLogAddDestination(&stalled);
    // Every line flushes at once and the writer is stuck: each call may cost only the hand-over.
    for (int i = 0; i < 5000; ++i)
        KXLogLine(LOG_LEVEL_INFO, "line %d", i);
    EXPECT_LT(stalled.Written(), 5000u);
    // The gate must open before the shutdown, which has to wait until the writer has dealt with
    // the queued lines.
    stalled.Open();
    stalled.Shutdown();
    EXPECT_EQ(stalled.Written(), 5000u);
}

} // namespace
