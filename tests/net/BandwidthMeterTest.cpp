/*
 * Runs the bandwidth meter against a local HTTP server and checks what its callback reports:
 * failure flag, bytes and elapsed milliseconds. Each test scripts the server's reply, starts a
 * meter and waits for the callback, which may come from another thread, so the results sit behind
 * a mutex. An Outcome has to be declared before its meter: the callback holds a pointer to it, and
 * destroying a running meter still makes the call.
 */
#include "osa/BandwidthMeter.h"

#include "NetTestFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

using kxtest::HttpReply;
using namespace std::chrono_literals;

// What a meter reported, kept until the test reads it.
struct Outcome {
    std::mutex lock;
    int calls = 0;        // guarded by lock
    bool failed = false;  // guarded by lock
    size_t bytes = 0;     // guarded by lock
    uint32_t elapsed = 0; // guarded by lock

    BandwidthMeter::Callback callback()
    {
        // Captures this, so the Outcome must stay in place until the meter is gone.
        return [this](bool f, size_t b, uint32_t e) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            failed = f;
            bytes = b;
            elapsed = e;
        };
    }
    int Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    bool WaitForCall(std::chrono::milliseconds deadline = 10s)
    {
        // Each poll takes the lock through Calls(), so the caller must not hold it while waiting.
        return kxtest::WaitUntil([this] { return Calls() > 0; }, deadline);
    }
};

// The body has no end, so a run against this reply ends only by its time-out, a cancel or
// destruction.
HttpReply endless(size_t bytesPerSecond)
{
    HttpReply reply;
    reply.endless = true;
    reply.bytesPerSecond = bytesPerSecond;
    return reply;
}

class BandwidthMeterTest : public NetTest {};

TEST_F(BandwidthMeterTest, ThrottledDownloadMeasuredForItsTime)
{
    constexpr size_t kRate = 2 * 1024 * 1024;
    server.SetDefault(endless(kRate));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/big").c_str(), outcome.callback());
    meter.Run(3000);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_FALSE(outcome.failed);
    EXPECT_NEAR(outcome.elapsed, 3000.0, 300.0);
    // Elapsed is in milliseconds: 6291456 bytes in 3000 ms give 2097152 bytes per second, exactly
    // kRate. A tenth either way is accepted.
    const double measured = static_cast<double>(outcome.bytes) * 1000.0 / outcome.elapsed;
    EXPECT_NEAR(measured, static_cast<double>(kRate), kRate * 0.1);
}

TEST_F(BandwidthMeterTest, WholeDownloadBeforeTheTimeOut)
{
    // The body ends long before the 5000 ms are over, so the byte count can be checked exactly.
    server.SetDefault(HttpReply::Status(200, std::string(100000, 'd')));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/file").c_str(), outcome.callback());
    meter.Run(5000);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.bytes, 100000u);
}

TEST_F(BandwidthMeterTest, ShortTimeOutIsHonoured)
{
    server.SetDefault(endless(1024 * 1024));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/big").c_str(), outcome.callback());
    meter.Run(300);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_FALSE(outcome.failed);
    // The limit is loose for a 300 ms run, leaving room for a slow machine while still showing
    // that the run was short.
    EXPECT_LT(outcome.elapsed, 1000u);
    EXPECT_GT(outcome.bytes, 0u);
}

TEST_F(BandwidthMeterTest, CancelDuringTheDownload)
{
    server.SetDefault(endless(512 * 1024));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/big").c_str(), outcome.callback());
    meter.Run(30000);
    // Waiting for body bytes puts the cancel in the middle of the transfer, which the checks for
    // nonzero bytes and time rely on.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server.BodyBytesSent() > 64 * 1024; }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    meter.cancel();
    ASSERT_TRUE(outcome.WaitForCall());
    // Nearly all of the 30 seconds remain at this point, so an end within 2 seconds must come from
    // the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 2s);
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_TRUE(outcome.failed);
    EXPECT_GT(outcome.bytes, 0u);
    EXPECT_GT(outcome.elapsed, 0u);
    EXPECT_TRUE(log.Contains("Error during bandwidth measurement: "));
}

