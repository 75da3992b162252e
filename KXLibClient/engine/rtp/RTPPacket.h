// One received RTP packet: a copy of the datagram with its parsed header, where it came
// from, and the receive stamp taken just before the datagram was read.
#pragma once

#include "engine/rtp/RTPHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kxrtp {

class CRTPPacket {
public:
    // The view must have been parsed from this datagram.
    CRTPPacket(std::span<const uint8_t> datagram, const tRTPPacketView& view, uint32_t receiveStamp,
               uint32_t sourceAddress, uint16_t sourcePort);
    CRTPPacket(const CRTPPacket&) = delete;
    CRTPPacket& operator=(const CRTPPacket&) = delete;

    std::span<const uint8_t> GetPayload() const;
    const uint8_t* GetPayloadData() const { return GetPayload().data(); }
    size_t GetPayloadLength() const { return m_payloadLength; }
    // The whole datagram, header included: what the inbound meters count.
    size_t GetPacketLength() const { return m_datagram.size(); }

    uint16_t GetSequenceNumber() const { return m_header.sequenceNumber; }
    // The sequence number with its wrap count above bit 15; the order packets are queued in.
    uint32_t GetExtendedSequenceNumber() const { return m_extendedSequence; }
    void SetExtendedSequenceNumber(uint32_t value) { m_extendedSequence = value; }
    uint32_t GetTimestamp() const { return m_header.timestamp; }
    uint8_t GetPayloadType() const { return m_header.payloadType; }
    bool HasMarker() const { return m_header.marker; }
    uint32_t GetSSRC() const { return m_header.ssrc; }

    // OSA_ReadAccurateMillisecondTimer() read just before the datagram was received.
    uint32_t GetReceiveStamp() const { return m_receiveStamp; }
    uint32_t GetSourceAddress() const { return m_sourceAddress; } // IPv4, host order
    uint16_t GetSourcePort() const { return m_sourcePort; }

private:
    std::vector<uint8_t> m_datagram;
    tRTPHeader m_header;
    size_t m_payloadOffset;
    size_t m_payloadLength;
    uint32_t m_extendedSequence;
    uint32_t m_receiveStamp;
    uint32_t m_sourceAddress;
    uint16_t m_sourcePort;
};

} // namespace kxrtp
