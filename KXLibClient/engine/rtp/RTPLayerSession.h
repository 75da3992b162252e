// An RTP/RTCP session over UDP/IPv4 (RFC 3550), polled from the program's own thread.
//
// Create opens the RTP socket on the port base and the RTCP socket on the port above
// it. Poll drains both sockets without blocking: each RTP datagram is stamped just before
// it is read, validated, filtered by the receive mode and accept list, and queued under
// its source (SSRC) in extended sequence order; RTCP compounds are validated and their
// CNAMEs noted; a sender or receiver report with the CNAME goes to every destination at
// the RFC 3550 interval. Received packets are taken inside a data access, source by
// source. SendPacket sends one packet to every destination.
//
// Threads and locks: Poll, WaitForIncomingData and the data access belong to one polling
// thread; sends and the list calls may come from any thread. Four locks, always taken in
// this order: poll, data access, send, filter. A send takes only the send lock, so it may
// be called from inside a data access; nothing here calls out while holding a lock.
// Poll must not be called from inside a data access (the data lock is not recursive).
#pragma once

#include "engine/rtp/RTCPScheduler.h"
#include "engine/rtp/RTPCName.h"
#include "engine/rtp/RTPErrors.h"
#include "engine/rtp/RTPPacket.h"
#include "engine/rtp/RTPSource.h"
#include "engine/rtp/RTPUDPv4Transmitter.h"
#include "osa/CritSect.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kxrtp {

enum eRTPReceiveMode {
    RTP_RECEIVE_ACCEPT_ALL,
    RTP_RECEIVE_ACCEPT_SOME, // only from the addresses and ports in the accept list
};

struct tRTPSessionParams {
    double ownTimestampUnit = 0;      // seconds per timestamp tick; must be set
    bool acceptOwnPackets = false;    // false drops received packets carrying our own SSRC
    size_t maximumPacketSize = 1400;  // a whole sent datagram, the 12-byte header included
    double sessionBandwidth = 10000;  // bytes per second; RTCP takes 5 % of it
    double minimumRTCPInterval = 5.0; // seconds (half of it before the first report)
    tLoginNameSource loginName;       // for the CNAME; empty: the system's login name
    size_t maximumQueuedPackets = 8192; // over all sources; more arriving are dropped
    size_t maximumSources = 64;
    double sourceTimeout = 30.0; // seconds of silence before an idle source is forgotten
};

struct tRTPAddress {
    uint32_t address = 0; // IPv4, host order
    uint16_t port = 0;    // the RTP port; RTCP is the next
    bool operator==(const tRTPAddress&) const = default;
};

// Dotted IPv4 text to a host-order address; false for anything else.
bool RTPParseIPv4Address(std::string_view text, uint32_t& address);

struct tRTPSessionCounters {
    uint64_t rtpSent = 0;
    uint64_t rtcpSent = 0;
    uint64_t received = 0;          // queued for taking
    uint64_t invalid = 0;           // failed the RTP header checks
    uint64_t notAccepted = 0;       // from a sender outside the accept list
    uint64_t ownPackets = 0;        // our own SSRC, with own packets not accepted
    uint64_t droppedQueueFull = 0;
    uint64_t droppedTooManySources = 0;
    uint64_t rtcpReceived = 0;
    uint64_t rtcpInvalid = 0;
};

class CRTPLayerSession {
public:
    CRTPLayerSession();
    ~CRTPLayerSession();
    CRTPLayerSession(const CRTPLayerSession&) = delete;
    CRTPLayerSession& operator=(const CRTPLayerSession&) = delete;

    // 0 or a negative eRTPError. A second Create fails; Destroy allows a new one.
    int Create(const tRTPSessionParams& params, const tRTPUDPv4Params& transmission);
    void Destroy();
    bool IsActive() const { return m_active.load(); }

    int SetReceiveMode(eRTPReceiveMode mode);
    int AddToAcceptList(uint32_t address, uint16_t port);
    int AddDestination(uint32_t address, uint16_t port);

    // One packet with this payload type and marker to every destination, carrying the
    // current timestamp; the timestamp then moves on by the increment.
    int SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker, uint32_t timestampIncrement);

    // The polling thread.
    int Poll();
    // The polling thread: waits until an RTP datagram is ready, the time-out passes or
    // AbortWait is called (from any thread).
    int WaitForIncomingData(uint32_t timeoutMs, bool* dataAvailable = nullptr);
    void AbortWait() { m_transmitter.AbortWait(); }

    // The polling thread. Between these two the source calls below may be made.
    int BeginDataAccess();
    int EndDataAccess();
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    const CRTPSource* GetCurrentSourceInfo() const;
    // The current source's next packet in sequence order; the caller owns it.
    std::unique_ptr<CRTPPacket> GetNextPacket();

    uint32_t GetLocalSSRC() const { return m_ssrc.load(); }
    std::string GetLocalCNAME();
    tRTPSessionCounters GetCounters() const;
    // Valid while active; tests read socket options through them.
    osa_socket GetRTPSocket() const { return m_transmitter.RTPSocket(); }
    osa_socket GetRTCPSocket() const { return m_transmitter.RTCPSocket(); }
    tRTPSocketBufferSizes GetSocketBufferSizes();

private:
    bool inDataAccess() const { return m_dataOwner.load() == std::this_thread::get_id(); }
    void receiveRTP(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode, const RTPTime& now);
    void receiveRTCP(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode);
    void forgetQuietSources(const RTPTime& now);
    void sendReportIfDue(const RTPTime& now);
    static bool accepted(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode, uint32_t address,
                         uint16_t port);

    std::atomic<bool> m_active{false};
    std::atomic<uint32_t> m_ssrc{0};
    CritSect m_pollLock{"RTPLayerPoll"};
    CritSect m_dataLock{"RTPLayerData"};
    CritSect m_sendLock{"RTPLayerSend"};
    CritSect m_filterLock{"RTPLayerFilter"};
    // Opened and closed under every lock; read by Poll under the poll lock and by sends
    // under the send lock.
    CRTPUDPv4Transmitter m_transmitter;
    tRTPSessionParams m_params; // set by Create under every lock, then read-only

    // Guarded by the poll lock.
    std::unique_ptr<CRTCPScheduler> m_scheduler;
    std::vector<std::unique_ptr<CRTPPacket>> m_arrived;

    // Guarded by the data lock.
    std::map<uint32_t, CRTPSource> m_sources;
    std::map<uint32_t, CRTPSource>::iterator m_current;
    size_t m_queued = 0;
    std::atomic<std::thread::id> m_dataOwner{};

    // Guarded by the send lock.
    std::vector<tRTPAddress> m_destinations;
    std::string m_cname;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_lastSentTimestamp = 0;
    RTPTime m_lastSendTime;
    uint32_t m_packetCount = 0;
    uint32_t m_octetCount = 0;
    bool m_sentSinceReport = false;
    std::vector<uint8_t> m_sendBuffer;

    // Guarded by the filter lock.
    eRTPReceiveMode m_mode = RTP_RECEIVE_ACCEPT_ALL;
    std::vector<tRTPAddress> m_acceptList;

    struct Counters {
        std::atomic<uint64_t> rtpSent{0}, rtcpSent{0}, received{0}, invalid{0}, notAccepted{0}, ownPackets{0},
            droppedQueueFull{0}, droppedTooManySources{0}, rtcpReceived{0}, rtcpInvalid{0};
    } m_counters;
};

} // namespace kxrtp
