/*
 * Joins the UDP transmitter, the per-source packet queues and the RTCP scheduler into one session.
 * Create opens the sockets and resets the session state, then raises m_active, which calls such as
 * Poll and SendPacket test under a lock before they work. Poll copies the filter, reads RTP and
 * then RTCP, drops silent sources and sends a report when one is due. Packets pass through
 * m_arrived into their source's queue and leave through BeginDataAccess, the Goto calls,
 * GetNextPacket and EndDataAccess. SendPacket keeps the counts and timestamps from which the next
 * sender report is built.
 */
#include "engine/rtp/RTPLayerSession.h"

#include "engine/rtp/RTCPPacket.h"
#include "engine/rtp/RTPHeader.h"
#include "log/KXLog.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>

namespace kxrtp {

namespace {

// A poll reads at most this many datagrams per socket; the rest wait for the next poll,
// so one poll never runs unbounded under a flood.
constexpr unsigned kMaxDatagramsPerPoll = 1024;
// 65535 less 20 bytes of IPv4 header and 8 bytes of UDP header.
constexpr size_t kLargestUdpPayload = 65507;

uint32_t randomWord()
{
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != sizeof value) {
        // Only the start of the sequence and timestamp and the SSRC come from here; they
        // need to differ between sessions, not to be secret.
        value = static_cast<uint32_t>(RTPTime::CurrentTime().microseconds) * 2654435761u ^
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value));
    }
    return value;
}

bool validParams(const tRTPSessionParams& p)
{
    // Infinity would pass the > 0 tests, hence isfinite. A packet size above the fixed header
    // keeps the subtraction in SendPacket from wrapping.
    return std::isfinite(p.ownTimestampUnit) && p.ownTimestampUnit > 0 &&
           p.maximumPacketSize > RTP_FIXED_HEADER_SIZE && p.maximumPacketSize <= kLargestUdpPayload &&
           std::isfinite(p.sessionBandwidth) && p.sessionBandwidth > 0 && std::isfinite(p.minimumRTCPInterval) &&
           p.minimumRTCPInterval > 0 && p.maximumQueuedPackets > 0 && p.maximumSources > 0;
}

// The size of a report with this CNAME, with UDP and IP headers: what RFC 3550 starts the
// average RTCP size with.
size_t reportSize(std::string_view cname, bool sender)
{
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    tRTCPOwnReport report;
    report.isSender = sender;
    report.cname = cname;
    RTCPWriteCompound(writer, report);
    return bytes.size() + RTCP_UDP_IP_OVERHEAD;
}

} // namespace

