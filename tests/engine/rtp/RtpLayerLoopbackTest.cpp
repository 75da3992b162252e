// Two layer sessions on loopback, as a client (127.0.0.1:P) and a game server
// (127.0.0.2:P) use them: packets both ways with every header field checked, the accept
// list, receive stamps, the socket options and the RTCP reports on P + 1.
#include "RtpLayerPeer.h"
#include "engine/HexBytes.h"
#include "engine/rtp/RTCPPacket.h"
#include "osa/OSATime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace kxrtp;
using kxtest::CPolledLayerSession;
using kxtest::Ipv4;
using kxtest::kClientAddress;
using kxtest::kServerAddress;
using kxtest::tTakenPacket;

namespace {

// A client and a server session on the same port pair of their own addresses.
struct SessionPair {
    CPolledLayerSession client{kClientAddress};
    CPolledLayerSession server{kServerAddress};
    uint16_t port = 0;

    explicit SessionPair(const tRTPSessionParams& params = kxtest::ClientSessionParams())
    {
        // Both sessions must get the same base port, each on its own address, so a port counts as
        // found only when both open.
        port = kxtest::WithUdpPortPair([&](uint16_t p) {
            if (client.Open(p, params) != RTP_OK)
                return false;
            if (server.Open(p, params) != RTP_OK) {
                // The client has to be closed before the next port is tried: Create on a live
                // session answers that it is already created, and the search could not go on.
                client.session().Destroy();
                return false;
            }
            return true;
        });
        // A constructor cannot use ASSERT, which returns from the function, so tests check port
        // themselves after building the pair.
        EXPECT_NE(port, 0) << "no free port pair on the loopback addresses";
        if (port) {
            EXPECT_TRUE(client.PairWith(server, port));
            EXPECT_TRUE(server.PairWith(client, port));
        }
    }
};

// A plain UDP socket, for senders outside the layer and for capturing what it sends.
struct RawUdp {
    // Stays -1 when the socket could not be opened or bound; users test it before sending or
    // receiving.
    int fd = -1;
    RawUdp(const char* address, uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = kxtest::LoopbackAddress(address, port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawUdp()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool SendTo(const char* address, uint16_t port, const std::vector<uint8_t>& bytes) const
    {
        sockaddr_in a = kxtest::LoopbackAddress(address, port);
        return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(bytes.size());
    }
    std::vector<uint8_t> TryReceive() const
    {
        // Larger than the biggest UDP payload, so a datagram is not cut short.
        std::vector<uint8_t> bytes(65536);
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        // Nothing waiting, an error and an empty datagram all come back as an empty vector.
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }
};

// The header fields and size of a test packet. They follow from its index alone, so the receiving
// side can work them out again instead of keeping a list.
struct PlannedPacket {
    uint8_t payloadType;
    bool marker;
    uint32_t timestampIncrement;
    size_t size;
};

PlannedPacket plan(uint32_t i)
{
    // Every payload type but 72 to 76, which RTCP reserves.
    uint8_t payloadType = static_cast<uint8_t>(i % 123);
    // i % 123 runs from 0 to 122; adding 5 from 72 upward maps 72 to 77 and 122 to 127, which
    // skips the reserved five.
    if (payloadType >= 72)
        payloadType += 5;
    // Sizes run from 8 to 1207, so the index and stamp fit in front. For i = 74: type 79, no
    // marker, increment 4 * 90 = 360, size 8 + 2738 % 1200 = 346.
    return {payloadType, i % 3 == 0, (i % 5) * 90, 8 + (i * 37) % 1200};
}

// Index and send stamp first, then a pattern the receiver checks.
std::vector<uint8_t> payloadFor(uint32_t i, size_t size)
{
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    writer.u32(i);
    writer.u32(OSA_ReadAccurateMillisecondTimer());
    // bytes.size() is the offset about to be written, so byte b holds the low 8 bits of i + b: for
    // i = 300, byte 8 is 308 - 256 = 52.
    while (bytes.size() < size)
        bytes.push_back(static_cast<uint8_t>(i + bytes.size()));
    return bytes;
}

uint32_t indexOf(const tTakenPacket& packet)
{
    ByteReader reader(packet.payload.data(), packet.payload.size());
    uint32_t i = 0;
    reader.u32(i);
    return i;
}

uint32_t sendStampOf(const tTakenPacket& packet)
{
    ByteReader reader(packet.payload.data(), packet.payload.size());
    uint32_t i = 0;
    uint32_t stamp = 0;
    reader.u32(i);
    reader.u32(stamp);
    return stamp;
}

TEST(RtpLayerLoopback, TenThousandPacketsEachWayKeepTheirFields)
{
    SessionPair pair;
    ASSERT_NE(pair.port, 0);
    pair.server.Start(/*echo from inside the data access*/ true);
    pair.client.Start();

    constexpr uint32_t kPackets = 10000;
    // At most this many in flight, so neither receive buffer can overflow.
    constexpr uint32_t kWindow = 256;
    for (uint32_t i = 0; i < kPackets; ++i) {
        // Adding the window to the count avoids an unsigned underflow while i is below the window.
        // At i = 256 with nothing back yet, the loop waits for the first echo. Counting echoes at
        // the client covers both directions at once.
        if (i >= kWindow + pair.client.Count()) {
            ASSERT_TRUE(kxtest::WaitUntil([&] { return pair.client.Count() + kWindow > i; })) << "stalled at " << i;
        }
        const PlannedPacket p = plan(i);
        const std::vector<uint8_t> payload = payloadFor(i, p.size);
        ASSERT_EQ(pair.client.session().SendPacket(payload.data(), payload.size(), p.payloadType, p.marker,
                                                   p.timestampIncrement),
                  RTP_OK);
    }
    ASSERT_TRUE(kxtest::WaitUntil([&] { return pair.client.Count() == kPackets; }))
        << "server took " << pair.server.Count() << ", client took " << pair.client.Count() << "; server dropped "
        << pair.server.session().GetCounters().droppedQueueFull << " invalid " << pair.server.session().GetCounters().invalid
        << " not accepted " << pair.server.session().GetCounters().notAccepted << " sources " << pair.server.session().GetCounters().droppedTooManySources;
    // The polling loop sends an echo before it records the packet, so the client can have the last
    // echo while the server's list is still one short. Stop joins the thread, which completes the
    // list before it is read.
    pair.server.Stop();
    pair.client.Stop();

    const std::vector<tTakenPacket> atServer = pair.server.Taken();
    const std::vector<tTakenPacket> atClient = pair.client.Taken();
    ASSERT_EQ(atServer.size(), kPackets);
    ASSERT_EQ(atClient.size(), kPackets);
    for (uint32_t k = 0; k < kPackets; ++k) {
        const tTakenPacket& s = atServer[k];
        const PlannedPacket p = plan(k);
        ASSERT_EQ(indexOf(s), k);
        // The first sequence number is whatever the session chose, so the check is relative to it,
        // and the cast follows the 16-bit wrap: 65000 + 600 gives 64.
        ASSERT_EQ(s.sequence, static_cast<uint16_t>(atServer[0].sequence + k)) << "packet " << k;
        if (k) {
            // The increment given with a packet moves the timestamp for the one after it, so the
            // step up to packet k comes from the plan for k - 1.
            ASSERT_EQ(s.timestamp - atServer[k - 1].timestamp, plan(k - 1).timestampIncrement) << "packet " << k;
        }
        ASSERT_EQ(s.payloadType, p.payloadType) << "packet " << k;
        ASSERT_EQ(s.marker, p.marker) << "packet " << k;
        ASSERT_EQ(s.payload.size(), p.size) << "packet " << k;
        for (size_t b = 8; b < s.payload.size(); ++b)
            ASSERT_EQ(s.payload[b], static_cast<uint8_t>(k + b)) << "packet " << k << " byte " << b;
        ASSERT_EQ(s.packetLength, 12 + p.size);
        ASSERT_EQ(s.sourceAddress, Ipv4(kClientAddress));
        ASSERT_EQ(s.sourcePort, pair.port);
        ASSERT_EQ(s.ssrc, pair.client.session().GetLocalSSRC());
        // Never stamped before it was sent.
        ASSERT_LE(static_cast<int32_t>(sendStampOf(s) - s.receiveStamp), 0) << "packet " << k;

        const tTakenPacket& c = atClient[k];
        ASSERT_EQ(indexOf(c), k);
        ASSERT_EQ(c.sequence, static_cast<uint16_t>(atClient[0].sequence + k)) << "echo " << k;
        if (k) {
            // The echo passes an increment of 1, whatever the client used.
            ASSERT_EQ(c.timestamp - atClient[k - 1].timestamp, 1u) << "echo " << k;
        }
        ASSERT_EQ(c.payloadType, p.payloadType) << "echo " << k;
        ASSERT_EQ(c.marker, p.marker) << "echo " << k;
        ASSERT_EQ(c.payload, s.payload) << "echo " << k;
        ASSERT_EQ(c.sourceAddress, Ipv4(kServerAddress));
        ASSERT_EQ(c.ssrc, pair.server.session().GetLocalSSRC());
    }
    EXPECT_EQ(pair.server.session().GetCounters().notAccepted, 0u);
}

TEST(RtpLayerLoopback, ReceiveStampsLieWithinMillisecondsOfTheSend)
{
    SessionPair pair;
    ASSERT_NE(pair.port, 0);
    pair.server.Start();
    constexpr uint32_t kPackets = 200;
    for (uint32_t i = 0; i < kPackets; ++i) {
        const std::vector<uint8_t> payload = payloadFor(i, 64);
        ASSERT_EQ(pair.client.session().SendPacket(payload.data(), payload.size(), 127, false, 0), RTP_OK);
        // Sending one packet at a time keeps queueing behind earlier packets out of the measured
        // delay.
        ASSERT_TRUE(kxtest::WaitUntil([&] { return pair.server.Count() == i + 1; }));
    }
    pair.server.Stop();
    std::vector<int32_t> delays;
    for (const tTakenPacket& packet : pair.server.Taken())
        delays.push_back(static_cast<int32_t>(packet.receiveStamp - sendStampOf(packet)));
    // Sorted, the front is the smallest delay, the middle the median and the back the largest. The
    // tight limit goes on the median, so one slow wake-up cannot fail it.
    std::sort(delays.begin(), delays.end());
    EXPECT_GE(delays.front(), 0);
    EXPECT_LE(delays[delays.size() / 2], 2) << "median receive delay";
    // A thread descheduled on a busy machine may add a little; the stamp still comes
    // from the moment the datagram is read, not from a later step.
    EXPECT_LE(delays.back(), 100);
}

TEST(RtpLayerLoopback, AcceptListDropsOtherSenders)
{
    SessionPair pair;
    ASSERT_NE(pair.port, 0);
    pair.server.Start();
    // Valid RTP from an address outside the list, and from the client's address but
    // another port.
    const std::vector<uint8_t> foreign = Hex("80 7f 00 01 00 00 00 00 0b ad 0b ad 0b 00 00 00 00 00");
    RawUdp third("127.0.0.3", 0);
    RawUdp otherPort(kClientAddress, 0);
    ASSERT_GE(third.fd, 0);
    ASSERT_GE(otherPort.fd, 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(third.SendTo(kServerAddress, pair.port, foreign));
    // The sixth refused datagram: its address is on the list but its port is not, so the list has
    // to match on both.
    ASSERT_TRUE(otherPort.SendTo(kServerAddress, pair.port, foreign));
    const uint8_t hello[] = {1, 2, 3};
    ASSERT_EQ(pair.client.session().SendPacket(hello, sizeof hello, 127, false, 0), RTP_OK);

    // Waits for both figures, since the accepted packet alone would not show that the six others
    // were looked at.
    ASSERT_TRUE(kxtest::WaitUntil(
        [&] { return pair.server.Count() == 1 && pair.server.session().GetCounters().notAccepted == 6; }))
        << "not accepted: " << pair.server.session().GetCounters().notAccepted;
    pair.server.Stop();
    const std::vector<tTakenPacket> taken = pair.server.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].sourceAddress, Ipv4(kClientAddress));
    EXPECT_EQ(taken[0].payload, std::vector<uint8_t>(hello, hello + 3));
}

TEST(RtpLayerLoopback, InvalidDatagramsAreCountedAndDropped)
{
    SessionPair pair;
    ASSERT_NE(pair.port, 0);
    pair.server.Start();
    RawUdp injector(kClientAddress, 0);
    ASSERT_GE(injector.fd, 0);
    // The injector's port is not the client's, so accept every sender for this test.
    ASSERT_EQ(pair.server.session().SetReceiveMode(RTP_RECEIVE_ACCEPT_ALL), RTP_OK);
    // In order: empty, a single byte, version 1 instead of 2, a count of 15 contributing sources
    // with none present, and a padding flag whose last byte gives a padding length of 0.
    const char* bad[] = {"", "80", "40 7f 00 01 00 00 00 00 00 00 00 01", "8f 7f 00 01 00 00 00 00 00 00 00 01",
                         "a0 7f 00 01 00 00 00 00 00 00 00 01 00"};
    for (const char* datagram : bad)
        ASSERT_TRUE(injector.SendTo(kServerAddress, pair.port, Hex(datagram)));
    ASSERT_TRUE(injector.SendTo(kServerAddress, pair.port, Hex("80 7f 00 01 00 00 00 00 00 00 00 01 aa")));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return pair.server.Count() == 1; }));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return pair.server.session().GetCounters().invalid == 5; }));
}

