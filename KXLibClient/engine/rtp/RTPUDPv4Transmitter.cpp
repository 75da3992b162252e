/*
 * Opens, configures and closes a pair of UDP sockets, sends datagrams through them and reads
 * waiting ones into one shared buffer. Create must succeed before traffic flows; if any step fails
 * it calls Destroy, so a half-open pair is never left behind. Both receive paths go through
 * receive, which hands out a view of the shared buffer rather than a copy. WaitForRTP lets a
 * thread sleep until the RTP socket is readable, and the invalid-socket value is what marks the
 * object as not created.
 */
#include "engine/rtp/RTPUDPv4Transmitter.h"

#include "engine/rtp/RTPErrors.h"
#include "osa/OSATime.h"

#include <netinet/in.h>
#include <netinet/ip.h>

#include <cerrno>
#include <cstring>

namespace kxrtp {

namespace {

// Takes address and port in host order and swaps both to network order, so callers must not
// convert them first.
sockaddr_in ipv4(uint32_t address, uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// Gives -1 when the option can't be read, which keeps a failed query apart from a real size.
int readSize(osa_socket s, int name)
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(s, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
}

osa_socket datagramSocket()
{
    return osa_socket_create(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

} // namespace

CRTPUDPv4Transmitter::CRTPUDPv4Transmitter() = default;

CRTPUDPv4Transmitter::~CRTPUDPv4Transmitter()
{
    Destroy();
}

int CRTPUDPv4Transmitter::setOption(int s, int level, int name, int value)
{
    // Every option goes through here as an int, including the multicast TTL, which params holds as
    // a uint8_t.
    return m_setOption(s, level, name, &value, sizeof value);
}

int CRTPUDPv4Transmitter::Create(const tRTPUDPv4Params& params)
{
    if (IsCreated())
        return ERR_RTP_SESSION_ALREADY_CREATED;
    // RTCP takes portBase + 1, so 5004 gives 5005. From 0xFFFF the sum would wrap to 0, and a base
    // of 0 would let the system pick the RTP port while RTCP asked for port 1.
    if (params.portBase == 0 || params.portBase == 0xFFFF)
        return ERR_RTP_PORT_BASE_INVALID;
    m_setOption = params.setSocketOption ? params.setSocketOption
                                         : tSocketOptionFunction([](int s, int level, int name, const void* value,
                                                                    socklen_t length) {
                                               return ::setsockopt(s, level, name, value, length);
                                           });

    // The lambda gives every failing step a plain return with its own error code, while the
    // cleanup stays in one place after it.
    const int result = [&]() -> int {
        m_rtp = datagramSocket();
        if (m_rtp == OSA_INVALID_SOCKET)
            return ERR_RTP_CANT_CREATE_RTP_SOCKET;
        m_rtcp = datagramSocket();
        if (m_rtcp == OSA_INVALID_SOCKET)
            return ERR_RTP_CANT_CREATE_RTCP_SOCKET;
        const sockaddr_in rtpAddress = ipv4(params.bindAddress, params.portBase);
        if (osa_socket_bind(m_rtp, reinterpret_cast<const sockaddr*>(&rtpAddress), sizeof rtpAddress) != 0)
            return ERR_RTP_CANT_BIND_RTP_SOCKET;
        const sockaddr_in rtcpAddress = ipv4(params.bindAddress, static_cast<uint16_t>(params.portBase + 1));
        if (osa_socket_bind(m_rtcp, reinterpret_cast<const sockaddr*>(&rtcpAddress), sizeof rtcpAddress) != 0)
            return ERR_RTP_CANT_BIND_RTCP_SOCKET;
        if (setOption(m_rtp, SOL_SOCKET, SO_RCVBUF, params.rtpReceiveBuffer) != 0)
            return ERR_RTP_CANT_SET_RTP_RECEIVE_BUFFER;
        if (setOption(m_rtp, SOL_SOCKET, SO_SNDBUF, params.rtpSendBuffer) != 0)
            return ERR_RTP_CANT_SET_RTP_SEND_BUFFER;
        // Expedited forwarding for the media socket, set right after its buffers.
        if (setOption(m_rtp, IPPROTO_IP, IP_TOS, params.rtpTypeOfService) != 0)
            return ERR_RTP_CANT_SET_SOCKET_OPTION;
        if (setOption(m_rtcp, SOL_SOCKET, SO_RCVBUF, params.rtcpReceiveBuffer) != 0)
            return ERR_RTP_CANT_SET_RTCP_RECEIVE_BUFFER;
        if (setOption(m_rtcp, SOL_SOCKET, SO_SNDBUF, params.rtcpSendBuffer) != 0)
            return ERR_RTP_CANT_SET_SOCKET_OPTION;
        if (setOption(m_rtp, IPPROTO_IP, IP_MULTICAST_TTL, params.multicastTTL) != 0 ||
            setOption(m_rtcp, IPPROTO_IP, IP_MULTICAST_TTL, params.multicastTTL) != 0)
            return ERR_RTP_CANT_SET_MULTICAST_TTL;
        return RTP_OK;
    }();
    if (result != RTP_OK) {
        // Works after a failure at any step, because Destroy skips a socket that was never opened.
        Destroy();
        return result;
    }
    // Read back from the kernel because the granted size can differ from the requested one. A
    // failed read stores -1 but doesn't fail Create.
    m_sizes.rtpSend = readSize(m_rtp, SO_SNDBUF);
    m_sizes.rtpReceive = readSize(m_rtp, SO_RCVBUF);
    m_sizes.rtcpSend = readSize(m_rtcp, SO_SNDBUF);
    m_sizes.rtcpReceive = readSize(m_rtcp, SO_RCVBUF);
    // Sized once here, so receiving needs no allocation. Destroy leaves the buffer allocated.
    m_buffer.resize(MAX_DATAGRAM);
    return RTP_OK;
}

void CRTPUDPv4Transmitter::Destroy()
{
    if (m_rtp != OSA_INVALID_SOCKET)
        osa_close_socket(m_rtp);
    if (m_rtcp != OSA_INVALID_SOCKET)
        osa_close_socket(m_rtcp);
    // Resetting the handles makes a second Destroy harmless, such as the destructor's after an
    // explicit call, and lets Create run again.
    m_rtp = OSA_INVALID_SOCKET;
    m_rtcp = OSA_INVALID_SOCKET;
    m_sizes = tRTPSocketBufferSizes{};
}

int CRTPUDPv4Transmitter::SendRTP(uint32_t address, uint16_t port, std::span<const uint8_t> datagram)
{
    const sockaddr_in to = ipv4(address, port);
    // MSG_NOSIGNAL asks for an error return instead of a SIGPIPE. Only a count equal to the whole
    // datagram is a success.
    const ssize_t sent = osa_socket_sendto(m_rtp, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(datagram.size()) ? RTP_OK : ERR_RTP_SEND_FAILED;
}

int CRTPUDPv4Transmitter::SendRTCP(uint32_t address, uint16_t rtpPort, std::span<const uint8_t> datagram)
{
    // Callers pass the peer's RTP port; the RTCP port is derived from it, so 5004 sends to 5005.
    const sockaddr_in to = ipv4(address, static_cast<uint16_t>(rtpPort + 1));
    const ssize_t sent = osa_socket_sendto(m_rtcp, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(datagram.size()) ? RTP_OK : ERR_RTP_RTCP_SEND_FAILED;
}

bool CRTPUDPv4Transmitter::receive(osa_socket s, tRTPReceivedDatagram& out)
{
    if (s == OSA_INVALID_SOCKET)
        return false;
    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    // Lag figures measure network and queueing time from here, not the poll's own delay.
    const uint32_t stamp = OSA_ReadAccurateMillisecondTimer();
    // MSG_DONTWAIT makes just this call non-blocking and leaves the socket blocking for sends. RTP
    // and RTCP share m_buffer, so reading either one overwrites the bytes last handed out for the
    // other.
    const ssize_t got = osa_socket_recvfrom(s, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A count of 0 is a valid empty datagram and is passed on. On false, out is left unchanged.
    if (got < 0 || fromLength < sizeof from || from.sin_family != AF_INET)
        return false;
    out.bytes = std::span<const uint8_t>(m_buffer.data(), static_cast<size_t>(got));
    out.receiveStamp = stamp;
    out.sourceAddress = ntohl(from.sin_addr.s_addr);
    out.sourcePort = ntohs(from.sin_port);
    return true;
}

int CRTPUDPv4Transmitter::WaitForRTP(uint32_t timeoutMs, bool* dataAvailable)
{
    // Cleared first so that each error return leaves it false.
    if (dataAvailable)
        *dataAvailable = false;
    if (m_rtp == OSA_INVALID_SOCKET)
        return ERR_RTP_SESSION_NOT_CREATED;
    const int ready = m_waiter.Wait(m_rtp, true, false, false, timeoutMs);
    if (ready == COSASocketWaiter::FAILED)
        return ERR_RTP_WAIT_FAILED;
    // A wait that ends without data still returns RTP_OK, so callers must look at this flag before
    // they expect a datagram.
    if (dataAvailable)
        *dataAvailable = ready & COSASocketWaiter::READABLE;
    return RTP_OK;
}

} // namespace kxrtp
