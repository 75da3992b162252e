// Where the engine meets an edition's RTP sessions: the defaults of the RTP hooks and the
// engine side of the hello handshake.
#include "engine/KXEngine.h"

#include "log/KXLog.h"

bool CKXEngine::AssignRTPSession(tEngineConnectInfo*)
{
    return true;
}

bool CKXEngine::ClientOpenRTP(tEngineConnectInfo*, uint16_t)
{
    return false;
}

// Without an RTP session there is no path to prove, so nothing is sent and nothing learnt.
bool CKXEngine::SendHelloRTPPacket(tEngineConnectInfo*)
{
    return false;
}

bool CKXEngine::ProcessReceiveHelloRTPPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketHelloRTP&)
{
    return false;
}

// The record's RTP session's byte rates, which join the TCP meters' in the totals; no
// session carries media here.
uint32_t CKXEngine::RTPInBytesPerSecond(tEngineConnectInfo&)
{
    return 0;
}

uint32_t CKXEngine::RTPOutBytesPerSecond(tEngineConnectInfo&)
{
    return 0;
}
