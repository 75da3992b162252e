/*
 * Supplies the RTP tests with one fixed set of session and socket settings and with a session that
 * a thread of its own polls. A test opens the session, pairs it with a peer, which needs it open,
 * and then starts the thread. The thread waits, polls and drains the queued packets inside a data
 * access, sends each back when echo is on, and appends a copy to a list. That list is shared with
 * the test's thread, and a mutex guards it.
 */
#include "RtpLayerPeer.h"

#include <arpa/inet.h>

namespace kxtest {

kxrtp::tRTPSessionParams ClientSessionParams()
{
    kxrtp::tRTPSessionParams params;
    params.ownTimestampUnit = 1.0 / 90000.0;
    params.acceptOwnPackets = true;
    params.maximumPacketSize = 4000;
    params.sessionBandwidth = 2000000;
    return params;
}

kxrtp::tRTPUDPv4Params ClientTransmissionParams(const char* bindAddress, uint16_t portBase)
{
    kxrtp::tRTPUDPv4Params params;
    params.bindAddress = Ipv4(bindAddress);
    params.portBase = portBase;
    params.rtpSendBuffer = 32768;
    params.rtpReceiveBuffer = 1000000;
    params.rtcpSendBuffer = 32768;
    params.rtcpReceiveBuffer = 32768;
    params.multicastTTL = 1;
    return params;
}

uint32_t Ipv4(const char* dotted)
{
    in_addr address{};
    // Zeroed first, so text that does not parse gives 0. The result is in host byte order.
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

int CPolledLayerSession::Open(uint16_t portBase, const kxrtp::tRTPSessionParams& params)
{
    return m_session.Create(params, ClientTransmissionParams(m_address, portBase));
}

bool CPolledLayerSession::PairWith(const CPolledLayerSession& peer, uint16_t portBase)
{
    return m_session.SetReceiveMode(kxrtp::RTP_RECEIVE_ACCEPT_SOME) == 0 &&
           m_session.AddToAcceptList(Ipv4(peer.m_address), portBase) == 0 &&
           m_session.AddDestination(Ipv4(peer.m_address), portBase) == 0;
}

void CPolledLayerSession::Start(bool echo)
{
    m_echo = echo;
    // Set before the thread exists, so the loop cannot see a stop left from an earlier run.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void CPolledLayerSession::Stop()
{
    m_stop = true;
    // Cuts short a wait in progress. The joinable test lets Stop be called twice or without a
    // Start.
    m_session.AbortWait();
    if (m_thread.joinable())
        m_thread.join();
}

size_t CPolledLayerSession::Count()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_taken.size();
}

std::vector<tTakenPacket> CPolledLayerSession::Taken()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_taken;
}

std::vector<tTakenPacket> CPolledLayerSession::TakenFrom(size_t first)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (first >= m_taken.size())
        return {};
    return {m_taken.begin() + static_cast<std::ptrdiff_t>(first), m_taken.end()};
}

void CPolledLayerSession::run()
{
    while (!m_stop) {
        m_session.WaitForIncomingData(1);
        // On a destroyed session these calls fail and the loop goes round until Stop is called,
        // without entering the data access.
        if (m_session.Poll() != 0 || m_session.BeginDataAccess() != 0)
            continue;
        for (bool more = m_session.GotoFirstSourceWithData(); more; more = m_session.GotoNextSourceWithData()) {
            while (std::unique_ptr<kxrtp::CRTPPacket> packet = m_session.GetNextPacket()) {
                tTakenPacket taken;
                taken.sequence = packet->GetSequenceNumber();
                taken.extendedSequence = packet->GetExtendedSequenceNumber();
                taken.timestamp = packet->GetTimestamp();
                taken.payloadType = packet->GetPayloadType();
                taken.marker = packet->HasMarker();
                taken.ssrc = packet->GetSSRC();
                taken.receiveStamp = packet->GetReceiveStamp();
                taken.sourceAddress = packet->GetSourceAddress();
                taken.sourcePort = packet->GetSourcePort();
                taken.packetLength = packet->GetPacketLength();
                taken.payload.assign(packet->GetPayload().begin(), packet->GetPayload().end());
                if (m_echo)
                    m_session.SendPacket(taken.payload.data(), taken.payload.size(), taken.payloadType, taken.marker,
                                         1);
                // Locked just for the append, after the echo has gone out, so a test asking for
                // the count does not wait on a send.
                std::lock_guard<std::mutex> hold(m_mutex);
                m_taken.push_back(std::move(taken));
            }
        }
        m_session.EndDataAccess();
    }
}

} // namespace kxtest
