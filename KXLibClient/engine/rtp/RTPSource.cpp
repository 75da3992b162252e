#include "engine/rtp/RTPSource.h"

namespace kxrtp {

uint32_t CRTPSource::extend(uint16_t sequence)
{
    if (!m_haveSequence) {
        // The count of wraps starts at 1, so that a late packet from before the first one
        // received still orders before it.
        m_haveSequence = true;
        m_highestExtended = 0x10000u + sequence;
        return m_highestExtended;
    }
    // The nearest extended number with these low 16 bits: within half the range of the highest.
    const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(m_highestExtended)));
    const uint32_t extended = m_highestExtended + static_cast<uint32_t>(static_cast<int32_t>(delta));
    if (delta > 0)
        m_highestExtended = extended;
    return extended;
}

void CRTPSource::Insert(std::unique_ptr<CRTPPacket> packet, const RTPTime& now)
{
    packet->SetExtendedSequenceNumber(extend(packet->GetSequenceNumber()));
    if (m_received == 0) {
        m_address = packet->GetSourceAddress();
        m_port = packet->GetSourcePort();
    }
    ++m_received;
    m_lastHeard = now;
    m_sentSinceReport = true;
    const uint32_t extended = packet->GetExtendedSequenceNumber();
    auto at = m_packets.end();
    while (at != m_packets.begin() && (*(at - 1))->GetExtendedSequenceNumber() > extended)
        --at;
    m_packets.insert(at, std::move(packet));
}

std::unique_ptr<CRTPPacket> CRTPSource::TakeFirst()
{
    if (m_packets.empty())
        return nullptr;
    std::unique_ptr<CRTPPacket> first = std::move(m_packets.front());
    m_packets.pop_front();
    return first;
}

bool CRTPSource::DropOldest()
{
    if (m_packets.empty())
        return false;
    m_packets.pop_front();
    return true;
}

} // namespace kxrtp