TEST_F(BandwidthMeterTest, CancelBeforeTheStartIsKept)
{
    server.SetDefault(endless(512 * 1024));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/big").c_str(), outcome.callback());
    // The cancel must outlast the later Run, which then still reports through the callback, as a
    // failure with no bytes.
    meter.cancel();
    meter.Run(30000);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.bytes, 0u);
}

TEST_F(BandwidthMeterTest, SecondRunOnlyWarns)
{
    server.SetDefault(HttpReply::Status(200, "abc"));
    Outcome outcome;
    {
        // The meter is destroyed before the counts are checked, so a second measurement would have
        // shown up by then.
        BandwidthMeter meter(server.Url("/").c_str(), outcome.callback());
        meter.Run(2000);
        meter.Run(2000);
        ASSERT_TRUE(outcome.WaitForCall());
    }
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(log.Contains("BandwidthMeter: Attempting to start a bandwidth test when one's already running"));
}

TEST_F(BandwidthMeterTest, ErrorStatusIsAFailedMeasurement)
{
    // The error reply has a body too, so receiving bytes alone must not make the measurement a
    // success.
    server.SetDefault(HttpReply::Status(404, std::string(5000, 'e')));
    Outcome outcome;
    BandwidthMeter meter(server.Url("/missing").c_str(), outcome.callback());
    meter.Run(2000);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(log.Contains("Error during bandwidth measurement: HTTP status 404"));
}

TEST_F(BandwidthMeterTest, UnreachableIsAFailedMeasurement)
{
    uint16_t port = 0;
    // Listening yields a usable port number, and closing the socket leaves nobody to answer there.
    const int listener = kxtest::ListenTcp(kxtest::kClientAddress, &port);
    ::close(listener);
    Outcome outcome;
    BandwidthMeter meter(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), outcome.callback());
    meter.Run(2000);
    ASSERT_TRUE(outcome.WaitForCall());
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_TRUE(outcome.failed);
}

TEST_F(BandwidthMeterTest, CallbackMayDeleteTheMeter)
{
    server.SetDefault(HttpReply::Status(200, "abc"));
    // The scene discards its meter inside the meter's own completion handler.
    std::atomic<bool> deleted{false};
    BandwidthMeter* self = nullptr;
    std::mutex lock;
    self = new BandwidthMeter(server.Url("/").c_str(), [&](bool, size_t, uint32_t) {
        std::lock_guard<std::mutex> guard(lock);
        delete self;
        self = nullptr;
        deleted = true;
    });
    {
        // Holding the lock across Run makes the callback wait until Run has returned. Without it
        // the callback could delete the meter while Run is still executing, or read self during
        // the call.
        std::lock_guard<std::mutex> guard(lock);
        self->Run(2000);
    }
    ASSERT_TRUE(kxtest::WaitUntil([&] { return deleted.load(); }, 10s));
    // A later meter joins the finished thread of the deleted one.
    Outcome outcome;
    BandwidthMeter next(server.Url("/").c_str(), outcome.callback());
    next.Run(2000);
    ASSERT_TRUE(outcome.WaitForCall());
}

TEST_F(BandwidthMeterTest, DestroyingARunningMeterStopsIt)
{
    server.SetDefault(endless(256 * 1024));
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    {
        BandwidthMeter meter(server.Url("/big").c_str(), outcome.callback());
        meter.Run(60000);
    }
    // The run had 60 seconds to go, so finishing within 5 shows that the destructor ended it
    // early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Read without waiting, because the destructor must not return before the callback has run.
    // Calls() takes the lock itself and therefore has to come before the guard below.
    EXPECT_EQ(outcome.Calls(), 1);
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_TRUE(outcome.failed);
}

} // namespace
