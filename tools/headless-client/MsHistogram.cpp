/*
 * Counts samples in one bucket per whole millisecond, so merging and ranking never need the
 * samples themselves.
 */
#include "MsHistogram.h"

#include <algorithm>
#include <cmath>

void CMsHistogram::Add(uint32_t ms)
{
    // Samples of 2048 and more share the last bucket; the sum and maximum still take their true
    // value.
    ++m_buckets[std::min(ms, kBuckets)];
    ++m_count;
    m_sum += ms;
    m_max = std::max(m_max, ms);
}

void CMsHistogram::Merge(const CMsHistogram& other)
{
    for (size_t i = 0; i < m_buckets.size(); ++i)
        m_buckets[i] += other.m_buckets[i];
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_max = std::max(m_max, other.m_max);
}

uint32_t CMsHistogram::Percentile(double q) const
{
    if (m_count == 0)
        return 0;
    // The rank of the sample asked for, 1-based: the nearest-rank definition.
    const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(std::clamp(q, 0.0, 1.0) * m_count)));
    // Ten samples at q 0.95 give rank ceil(9.5) = 10, the largest sample's bucket.
    uint64_t seen = 0;
    for (uint32_t i = 0; i < m_buckets.size(); ++i) {
        seen += m_buckets[i];
        if (seen >= rank)
            return i;
    }
    return kBuckets;
}