TEST(RtpLayerLoopback, OwnPacketsAreKeptOnlyWhenAccepted)
{
    for (bool acceptOwn : {true, false}) {
        tRTPSessionParams params = kxtest::ClientSessionParams();
        params.acceptOwnPackets = acceptOwn;
        CPolledLayerSession self(kClientAddress);
        const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) { return self.Open(p, params) == RTP_OK; });
        ASSERT_NE(port, 0);
        ASSERT_EQ(self.session().AddDestination(Ipv4(kClientAddress), port), RTP_OK);
        self.Start();
        const uint8_t byte = 7;
        ASSERT_EQ(self.session().SendPacket(&byte, 1, 127, false, 0), RTP_OK);
        // Whichever way the packet goes, one of the two counts moves, so the wait can end in both
        // rounds and the check after it tells them apart.
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            return self.Count() == 1 || self.session().GetCounters().ownPackets == 1;
        }));
        self.Stop();
        EXPECT_EQ(self.Count(), acceptOwn ? 1u : 0u) << "accept own packets " << acceptOwn;
    }
}

int socketOption(int fd, int level, int name)
{
    // Stays -1 if getsockopt fails, so a failed read does not pass for an option value of 0.
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

TEST(RtpLayerSockets, TheRtpSocketAloneIsMarkedExpeditedForwarding)
{
    CPolledLayerSession session(kClientAddress);
    ASSERT_NE(kxtest::WithUdpPortPair([&](uint16_t p) { return session.Open(p) == RTP_OK; }), 0);
    // 0xB8 is code point 46 shifted past the two low bits: 46 * 4 = 184.
    EXPECT_EQ(socketOption(session.session().GetRTPSocket(), IPPROTO_IP, IP_TOS), 0xB8);
    EXPECT_EQ(socketOption(session.session().GetRTCPSocket(), IPPROTO_IP, IP_TOS), 0);
}

TEST(RtpLayerSockets, ReadsBackTheBufferSizesTheKernelMade)
{
    CPolledLayerSession session(kClientAddress);
    ASSERT_NE(kxtest::WithUdpPortPair([&](uint16_t p) { return session.Open(p) == RTP_OK; }), 0);
    const tRTPSocketBufferSizes sizes = session.session().GetSocketBufferSizes();
    EXPECT_EQ(sizes.rtpReceive, socketOption(session.session().GetRTPSocket(), SOL_SOCKET, SO_RCVBUF));
    EXPECT_EQ(sizes.rtcpSend, socketOption(session.session().GetRTCPSocket(), SOL_SOCKET, SO_SNDBUF));
    // Linux keeps twice the size asked for, after clamping it to rmem_max.
    std::ifstream limit("/proc/sys/net/core/rmem_max");
    int rmemMax = 0;
    if (limit >> rmemMax) {
        // ClientTransmissionParams asks for 1000000. With an rmem_max of 212992 the clamp wins and
        // the result is 425984.
        EXPECT_EQ(sizes.rtpReceive, 2 * std::min(1000000, rmemMax));
    }
}

// Polls the session itself because its users start no polling thread. The result is empty if no
// datagram came before the wait gave up.
std::vector<uint8_t> awaitDatagram(CRTPLayerSession& polled, const RawUdp& capture)
{
    std::vector<uint8_t> got;
    kxtest::WaitUntil([&] {
        polled.Poll();
        got = capture.TryReceive();
        return !got.empty();
    });
    return got;
}

TEST(RtpLayerRtcp, ReportsOnTheNextPortCarryTheCnameVelmoraWithoutALoginName)
{
    tRTPSessionParams params = kxtest::ClientSessionParams();
    params.minimumRTCPInterval = 0.05;
    params.loginName = [](std::string&) { return false; };
    CPolledLayerSession client(kClientAddress);
    std::unique_ptr<RawUdp> rtpSink;
    std::unique_ptr<RawUdp> rtcpCapture;
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        // Both capture sockets are made anew for each port tried, and assigning the new one closes
        // the last. They must be bound before the client sends, or its reports would be lost.
        rtpSink = std::make_unique<RawUdp>(kServerAddress, p);
        rtcpCapture = std::make_unique<RawUdp>(kServerAddress, static_cast<uint16_t>(p + 1));
        if (rtpSink->fd < 0 || rtcpCapture->fd < 0)
            return false;
        return client.Open(p, params) == RTP_OK;
    });
    ASSERT_NE(port, 0);
    CRTPLayerSession& session = client.session();
    ASSERT_EQ(session.AddDestination(Ipv4(kServerAddress), port), RTP_OK);

    // Has to come before the sends below, since the first report is expected to be a receiver
    // report.
    const std::vector<uint8_t> first = awaitDatagram(session, *rtcpCapture);
    tRTCPCompound report;
    ASSERT_EQ(RTCPParseCompound(first, report), RTCP_OK) << ToHex(first);
    EXPECT_FALSE(report.senderReport) << "nothing was sent yet, so a receiver report";
    EXPECT_EQ(report.reporterSsrc, session.GetLocalSSRC());
    ASSERT_EQ(report.names.size(), 1u);
    EXPECT_EQ(report.names[0].ssrc, session.GetLocalSSRC());
    EXPECT_EQ(report.names[0].cname.substr(0, 8), "velmora@");
    EXPECT_EQ(std::string(report.names[0].cname), session.GetLocalCNAME());

    const uint8_t payload[100] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(session.SendPacket(payload, sizeof payload, 127, false, 90), RTP_OK);
    const std::vector<uint8_t> second = awaitDatagram(session, *rtcpCapture);
    ASSERT_EQ(RTCPParseCompound(second, report), RTCP_OK) << ToHex(second);
    EXPECT_TRUE(report.senderReport);
    ByteReader sender(second.data(), second.size());
    uint32_t packets = 0;
    uint32_t octets = 0;
    // Skips the 4-byte RTCP header, 4 of SSRC, 8 of NTP time and 4 of RTP timestamp to reach the
    // packet and octet counts.
    sender.skip(20);
    sender.be32(packets);
    sender.be32(octets);
    EXPECT_EQ(packets, 3u);
    // 3 * 100 payload bytes; headers are not counted, whereas the datagram on the RTP port is 12 +
    // 100 = 112.
    EXPECT_EQ(octets, 300u);
    EXPECT_EQ(rtpSink->TryReceive().size(), 112u) << "the RTP itself went to P, not P + 1";
}

