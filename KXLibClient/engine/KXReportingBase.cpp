#include "engine/KXReportingBase.h"

#include "log/KXLog.h"

void CKXReportingBase::ReportFrameTiming(uint32_t receive, uint32_t decode, uint32_t decode2)
{
    CritSectScope hold(m_timingLock);
    m_receive = receive;
    m_decode = decode;
    m_decode2 = decode2;
}

void CKXReportingBase::GetFrameTiming(uint32_t& receive, uint32_t& decode, uint32_t& decode2) const
{
    CritSectScope hold(m_timingLock);
    receive = m_receive;
    decode = m_decode;
    decode2 = m_decode2;
}

void CKXReportingBase::ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes)
{
    for (uint16_t index : indexes)
        KXLogLine(LOG_INPUT_LAG_LIVE, "Input Lag: Received %u during %u", index, frame);
    CritSectScope hold(m_receivedLock);
    auto [entry, added] = m_received.emplace(frame, indexes);
    if (!added) {
        KXLogLine(LOG_LEVEL_WARNING, "Duplicate acknowledgement for frame %d", frame);
        entry->second.insert(indexes.begin(), indexes.end());
    }
}

void CKXReportingBase::ReadInputIndexes(uint16_t frame, std::set<uint16_t>& out)
{
    out.clear();
    CritSectScope hold(m_receivedLock);
    auto found = m_received.find(frame);
    if (found != m_received.end())
        out = found->second;
}
