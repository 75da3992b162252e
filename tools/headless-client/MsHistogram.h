// Millisecond figures kept as a histogram: whole milliseconds 0..kBuckets-1 and one bucket
// above, so a session of any length keeps its percentiles in fixed memory.
#pragma once

#include <array>
#include <cstdint>

class CMsHistogram {
public:
    static constexpr uint32_t kBuckets = 2048;

    void Add(uint32_t ms);
    void Merge(const CMsHistogram& other);
    void Clear() { *this = CMsHistogram(); }

    uint64_t Count() const { return m_count; }
    // The smallest value that q (0..1) of the samples do not exceed; kBuckets stands for
    // "more"; 0 when empty.
    uint32_t Percentile(double q) const;
    uint32_t Max() const { return m_max; }
    double Mean() const { return m_count ? static_cast<double>(m_sum) / static_cast<double>(m_count) : 0.0; }

private:
    std::array<uint64_t, kBuckets + 1> m_buckets{};
    uint64_t m_count = 0;
    uint64_t m_sum = 0;
    uint32_t m_max = 0;
};

// The samples since the last look, and those of the whole session: what the once-a-second
// line and the summary report. Unlocked; its owner guards it.
class CMsHistogramWindow {
public:
    void Add(uint32_t ms) { m_recent.Add(ms); }
    // The samples since the last call; they also join the session's.
    CMsHistogram Take()
    {
        CMsHistogram out = m_recent;
        m_total.Merge(m_recent);
        m_recent.Clear();
        return out;
    }
    CMsHistogram Total() const
    {
        CMsHistogram out = m_total;
        out.Merge(m_recent);
        return out;
    }

private:
    CMsHistogram m_recent;
    CMsHistogram m_total;
};
