// The engine's own diagnostics: ping figures, byte rates and versions over all connections.
#include "engine/KXDiagTemplate.h"
#include "engine/KXEngine.h"

#include <algorithm>

namespace {

// Process-wide, as every engine of the process reports the same peaks.
std::atomic<uint32_t> g_peakBytesPerSecondIn{0};
std::atomic<uint32_t> g_peakBytesPerSecondOut{0};

// A binary megabit in bytes: 1048576 bits / 8 = 131072.
constexpr double kBytesPerMegabit = 131072.0;

// Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once the value
// is stored or another thread has stored one at least as high. After a successful exchange seen
// still holds the old peak, hence the max: with peak 100 and value 150, seen stays 100 and 150 is
// returned.
uint32_t RaisePeak(std::atomic<uint32_t>& peak, uint32_t value)
{
    uint32_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
    return std::max(seen, value);
}

// For example, 1310720 bytes a second reads "10.000 Mbps (1.250 MBps)".
std::string RateText(uint32_t bytesPerSecond)
{
    const double megabits = bytesPerSecond / kBytesPerMegabit;
    return KXDiagFormat("%.3f Mbps (%.3f MBps)", megabits, megabits / 8.0);
}

// Narrows a meter's signed rate: negative becomes 0, and a rate above the 32-bit range stops at
// its maximum instead of wrapping.
uint32_t ClampRate(int64_t rate)
{
    if (rate <= 0)
        return 0;
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

} // namespace

std::string CKXEngine::DiagGetLastPingAvg()
{
    CritSectScope hold(m_connectionsLock);
    if (m_connections.empty())
        return "0";
    double sum = 0.0;
    for (const auto& record : m_connections)
        sum += record->pingWindow.Get(STATS_LAST);
    return KXDiagFormat("%.2f", sum / static_cast<double>(m_connections.size()));
}

// Each connection weighs the same however many samples it has: means of 20 and 60 give 40.
float CKXEngine::GetAvgPingAvg()
{
    CritSectScope hold(m_connectionsLock);
    if (m_connections.empty())
        return 0.0f;
    double sum = 0.0;
    for (const auto& record : m_connections)
        sum += record->pingWindow.Get(STATS_MEAN);
    return static_cast<float>(sum / static_cast<double>(m_connections.size()));
}

// The lock is not held between the two calls. If the last connection goes in between,
// GetAvgPingAvg sees the empty list itself and returns 0, so nothing is divided by zero.
std::string CKXEngine::DiagGetAvgPing()
{
    if (GetConnectionCount() == 0)
        return "0";
    return KXDiagFormat("%.2f", GetAvgPingAvg());
}

// The cast drops the fraction, so 87.9 reads "87".
std::string CKXEngine::DiagGetMaxPing()
{
    CritSectScope hold(m_connectionsLock);
    if (m_connections.empty())
        return "0";
    double most = 0.0;
    for (const auto& record : m_connections)
        most = std::max(most, record->pingWindow.Get(STATS_WINDOW_MAX));
    return KXDiagFormat("%d", static_cast<int>(most));
}

std::string CKXEngine::DiagGetMinPing()
{
    CritSectScope hold(m_connectionsLock);
    if (m_connections.empty())
        return "0";
    // A record without samples counts as 0: its window minimum reads so.
    double least = m_connections.front()->pingWindow.Get(STATS_WINDOW_MIN);
    for (const auto& record : m_connections)
        least = std::min(least, record->pingWindow.Get(STATS_WINDOW_MIN));
    return KXDiagFormat("%d", static_cast<int>(least));
}

// This is the mean of the connections' own deviations, not the deviation of all samples pooled
// together.
std::string CKXEngine::DiagGetAvgPingStdDev()
{
    CritSectScope hold(m_connectionsLock);
    if (m_connections.empty())
        return "0";
    double sum = 0.0;
    for (const auto& record : m_connections)
        sum += record->pingWindow.Get(STATS_STDDEV);
    return KXDiagFormat("%.2f", sum / static_cast<double>(m_connections.size()));
}

// Clears the ping windows only; the byte meters and the process-wide peaks keep their values.
void CKXEngine::ResetStats()
{
    CritSectScope hold(m_connectionsLock);
    for (const auto& record : m_connections)
        record->pingWindow.Reset();
}

// Adds the connection's own meter and its RTP session for each connection. The sum is kept in 64
// bits and capped at the end: two connections at 3000000000 each make 6000000000, which is
// returned as 4294967295.
uint32_t CKXEngine::GetAvgBandwidthInBytesPerSecond()
{
    uint64_t total = 0;
    for (const auto& record : GetConnections())
        total += ClampRate(record->inMeter.GetBandwidthBytesPerSecond()) + uint64_t(RTPInBytesPerSecond(*record));
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t CKXEngine::GetAvgBandwidthOutBytesPerSecond()
{
    uint64_t total = 0;
    for (const auto& record : GetConnections())
        total += ClampRate(record->outMeter.GetBandwidthBytesPerSecond()) + uint64_t(RTPOutBytesPerSecond(*record));
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

std::string CKXEngine::DiagGetAvgBandwidthIn()
{
    return RateText(GetAvgBandwidthInBytesPerSecond());
}

std::string CKXEngine::DiagGetAvgBandwidthOut()
{
    return RateText(GetAvgBandwidthOutBytesPerSecond());
}

// The peak is updated only when it is asked for, here or through %BANDWIDTHPEAKIN%, so it is the
// highest rate seen at those moments.
std::string CKXEngine::DiagGetPeakBandwidthIn()
{
    return RateText(RaisePeak(g_peakBytesPerSecondIn, GetAvgBandwidthInBytesPerSecond()));
}

std::string CKXEngine::DiagGetPeakBandwidthOut()
{
    return RateText(RaisePeak(g_peakBytesPerSecondOut, GetAvgBandwidthOutBytesPerSecond()));
}

// The two rates are added as doubles, so the sum cannot overflow 32 bits. For example, 1048576
// bytes a second is 3.516 gigabytes an hour and reads "0.176 / hr".
std::string CKXEngine::DiagGetAvgBandwidthCost()
{
    const double bytesPerSecond =
        static_cast<double>(GetAvgBandwidthInBytesPerSecond()) + static_cast<double>(GetAvgBandwidthOutBytesPerSecond());
    // Dollars an hour at 0.05 a gigabyte.
    return KXDiagFormat("%2.3f / hr", bytesPerSecond * 3600.0 / 1073741824.0 * 0.05);
}

std::string CKXEngine::DiagGetMyVersion()
{
    return KXDiagFormat("%d.%d.%d", KX_LIBRARY_VERSION.major, KX_LIBRARY_VERSION.minor, KX_LIBRARY_VERSION.patch);
}

// Reports the first connection in the list only. The shared pointer keeps its record alive after
// the lock is released, so the version is read outside the lock.
std::string CKXEngine::DiagGetPeerVersion()
{
    std::shared_ptr<tEngineConnectInfo> first;
    {
        CritSectScope hold(m_connectionsLock);
        if (!m_connections.empty())
            first = m_connections.front();
    }
    if (!first)
        return "None reported.";
    const tKXLibraryVersion version = first->GetPeerVersion();
    return KXDiagFormat("%d.%d.%d", version.major, version.minor, version.patch);
}

// The getters take their locks one at a time, so figures in the same string can come from slightly
// different moments.
std::string CKXEngine::DiagCreateString(const std::string& text, bool)
{
    std::string out = text;
    KXDiagReplaceToken(out, "%LASTPING%", [&] { return DiagGetLastPingAvg(); });
    KXDiagReplaceToken(out, "%AVGPING%", [&] { return DiagGetAvgPing(); });
    KXDiagReplaceToken(out, "%MAXPING%", [&] { return DiagGetMaxPing(); });
    KXDiagReplaceToken(out, "%MINPING%", [&] { return DiagGetMinPing(); });
    KXDiagReplaceToken(out, "%STDDEVPING%", [&] { return DiagGetAvgPingStdDev(); });
    KXDiagReplaceToken(out, "%BANDWIDTHIN%", [&] { return DiagGetAvgBandwidthIn(); });
    KXDiagReplaceToken(out, "%BANDWIDTHOUT%", [&] { return DiagGetAvgBandwidthOut(); });
    KXDiagReplaceToken(out, "%BANDWIDTHPEAKIN%", [&] { return DiagGetPeakBandwidthIn(); });
    KXDiagReplaceToken(out, "%BANDWIDTHPEAKOUT%", [&] { return DiagGetPeakBandwidthOut(); });
    KXDiagReplaceToken(out, "%BANDWIDTHCOST%", [&] { return DiagGetAvgBandwidthCost(); });
    return out;
}
