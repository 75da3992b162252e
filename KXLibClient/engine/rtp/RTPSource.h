// One remote source (an SSRC) and its received packets waiting to be taken, kept in
// extended sequence order. Guarded by the session's data-access lock.
#pragma once

#include "engine/rtp/RTPPacket.h"
#include "engine/rtp/RTPTime.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace kxrtp {

class CRTPSource {
public:
    explicit CRTPSource(uint32_t ssrc) : m_ssrc(ssrc) {}

    uint32_t GetSSRC() const { return m_ssrc; }
    bool HasData() const { return !m_packets.empty(); }
    size_t QueuedPackets() const { return m_packets.size(); }
    // From its SDES, once a report named it; empty before.
    const std::string& GetCNAME() const { return m_cname; }
    uint32_t GetSourceAddress() const { return m_address; }
    uint16_t GetSourcePort() const { return m_port; }
    uint64_t ReceivedPackets() const { return m_received; }

    // Gives the packet its extended sequence number and queues it in order. Packets
    // arrive in order almost always, so the search runs from the back.
    void Insert(std::unique_ptr<CRTPPacket> packet, const RTPTime& now);
    // The queued packet with the lowest extended sequence number, or null.
    std::unique_ptr<CRTPPacket> TakeFirst();
    // Drops the oldest queued packet; false when none is queued.
    bool DropOldest();

    void SetCNAME(std::string_view cname) { m_cname.assign(cname.data(), cname.size()); }
    void MarkBye() { m_bye = true; }
    bool SaidBye() const { return m_bye; }
    const RTPTime& LastHeard() const { return m_lastHeard; }
    void Heard(const RTPTime& now) { m_lastHeard = now; }
    // Whether it sent RTP since our last report (RFC 3550 counts it as a sender).
    bool SentSinceReport() const { return m_sentSinceReport; }
    void ClearSentSinceReport() { m_sentSinceReport = false; }

private:
    uint32_t extend(uint16_t sequence);

    uint32_t m_ssrc;
    std::deque<std::unique_ptr<CRTPPacket>> m_packets;
    bool m_haveSequence = false;
    uint32_t m_highestExtended = 0;
    uint64_t m_received = 0;
    std::string m_cname;
    uint32_t m_address = 0;
    uint16_t m_port = 0;
    bool m_bye = false;
    bool m_sentSinceReport = false;
    RTPTime m_lastHeard;
};

} // namespace kxrtp
