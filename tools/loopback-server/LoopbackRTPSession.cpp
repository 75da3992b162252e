/*
 * Opens one client's RTP session and carries what arrives on it to the loopback engine. Create
 * binds the port, then narrows reception to the one client. The three Process overrides all end in
 * Forward, which pairs each packet with the client's TCP connection, taken from the connect info,
 * and queues it on the engine.
 */
#include "LoopbackRTPSession.h"

#include "LoopbackEngine.h"

#include "engine/EngineConnectInfo.h"
#include "log/KXLog.h"

namespace {

// The server sends key frames in bursts; the client's receive buffer takes them.
constexpr int kRtpSendBuffer = 1000000;

} // namespace

bool CLoopbackRTPSession::Create(CLoopbackEngine* engine, uint32_t bindAddress, uint16_t port, uint32_t clientAddress)
{
    CritSectScope hold(m_lock);
    m_loopback = engine;
    m_port = port;
    m_clientAddress = clientAddress;
    SetEngine(engine);
    int result = m_rtp.Create(KXEngineRTPSessionParams(), KXEngineRTPTransmissionParams(bindAddress, port, kRtpSendBuffer));
    if (result != kxrtp::RTP_OK) {
        KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: no RTP session on port %d: %s", port,
                  kxrtp::RTPGetErrorString(result).c_str());
        return false;
    }
    // The address is added only if the mode was set; the check below catches a failure of either
    // step.
    result = m_rtp.SetReceiveMode(kxrtp::RTP_RECEIVE_ACCEPT_SOME);
    if (result == kxrtp::RTP_OK)
        result = m_rtp.AddToAcceptList(clientAddress, port);
    if (result != kxrtp::RTP_OK) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: RTP session on port %d: %s", port,
                  kxrtp::RTPGetErrorString(result).c_str());
        // The session is already open here, unlike at the first failure, so it has to be closed
        // again.
        m_rtp.Destroy();
        return false;
    }
    return true;
}

void CLoopbackRTPSession::Forward(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime)
{
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    // A packet that comes without an engine or a connect record is dropped silently.
    if (!Engine() || !record || !m_loopback)
        return;
    m_loopback->QueueClientPacket(record->Connection(), header, data, receiveTime);
}

void CLoopbackRTPSession::ProcessFrameReport(const tKXNetHeader& header, KXPayload data)
{
    // A frame report brings no receive time, so it is stamped here; input packets keep theirs.
    Forward(header, data, OSA_ReadAccurateMillisecondTimer());
}

void CLoopbackRTPSession::ProcessInputPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime)
{
    Forward(header, data, receiveTime);
}

void CLoopbackRTPSession::ProcessInputHistoryPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime)
{
    Forward(header, data, receiveTime);
}