TEST(RtpLayerRtcp, ReceivedReportsNameTheirSource)
{
    tRTPSessionParams params = kxtest::ClientSessionParams();
    params.minimumRTCPInterval = 0.05;
    SessionPair pair(params);
    ASSERT_NE(pair.port, 0);
    const uint8_t byte = 1;
    ASSERT_EQ(pair.client.session().SendPacket(&byte, 1, 127, false, 0), RTP_OK);
    CRTPLayerSession& server = pair.server.session();
    std::string named;
    // The packet stays queued, so its source stays in the iteration.
    ASSERT_TRUE(kxtest::WaitUntil([&] {
        // The client's poll gives its report a chance to go out and the server's poll reads it.
        // Polling happens outside the data access, which is closed again before the next round.
        pair.client.session().Poll();
        server.Poll();
        if (server.BeginDataAccess() != RTP_OK)
            return false;
        if (server.GotoFirstSourceWithData())
            named = server.GetCurrentSourceInfo()->GetCNAME();
        server.EndDataAccess();
        // The name comes from the RTCP report, not from the RTP packet, so early rounds can find
        // the source while its name is still empty.
        return !named.empty();
    }));
    EXPECT_EQ(named, pair.client.session().GetLocalCNAME());
    EXPECT_GE(server.GetCounters().rtcpReceived, 1u);
}

} // namespace