bool RTPParseIPv4Address(std::string_view text, uint32_t& address)
{
    address = 0;
    if (text.empty() || text.size() > 15)
        return false;
    char buffer[16] = {};
    text.copy(buffer, text.size());
    in_addr parsed{};
    if (inet_pton(AF_INET, buffer, &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

// The cursor rests at end() whenever no source is selected; m_sources is declared before
// m_current, so it already exists here.
CRTPLayerSession::CRTPLayerSession() : m_current(m_sources.end()) {}

CRTPLayerSession::~CRTPLayerSession()
{
    // Returns early if the session was already destroyed or never created.
    Destroy();
}

int CRTPLayerSession::Create(const tRTPSessionParams& params, const tRTPUDPv4Params& transmission)
{
    if (!validParams(params))
        return ERR_RTP_SESSION_BAD_PARAMETERS;
    CritSectScope poll(m_pollLock);
    CritSectScope data(m_dataLock);
    CritSectScope send(m_sendLock);
    if (m_active.load())
        return ERR_RTP_SESSION_ALREADY_CREATED;
    // Opened before any state is touched, so a failure leaves the session inactive with its fields
    // as they were.
    const int opened = m_transmitter.Create(transmission);
    if (opened != RTP_OK)
        return opened;

    m_params = params;
    m_ssrc.store(randomWord());
    m_sequence = static_cast<uint16_t>(randomWord());
    m_timestamp = randomWord();
    m_lastSentTimestamp = m_timestamp;
    m_packetCount = 0;
    m_octetCount = 0;
    m_sentSinceReport = false;
    m_cname = RTPMakeCNAME(params.loginName);
    m_destinations.clear();
    // Sized once to the largest datagram; SendPacket builds each packet in place here.
    m_sendBuffer.assign(params.maximumPacketSize, 0);
    m_sources.clear();
    m_current = m_sources.end();
    m_queued = 0;
    m_arrived.clear();
    m_scheduler = std::make_unique<CRTCPScheduler>(params.sessionBandwidth, params.minimumRTCPInterval, randomWord());
    // No packet has been sent yet, so the first average assumes a receiver report.
    m_scheduler->Start(RTPTime::CurrentTime(), reportSize(m_cname, false));
    {
        // SetReceiveMode and AddToAcceptList take only this lock, so the three locks above do not
        // keep them out.
        CritSectScope filter(m_filterLock);
        m_mode = RTP_RECEIVE_ACCEPT_ALL;
        m_acceptList.clear();
    }

    const tRTPSocketBufferSizes& sizes = m_transmitter.BufferSizes();
    KXLogLine(LOG_LEVEL_INFO,
              "RTP layer: port %u: socket buffers RTP send %d receive %d, RTCP send %d receive %d bytes "
              "(asked %d, %d, %d, %d)",
              transmission.portBase, sizes.rtpSend, sizes.rtpReceive, sizes.rtcpSend, sizes.rtcpReceive,
              transmission.rtpSendBuffer, transmission.rtpReceiveBuffer, transmission.rtcpSendBuffer,
              transmission.rtcpReceiveBuffer);
    // Raised last, so that a call which sees it true finds the state above complete.
    m_active.store(true);
    return RTP_OK;
}

void CRTPLayerSession::Destroy()
{
    // A poll thread waiting on the socket lets go of the poll lock at once.
    m_transmitter.AbortWait();
    // Waits for a running poll, data access or send to finish before the sockets close. The
    // calling thread must not be inside a data access itself, as it would wait for its own lock.
    CritSectScope poll(m_pollLock);
    CritSectScope data(m_dataLock);
    CritSectScope send(m_sendLock);
    if (!m_active.load())
        return;
    m_active.store(false);
    m_transmitter.Destroy();
    m_sources.clear();
    m_current = m_sources.end();
    m_queued = 0;
    m_arrived.clear();
    m_destinations.clear();
    m_scheduler.reset();
}

int CRTPLayerSession::SetReceiveMode(eRTPReceiveMode mode)
{
    if (mode != RTP_RECEIVE_ACCEPT_ALL && mode != RTP_RECEIVE_ACCEPT_SOME)
        return ERR_RTP_RECEIVE_MODE_INVALID;
    CritSectScope filter(m_filterLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    // Takes effect at the next Poll, since a running one works on its own copy.
    m_mode = mode;
    return RTP_OK;
}

int CRTPLayerSession::AddToAcceptList(uint32_t address, uint16_t port)
{
    CritSectScope filter(m_filterLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    // Address and port must both match exactly, and the list counts only in
    // RTP_RECEIVE_ACCEPT_SOME mode.
    const tRTPAddress entry{address, port};
    if (std::find(m_acceptList.begin(), m_acceptList.end(), entry) != m_acceptList.end())
        return ERR_RTP_ALREADY_IN_ACCEPT_LIST;
    m_acceptList.push_back(entry);
    return RTP_OK;
}

int CRTPLayerSession::AddDestination(uint32_t address, uint16_t port)
{
    // The RTCP port is one above, so it must exist too.
    if (address == 0 || port == 0 || port == 0xFFFF)
        return ERR_RTP_ADDRESS_INVALID;
    CritSectScope send(m_sendLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    const tRTPAddress entry{address, port};
    // A duplicate entry would make the peer receive each packet and report twice.
    if (std::find(m_destinations.begin(), m_destinations.end(), entry) != m_destinations.end())
        return ERR_RTP_ALREADY_A_DESTINATION;
    m_destinations.push_back(entry);
    return RTP_OK;
}

int CRTPLayerSession::SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                                 uint32_t timestampIncrement)
{
    if (!RTPPayloadTypeSendable(payloadType))
        return ERR_RTP_PAYLOAD_TYPE_INVALID;
    // Null data with length 0 passes and sends a packet with an empty payload.
    if (!data && length)
        return ERR_RTP_PACKET_TOO_LARGE;
    CritSectScope send(m_sendLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    // With the default maximum of 1400 and the 12-byte header, up to 1388 payload bytes fit.
    if (length > m_params.maximumPacketSize - RTP_FIXED_HEADER_SIZE)
        return ERR_RTP_PACKET_TOO_LARGE;

    tRTPHeader header;
    header.marker = marker;
    header.payloadType = payloadType;
    header.sequenceNumber = m_sequence;
    header.timestamp = m_timestamp;
    header.ssrc = m_ssrc.load();
    ByteWriter writer(m_sendBuffer.data(), m_sendBuffer.size());
    if (!RTPWriteHeader(writer, header) || !writer.bytes(data, length))
        return ERR_RTP_PACKET_TOO_LARGE;
    const std::span<const uint8_t> datagram(m_sendBuffer.data(), writer.size());

    int result = RTP_OK;
    // A failed destination does not stop the others; the last error is the one returned.
    for (const tRTPAddress& destination : m_destinations) {
        const int sent = m_transmitter.SendRTP(destination.address, destination.port, datagram);
        if (sent != RTP_OK)
            result = sent;
    }
    // The packet was built and numbered whether or not every destination took it: a
    // receiver sees a lost packet as a gap in the sequence.
    ++m_sequence;
    // Kept as a pair with m_lastSendTime, from which sendReportIfDue works out the timestamp for
    // its own moment. With an increment of 160, a packet stamped 1000 leaves 1000 here and 1160
    // for the next one.
    m_lastSentTimestamp = m_timestamp;
    m_timestamp += timestampIncrement;
    m_lastSendTime = RTPTime::CurrentTime();
    ++m_packetCount;
    // Payload bytes only, without the RTP header, as the sender report's octet count requires.
    m_octetCount += static_cast<uint32_t>(length);
    m_sentSinceReport = true;
    m_counters.rtpSent.fetch_add(1, std::memory_order_relaxed);
    return result;
}

bool CRTPLayerSession::accepted(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode, uint32_t address,
                                uint16_t port)
{
    if (mode == RTP_RECEIVE_ACCEPT_ALL)
        return true;
    return std::find(accept.begin(), accept.end(), tRTPAddress{address, port}) != accept.end();
}

int CRTPLayerSession::Poll()
{
    CritSectScope poll(m_pollLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    // Copied so that the filter lock is not held during socket reads, and both receive steps apply
    // the same filter.
    std::vector<tRTPAddress> accept;
    eRTPReceiveMode mode;
    {
        CritSectScope filter(m_filterLock);
        accept = m_acceptList;
        mode = m_mode;
    }
    const RTPTime now = RTPTime::CurrentTime();
    // Receiving comes first, so a source heard in this poll has a fresh time before quiet ones are
    // dropped, and the report counts the sources that remain.
    receiveRTP(accept, mode, now);
    receiveRTCP(accept, mode);
    forgetQuietSources(now);
    sendReportIfDue(now);
    return RTP_OK;
}

// Works in two passes: datagrams are read and checked without the data lock, then queued under one
// hold of it, so socket reads do not lengthen that hold.
void CRTPLayerSession::receiveRTP(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode, const RTPTime& now)
{
    m_arrived.clear();
    const uint32_t ownSsrc = m_ssrc.load();
    tRTPReceivedDatagram datagram;
    for (unsigned n = 0; n < kMaxDatagramsPerPoll && m_transmitter.ReceiveRTP(datagram); ++n) {
        tRTPPacketView view;
        // Parsing comes first because the SSRC test below reads the header it fills in.
        if (RTPParsePacket(datagram.bytes, view) != RTP_HEADER_OK) {
            m_counters.invalid.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (!accepted(accept, mode, datagram.sourceAddress, datagram.sourcePort)) {
            m_counters.notAccepted.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (!m_params.acceptOwnPackets && view.header.ssrc == ownSsrc) {
            m_counters.ownPackets.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_arrived.push_back(std::make_unique<CRTPPacket>(datagram.bytes, view, datagram.receiveStamp,
                                                         datagram.sourceAddress, datagram.sourcePort));
    }
    if (m_arrived.empty())
        return;

    CritSectScope data(m_dataLock);
    for (std::unique_ptr<CRTPPacket>& packet : m_arrived) {
        // Goes on instead of stopping, so that each dropped packet is counted. The test precedes
        // the source lookup, so a full queue creates no new source.
        if (m_queued >= m_params.maximumQueuedPackets) {
            m_counters.droppedQueueFull.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        auto source = m_sources.find(packet->GetSSRC());
        if (source == m_sources.end()) {
            if (m_sources.size() >= m_params.maximumSources) {
                m_counters.droppedTooManySources.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            source = m_sources.emplace(packet->GetSSRC(), CRTPSource(packet->GetSSRC())).first;
        }
        // The packet is null after the move, so its SSRC had to be read before. Insert also
        // refreshes the source's last-heard time and its sender mark.
        source->second.Insert(std::move(packet), now);
        ++m_queued;
        m_counters.received.fetch_add(1, std::memory_order_relaxed);
    }
    m_arrived.clear();
}

void CRTPLayerSession::receiveRTCP(const std::vector<tRTPAddress>& accept, eRTPReceiveMode mode)
{
    tRTPReceivedDatagram datagram;
    for (unsigned n = 0; n < kMaxDatagramsPerPoll && m_transmitter.ReceiveRTCP(datagram); ++n) {
        // A peer's RTCP comes from the port above its RTP port.
        if (datagram.sourcePort == 0 || !accepted(accept, mode, datagram.sourceAddress,
                                                  static_cast<uint16_t>(datagram.sourcePort - 1)))
            continue;
        tRTCPCompound compound;
        if (RTCPParseCompound(datagram.bytes, compound) != RTCP_OK) {
            m_counters.rtcpInvalid.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_counters.rtcpReceived.fetch_add(1, std::memory_order_relaxed);
        // The scheduler is given sizes with UDP and IP headers, the same measure as reportSize
        // uses.
        m_scheduler->OnReportReceived(datagram.bytes.size() + RTCP_UDP_IP_OVERHEAD);
        // Only sources already known by their RTP are annotated: RTCP alone never makes one.
        CritSectScope data(m_dataLock);
        for (const tRTCPSourceName& name : compound.names) {
            auto source = m_sources.find(name.ssrc);
            if (source != m_sources.end())
                source->second.SetCNAME(name.cname);
        }
        // A BYE only marks the source; forgetQuietSources erases it once its queued packets have
        // been taken.
        for (uint32_t ssrc : compound.byes) {
            auto source = m_sources.find(ssrc);
            if (source != m_sources.end())
                source->second.MarkBye();
        }
    }
}

void CRTPLayerSession::forgetQuietSources(const RTPTime& now)
{
    const RTPTime timeout = RTPTime::FromDouble(m_params.sourceTimeout);
    CritSectScope data(m_dataLock);
    for (auto at = m_sources.begin(); at != m_sources.end();) {
        const CRTPSource& source = at->second;
        // A source with queued packets stays, so nothing untaken is lost and m_queued needs no
        // correction. With the default 30 s, an empty source last heard at 100 s goes at the first
        // poll after 130 s.
        if (!source.HasData() && (source.SaidBye() || source.LastHeard() + timeout < now))
            at = m_sources.erase(at);
        else
            ++at;
    }
    // The erase may have removed the element the cursor pointed to.
    m_current = m_sources.end();
}

void CRTPLayerSession::sendReportIfDue(const RTPTime& now)
{
    if (!m_scheduler->IsDue(now))
        return;
    // Starts at 1 for this session itself. With two remote sources, one of them sending, and
    // packets of our own sent, the scheduler gets 3 members and 2 senders.
    unsigned members = 1;
    unsigned senders = 0;
    {
        CritSectScope data(m_dataLock);
        for (auto& [ssrc, source] : m_sources) {
            ++members;
            if (source.SentSinceReport())
                ++senders;
            // Starts a new interval; Insert sets the mark again with the source's next packet.
            source.ClearSentSinceReport();
        }
    }

    std::vector<uint8_t> bytes;
    bool weSent = false;
    {
        // The data lock is already released here, so sends wait only while the report is built and
        // sent.
        CritSectScope send(m_sendLock);
        weSent = m_sentSinceReport;
        tRTCPOwnReport report;
        report.ssrc = m_ssrc.load();
        report.isSender = weSent;
        report.cname = m_cname;
        if (weSent) {
            report.ntpTime = now.ToNTP();
            // The RTP timestamp that corresponds to now, extrapolated from the last packet.
            const double elapsed = (now - m_lastSendTime).ToDouble();
            // With a unit of 0.000125 s and 0.5 s since the last packet, this adds 4000 ticks. The
            // fmod brings a long gap below 2^32 before the conversion, and the sum wraps as RTP
            // timestamps do.
            report.rtpTimestamp =
                m_lastSentTimestamp + static_cast<uint32_t>(std::fmod(elapsed / m_params.ownTimestampUnit, 4294967296.0));
            report.packetCount = m_packetCount;
            report.octetCount = m_octetCount;
        }
        ByteWriter writer(bytes);
        RTCPWriteCompound(writer, report);
        for (const tRTPAddress& destination : m_destinations)
            m_transmitter.SendRTCP(destination.address, destination.port, bytes);
        // Without another SendPacket before the next report, that one goes out as a receiver
        // report.
        m_sentSinceReport = false;
    }
    if (weSent)
        ++senders;
    // Counts reports, not datagrams: one for each report however many destinations there are.
    m_counters.rtcpSent.fetch_add(1, std::memory_order_relaxed);
    m_scheduler->OnReportSent(now, bytes.size() + RTCP_UDP_IP_OVERHEAD, members, senders, weSent);
}

int CRTPLayerSession::WaitForIncomingData(uint32_t timeoutMs, bool* dataAvailable)
{
    // Cleared before the session check, so the caller reads false on an error too.
    if (dataAvailable)
        *dataAvailable = false;
    // Held for the whole wait, which is why Destroy calls AbortWait before asking for this lock.
    // Sends do not need it and go on meanwhile.
    CritSectScope poll(m_pollLock);
    if (!m_active.load())
        return ERR_RTP_SESSION_NOT_CREATED;
    return m_transmitter.WaitForRTP(timeoutMs, dataAvailable);
}

int CRTPLayerSession::BeginDataAccess()
{
    // On success the lock stays held until EndDataAccess, so a successful call must be paired with
    // one; on failure it is released here.
    m_dataLock.Lock();
    if (!m_active.load()) {
        m_dataLock.Unlock();
        return ERR_RTP_SESSION_NOT_CREATED;
    }
    m_dataOwner.store(std::this_thread::get_id());
    // No source is selected yet: GetNextPacket returns null until a Goto call finds one.
    m_current = m_sources.end();
    return RTP_OK;
}

int CRTPLayerSession::EndDataAccess()
{
    // Only the thread that began the access may end it, so a stray call cannot release a lock held
    // by another.
    if (!inDataAccess())
        return ERR_RTP_NOT_IN_DATA_ACCESS;
    m_current = m_sources.end();
    // Cleared while the lock is still held; after the unlock it could wipe out the id of the next
    // owner. A default id matches no running thread.
    m_dataOwner.store(std::thread::id());
    m_dataLock.Unlock();
    return RTP_OK;
}

bool CRTPLayerSession::GotoFirstSourceWithData()
{
    if (!inDataAccess())
        return false;
    // The map is ordered by SSRC, so sources are visited in ascending SSRC, not in order of
    // arrival.
    m_current = std::find_if(m_sources.begin(), m_sources.end(), [](const auto& s) { return s.second.HasData(); });
    return m_current != m_sources.end();
}

bool CRTPLayerSession::GotoNextSourceWithData()
{
    // The end test also guards std::next, which must not step past end().
    if (!inDataAccess() || m_current == m_sources.end())
        return false;
    m_current = std::find_if(std::next(m_current), m_sources.end(), [](const auto& s) { return s.second.HasData(); });
    return m_current != m_sources.end();
}

const CRTPSource* CRTPLayerSession::GetCurrentSourceInfo() const
{
    if (!inDataAccess() || m_current == m_sources.end())
        return nullptr;
    // The pointer holds only within this data access, as a later Poll may erase the source.
    return &m_current->second;
}

std::unique_ptr<CRTPPacket> CRTPLayerSession::GetNextPacket()
{
    if (!inDataAccess() || m_current == m_sources.end())
        return nullptr;
    // Taking the last packet leaves the source in the map and the cursor on it, so a loop can read
    // until null and then call GotoNextSourceWithData.
    std::unique_ptr<CRTPPacket> packet = m_current->second.TakeFirst();
    // Only a packet really taken is counted off; m_queued is unsigned and would wrap below zero.
    if (packet)
        --m_queued;
    return packet;
}

std::string CRTPLayerSession::GetLocalCNAME()
{
    // Create rewrites the name under this lock, so the copy is made while holding it.
    CritSectScope send(m_sendLock);
    return m_cname;
}

tRTPSessionCounters CRTPLayerSession::GetCounters() const
{
    // Each counter is read atomically but not all at one instant, so the values may differ by
    // packets handled in between. Create and Destroy do not reset them.
    tRTPSessionCounters c;
    c.rtpSent = m_counters.rtpSent.load();
    c.rtcpSent = m_counters.rtcpSent.load();
    c.received = m_counters.received.load();
    c.invalid = m_counters.invalid.load();
    c.notAccepted = m_counters.notAccepted.load();
    c.ownPackets = m_counters.ownPackets.load();
    c.droppedQueueFull = m_counters.droppedQueueFull.load();
    c.droppedTooManySources = m_counters.droppedTooManySources.load();
    c.rtcpReceived = m_counters.rtcpReceived.load();
    c.rtcpInvalid = m_counters.rtcpInvalid.load();
    return c;
}

tRTPSocketBufferSizes CRTPLayerSession::GetSocketBufferSizes()
{
    // Create and Destroy hold this lock while they open and close the transmitter.
    CritSectScope send(m_sendLock);
    return m_transmitter.BufferSizes();
}

} // namespace kxrtp
