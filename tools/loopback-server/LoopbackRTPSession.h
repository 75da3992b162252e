// The loopback game server's RTP session for one client: bound to the server's address
// on a port pair of its own, taking packets only from that client's address and the same
// port, and handing the client's frame reports, input and input history to the engine.
#pragma once

#include "engine/RTPSession.h"

#include <cstdint>

class CLoopbackEngine;

class CLoopbackRTPSession : public CRTPSession {
public:
    // Listener's network thread, when a client is accepted: opens the layer session on
    // bindAddress:port (RTCP on port + 1), accepting only clientAddress:port, where the
    // client binds its own session. False (logged) leaves the session inactive.
    bool Create(CLoopbackEngine* engine, uint32_t bindAddress, uint16_t port, uint32_t clientAddress);
    uint16_t GetPort() const { return m_port; }
    uint32_t GetClientAddress() const { return m_clientAddress; }

    // RTP thread, inside the data access: queued for the engine thread.
    void ProcessFrameReport(const tKXNetHeader& header, KXPayload data) override;
    void ProcessInputPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime) override;
    void ProcessInputHistoryPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime) override;

private:
    void Forward(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime);

    CLoopbackEngine* m_loopback = nullptr; // set by Create, before the RTP thread starts
    uint16_t m_port = 0;
    uint32_t m_clientAddress = 0;
};
