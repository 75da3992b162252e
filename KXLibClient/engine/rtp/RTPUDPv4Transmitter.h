// The two UDP/IPv4 sockets of a session: RTP on the port base, RTCP on the port above it.
//
// The sockets stay blocking for sends (a full send buffer waits briefly rather than losing
// the datagram) and are read without blocking. Each receive reads the client's accurate
// millisecond clock immediately before recvfrom and hands the stamp out with the datagram.
#pragma once

#include "osa/OSASocket.h"
#include "osa/OSASocketWaiter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kxrtp {

// setsockopt's shape; tests put a failing one in to reach the error paths.
using tSocketOptionFunction = std::function<int(int socket, int level, int name, const void* value, socklen_t length)>;

struct tRTPUDPv4Params {
    uint32_t bindAddress = 0; // IPv4, host order; 0 binds every interface
    uint16_t portBase = 0;    // RTP on this port, RTCP on the next
    int rtpSendBuffer = 32768;
    int rtpReceiveBuffer = 32768;
    int rtcpSendBuffer = 32768;
    int rtcpReceiveBuffer = 32768;
    uint8_t multicastTTL = 1;
    // DSCP EF (expedited forwarding), on the RTP socket only.
    int rtpTypeOfService = 0xB8;
    tSocketOptionFunction setSocketOption; // empty: the system's setsockopt
};

// What the kernel made of the buffer sizes asked for (Linux doubles and clamps them).
struct tRTPSocketBufferSizes {
    int rtpSend = 0;
    int rtpReceive = 0;
    int rtcpSend = 0;
    int rtcpReceive = 0;
};

struct tRTPReceivedDatagram {
    std::span<const uint8_t> bytes; // into the transmitter's buffer, valid until the next receive
    uint32_t receiveStamp = 0;
    uint32_t sourceAddress = 0; // host order
    uint16_t sourcePort = 0;
};

class CRTPUDPv4Transmitter {
public:
    // The largest UDP payload there is: every datagram is read whole.
    static constexpr size_t MAX_DATAGRAM = 65535;

    CRTPUDPv4Transmitter();
    ~CRTPUDPv4Transmitter();
    CRTPUDPv4Transmitter(const CRTPUDPv4Transmitter&) = delete;
    CRTPUDPv4Transmitter& operator=(const CRTPUDPv4Transmitter&) = delete;

    // 0 or a negative eRTPError; on failure both sockets are closed.
    int Create(const tRTPUDPv4Params& params);
    void Destroy();
    bool IsCreated() const { return m_rtp != OSA_INVALID_SOCKET; }

    // To address:port on RTP, or address:port+1 on RTCP. 0 or ERR_RTP_(RTCP_)SEND_FAILED.
    int SendRTP(uint32_t address, uint16_t port, std::span<const uint8_t> datagram);
    int SendRTCP(uint32_t address, uint16_t rtpPort, std::span<const uint8_t> datagram);

    // One waiting datagram, if any, without blocking. The poll thread only.
    bool ReceiveRTP(tRTPReceivedDatagram& out) { return receive(m_rtp, out); }
    bool ReceiveRTCP(tRTPReceivedDatagram& out) { return receive(m_rtcp, out); }

    // Until an RTP datagram waits, the time-out passes or AbortWait; 0 or ERR_RTP_WAIT_FAILED.
    int WaitForRTP(uint32_t timeoutMs, bool* dataAvailable);
    void AbortWait() { m_waiter.Wake(); }

    osa_socket RTPSocket() const { return m_rtp; }
    osa_socket RTCPSocket() const { return m_rtcp; }
    const tRTPSocketBufferSizes& BufferSizes() const { return m_sizes; }

private:
    bool receive(osa_socket s, tRTPReceivedDatagram& out);
    int setOption(int s, int level, int name, int value);

    tSocketOptionFunction m_setOption;
    osa_socket m_rtp = OSA_INVALID_SOCKET;
    osa_socket m_rtcp = OSA_INVALID_SOCKET;
    tRTPSocketBufferSizes m_sizes;
    std::vector<uint8_t> m_buffer;
    COSASocketWaiter m_waiter;
};

} // namespace kxrtp
