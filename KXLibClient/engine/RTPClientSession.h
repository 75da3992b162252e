// The client's RTP session: opens the path to the game server, hands received media, HUD
// updates and frame debug items on to the engine, and sends the client's frame reports.
#pragma once

#include "engine/CoderErrorTracker.h"
#include "engine/RTPSession.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CRTPClientSession : public CRTPSession {
public:
    // The server's RTP port is both where packets go and the local port base.
    static constexpr int kOpeningPackets = 100;

    CRTPClientSession() = default;

    // engine thread, when the server's ID packet names its RTP port. False (logged) leaves
    // the session inactive, and media keep coming by TCP.
    bool Create(CKXEngine* engine, tEngineConnectInfo* record, const char* serverAddress, uint16_t port);
    // The local address the sockets bind; 0 (every interface) unless set. Before Create.
    void SetBindAddress(uint32_t ipv4Address) { m_bindAddress.store(ipv4Address); }

    // engine thread: what the last submitted frame decoded to.
    void ReportCorruptFrame(uint16_t frame);
    void ReportValidFrame(uint16_t frame);
    // engine thread: a frame report for the newest frame, unless it was reported already.
    void SendErrorReport(uint16_t streamId);

    // The AV header of the last video packet received; false before any.
    bool GetLastVideoAVHeader(tKXPacketAVdataHeader& header) const;

    // RTP thread, inside the data access.
    void ProcessRTPPacket(const kxrtp::CRTPSource& source, const kxrtp::CRTPPacket& packet) override;
    void ProcessAudioPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                            uint32_t receiveTime) override;
    void ProcessVideoPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                            uint32_t receiveTime) override;
    void ProcessDataDisplayPacket(const tKXNetHeader& header, KXPayload update) override;
    void ProcessFrameDebugInfoPacket(const tKXNetHeader& header, KXPayload data) override;

private:
    bool createLocked(const char* serverAddress, uint16_t port);

    CoderErrorTracker m_tracker; // guarded by m_lock
    std::atomic<uint32_t> m_bindAddress{0};
    // The last video AV header, packed frame | timestamp << 16 | flags << 32 | count << 48;
    // written by the RTP thread, read anywhere.
    std::atomic<uint64_t> m_lastVideoAVHeader{0};
    std::atomic<bool> m_haveLastVideoAVHeader{false};
};
