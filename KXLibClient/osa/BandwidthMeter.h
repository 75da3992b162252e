// One timed download on a thread of its own, reporting how many bytes arrived in how
// many milliseconds. A meter measures once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class BandwidthMeter {
public:
    // Called exactly once per started meter, on the measuring thread (or on the caller's
    // thread when that thread cannot start). It may destroy the meter.
    using Callback = std::function<void(bool failed, size_t bytesReceived, uint32_t elapsedMs)>;

    BandwidthMeter(const char* url, Callback callback);
    // Cancels a running measurement and waits for its thread, unless it runs on that
    // thread (from the callback), where it lets the thread finish on its own.
    ~BandwidthMeter();
    BandwidthMeter(const BandwidthMeter&) = delete;
    BandwidthMeter& operator=(const BandwidthMeter&) = delete;

    // Starts the measurement, bounded by timeoutMs (0: no bound). A second call only warns.
    void Run(uint32_t timeoutMs);
    // Stops the measurement at once; a cancel before the transfer has started is kept.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
