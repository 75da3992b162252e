/*
 * Stores a received datagram as its own copy, with the payload kept as an offset and a length.
 */
#include "engine/rtp/RTPPacket.h"

namespace kxrtp {

CRTPPacket::CRTPPacket(std::span<const uint8_t> datagram, const tRTPPacketView& view, uint32_t receiveStamp,
                       uint32_t sourceAddress, uint16_t sourcePort)
    : m_datagram(datagram.begin(), datagram.end()),
      m_header(view.header),
      m_payloadOffset(view.headerLength),
      m_payloadLength(view.payload.size()),
      m_extendedSequence(view.header.sequenceNumber),
      m_receiveStamp(receiveStamp),
      m_sourceAddress(sourceAddress),
      m_sourcePort(sourcePort)
{
}

std::span<const uint8_t> CRTPPacket::GetPayload() const
{
    // Points into the packet's own copy, so the span is valid only while the packet lives.
    return std::span<const uint8_t>(m_datagram).subspan(m_payloadOffset, m_payloadLength);
}

} // namespace kxrtp
