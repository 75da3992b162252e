// A layer session on a loopback address with a thread that polls it as the engine's RTP
// thread does, recording every packet it takes (and, on request, sending each one back
// from inside the data access, as a keep-alive on the RTP thread does).
#pragma once

#include "engine/rtp/RTPLayerSession.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kxtest {

struct tTakenPacket {
    uint16_t sequence = 0;
    uint32_t extendedSequence = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    bool marker = false;
    uint32_t ssrc = 0;
    uint32_t receiveStamp = 0;
    uint32_t sourceAddress = 0;
    uint16_t sourcePort = 0;
    size_t packetLength = 0;
    std::vector<uint8_t> payload;
};

// The parameters the client's session uses.
kxrtp::tRTPSessionParams ClientSessionParams();
kxrtp::tRTPUDPv4Params ClientTransmissionParams(const char* bindAddress, uint16_t portBase);
uint32_t Ipv4(const char* dotted);

class CPolledLayerSession {
public:
    explicit CPolledLayerSession(const char* address) : m_address(address) {}
    ~CPolledLayerSession() { Stop(); }

    kxrtp::CRTPLayerSession& session() { return m_session; }
    const char* address() const { return m_address; }

    int Open(uint16_t portBase, const kxrtp::tRTPSessionParams& params = ClientSessionParams());
    // Accept only from the peer and send to it.
    bool PairWith(const CPolledLayerSession& peer, uint16_t portBase);

    void Start(bool echo = false);
    void Stop();

    size_t Count();
    std::vector<tTakenPacket> Taken();
    // The packets taken from the first-th on, so a long run need not copy them all each time.
    std::vector<tTakenPacket> TakenFrom(size_t first);

private:
    void run();

    const char* m_address;
    kxrtp::CRTPLayerSession m_session;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_echo = false;
    std::mutex m_mutex;
    std::vector<tTakenPacket> m_taken; // guarded by m_mutex
};

} // namespace kxtest
