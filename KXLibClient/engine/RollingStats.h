// A rolling window over the last N samples of a measurement, with running extremes over
// every sample since the window was created or last emptied.
//
// No lock: the owner guards a window or keeps it on one thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// Which statistic of a window to read.
enum STATS_VALUE : int {
    STATS_RUNNING_MIN = 0, // every sample since creation or the last Reset
    STATS_RUNNING_MAX = 1,
    STATS_LAST = 2,
    STATS_MEAN = 3, // of the samples in the window
    STATS_STDDEV = 4,
    STATS_WINDOW_MIN = 5,
    STATS_WINDOW_MAX = 6,
};

// Logs the selector nobody should ask for; kept out of line so the template needs no logger.
void RollingStatsReportIllegalValue(int which);

template <typename T, size_t N>
class RollingStats {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "RollingStats holds numbers");
    static_assert(N > 0, "RollingStats needs room for a sample");

public:
    // emptyValue is what the running minimum, the mean and the window minimum read as
    // while the window holds nothing.
    explicit RollingStats(T emptyValue = T{}) : m_emptyValue(emptyValue) {}

    void AddSample(T x);
    double Get(STATS_VALUE which) const;
    // Empties the window and restarts the running extremes.
    void Reset();

    size_t GetCount() const { return m_count; }
    T GetLast() const { return m_last; }
    // How many samples in a row equalled the last one.
    uint32_t GetRepeatCount() const { return m_repeatCount; }
    static constexpr size_t Capacity() { return N; }

private:
    // Integer sums are exact (unsigned arithmetic wraps without harm while the true sum fits
    // in 64 bits); floating sums are kept in double so a 720-sample float window does not
    // drift over a long session.
    using Sum = std::conditional_t<std::is_floating_point_v<T>, double,
                                   std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
    using SquareSum = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;

    static SquareSum Square(T x);
    T WindowMin() const;
    T WindowMax() const;

    T m_samples[N] = {};
    size_t m_count = 0;
    size_t m_position = 0;
    Sum m_sum = 0;
    SquareSum m_sumOfSquares = 0;
    T m_last = T{};
    uint32_t m_repeatCount = 0;
    T m_runningMin = std::numeric_limits<T>::max();
    T m_runningMax = T{};
    T m_emptyValue;
};

template <typename T, size_t N>
typename RollingStats<T, N>::SquareSum RollingStats<T, N>::Square(T x)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(x) * static_cast<double>(x);
    } else {
        // (-a)^2 == a^2 modulo 2^64, so negative samples square correctly without overflow.
        const uint64_t u = static_cast<uint64_t>(x);
        return u * u;
    }
}

template <typename T, size_t N>
void RollingStats<T, N>::AddSample(T x)
{
    if (m_count > 0 && x == m_last) {
        ++m_repeatCount;
    } else {
        m_last = x;
        m_repeatCount = 1;
    }
    if (m_count == N) {
        const T oldest = m_samples[m_position];
        m_sum -= static_cast<Sum>(oldest);
        m_sumOfSquares -= Square(oldest);
    } else {
        ++m_count;
    }
    m_sum += static_cast<Sum>(x);
    m_sumOfSquares += Square(x);
    m_samples[m_position] = x;
    if (++m_position == N)
        m_position = 0;
    m_runningMin = std::min(m_runningMin, x);
    m_runningMax = std::max(m_runningMax, x);
}

template <typename T, size_t N>
double RollingStats<T, N>::Get(STATS_VALUE which) const
{
    const bool empty = m_count == 0;
    switch (which) {
    case STATS_RUNNING_MIN:
        return static_cast<double>(empty ? m_emptyValue : m_runningMin);
    case STATS_RUNNING_MAX:
        return static_cast<double>(m_runningMax);
    case STATS_LAST:
        return static_cast<double>(m_last);
    case STATS_MEAN:
        if (empty)
            return static_cast<double>(m_emptyValue);
        return static_cast<double>(m_sum) / static_cast<double>(m_count);
    case STATS_STDDEV: {
        if (empty)
            return 0.0;
        const double count = static_cast<double>(m_count);
        const double mean = static_cast<double>(m_sum) / count;
        // Rounding can leave the difference a hair below zero; that is a variance of 0, not NaN.
        const double variance = static_cast<double>(m_sumOfSquares) / count - mean * mean;
        return variance > 0.0 ? std::sqrt(variance) : 0.0;
    }
    case STATS_WINDOW_MIN:
        return static_cast<double>(empty ? m_emptyValue : WindowMin());
    case STATS_WINDOW_MAX:
        return empty ? 0.0 : static_cast<double>(WindowMax());
    }
    RollingStatsReportIllegalValue(static_cast<int>(which));
    return 0.0;
}

// The samples held are always the first m_count slots: the ring fills from slot 0 and only
// wraps once it is full.
template <typename T, size_t N>
T RollingStats<T, N>::WindowMin() const
{
    return *std::min_element(m_samples, m_samples + m_count);
}

template <typename T, size_t N>
T RollingStats<T, N>::WindowMax() const
{
    return *std::max_element(m_samples, m_samples + m_count);
}

template <typename T, size_t N>
void RollingStats<T, N>::Reset()
{
    m_count = 0;
    m_position = 0;
    m_sum = 0;
    m_sumOfSquares = 0;
    m_last = T{};
    m_repeatCount = 0;
    m_runningMin = std::numeric_limits<T>::max();
    m_runningMax = T{};
}
