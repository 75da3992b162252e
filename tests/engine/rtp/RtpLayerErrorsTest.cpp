// How the layer fails: calls before a session exists (-62), socket options it cannot set
// (-81 for the RTP socket's type of service and the RTCP send buffer), ports it cannot
// bind, parameters and sends it refuses, and the texts of every code.
#include "RtpLayerPeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

using namespace kxrtp;
using kxtest::Ipv4;
using kxtest::kClientAddress;
using kxtest::kServerAddress;

namespace {

// True when address:port can be bound right now.
bool udpPortFree(const char* address, uint16_t port)
{
    // The probe sets no address-sharing option, so the bind fails while another socket holds the
    // port. A socket that could not be opened also reads as not free, since bind fails on -1.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = kxtest::LoopbackAddress(address, port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

TEST(RtpLayerErrors, EveryCallBeforeCreateIsNotCreated)
{
    CRTPLayerSession session;
    const uint8_t byte = 0;
    // Starts true so that the check below shows the refused wait writes false rather than leaving
    // the flag alone.
    bool available = true;
    EXPECT_FALSE(session.IsActive());
    EXPECT_EQ(session.SendPacket(&byte, 1, 127, false, 0), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.Poll(), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.WaitForIncomingData(1, &available), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_FALSE(available);
    EXPECT_EQ(session.BeginDataAccess(), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.EndDataAccess(), ERR_RTP_NOT_IN_DATA_ACCESS);
    EXPECT_EQ(session.AddDestination(Ipv4(kServerAddress), 5000), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.AddToAcceptList(Ipv4(kServerAddress), 5000), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.SetReceiveMode(RTP_RECEIVE_ACCEPT_SOME), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_FALSE(session.GotoFirstSourceWithData());
    EXPECT_EQ(session.GetNextPacket(), nullptr);
}

TEST(RtpLayerErrors, DestroyReturnsToNotCreatedAndFreesThePorts)
{
    CRTPLayerSession session;
    // Create runs inside the port search, which hands back the base port the callback accepted, or
    // 0 when none worked.
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        return session.Create(kxtest::ClientSessionParams(), kxtest::ClientTransmissionParams(kClientAddress, p)) ==
               RTP_OK;
    });
    ASSERT_NE(port, 0);
    // The session itself holds these ports, so a second bind would fail. Getting the
    // already-created code instead shows that the session's state is looked at before binding.
    EXPECT_EQ(session.Create(kxtest::ClientSessionParams(), kxtest::ClientTransmissionParams(kClientAddress, port)),
              ERR_RTP_SESSION_ALREADY_CREATED);
    session.Destroy();
    const uint8_t byte = 0;
    EXPECT_EQ(session.SendPacket(&byte, 1, 127, false, 0), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_EQ(session.BeginDataAccess(), ERR_RTP_SESSION_NOT_CREATED);
    EXPECT_TRUE(udpPortFree(kClientAddress, port));
    EXPECT_TRUE(udpPortFree(kClientAddress, static_cast<uint16_t>(port + 1)));
}

// One row singles out a setsockopt call by level, option and how many times that pair has been set
// so far, and gives the code Create must return when that call fails.
struct OptionFailure {
    const char* name;
    int level;
    int option;
    int occurrence; // 1: the RTP socket's, 2: the RTCP socket's
    int expected;
};

// The occurrence numbers rely on Create setting an option on the RTP socket before it sets the
// same option on the RTCP socket. SO_SNDBUF shows the difference: failing its first call yields
// the RTP send buffer code, failing its second the general socket option code. Reordering those
// calls in Create would shift the expected codes.
const OptionFailure kOptionFailures[] = {
    {"RTP type of service", IPPROTO_IP, IP_TOS, 1, ERR_RTP_CANT_SET_SOCKET_OPTION},
    {"RTCP send buffer", SOL_SOCKET, SO_SNDBUF, 2, ERR_RTP_CANT_SET_SOCKET_OPTION},
    {"RTP receive buffer", SOL_SOCKET, SO_RCVBUF, 1, ERR_RTP_CANT_SET_RTP_RECEIVE_BUFFER},
    {"RTP send buffer", SOL_SOCKET, SO_SNDBUF, 1, ERR_RTP_CANT_SET_RTP_SEND_BUFFER},
    {"RTCP receive buffer", SOL_SOCKET, SO_RCVBUF, 2, ERR_RTP_CANT_SET_RTCP_RECEIVE_BUFFER},
    {"multicast TTL", IPPROTO_IP, IP_MULTICAST_TTL, 1, ERR_RTP_CANT_SET_MULTICAST_TTL},
};

class RtpLayerOptionFailure : public ::testing::TestWithParam<OptionFailure> {};

TEST_P(RtpLayerOptionFailure, ClosesBothSocketsAndFails)
{
    const OptionFailure& f = GetParam();
    CRTPLayerSession session;
    int result = RTP_OK;
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        tRTPUDPv4Params transmission = kxtest::ClientTransmissionParams(kClientAddress, p);
        // Counts afresh for each port tried. Kept across tries, the count could already be past
        // the wanted occurrence on the second port, and no call would fail.
        int seen = 0;
        transmission.setSocketOption = [&](int fd, int level, int name, const void* value, socklen_t length) {
            // The && chain raises the count on a matching level and option alone. For the RTCP
            // send buffer row, the first SO_SNDBUF call makes seen 1 and goes through to the
            // kernel; the second makes it 2 and fails.
            if (level == f.level && name == f.option && ++seen == f.occurrence) {
                errno = EPERM;
                return -1;
            }
            return ::setsockopt(fd, level, name, value, length);
        };
        // The callback accepts the port after the planned failure as well as after success, so the
        // checks below know which pair has to be free again.
        result = session.Create(kxtest::ClientSessionParams(), transmission);
        // A failure to bind means the port was taken meanwhile: try another.
        return result != ERR_RTP_CANT_BIND_RTP_SOCKET && result != ERR_RTP_CANT_BIND_RTCP_SOCKET;
    });
    ASSERT_NE(port, 0);
    EXPECT_EQ(result, f.expected);
    EXPECT_FALSE(session.IsActive());
    EXPECT_TRUE(udpPortFree(kClientAddress, port)) << "the RTP socket was left open";
    EXPECT_TRUE(udpPortFree(kClientAddress, static_cast<uint16_t>(port + 1))) << "the RTCP socket was left open";
    // This time no hook is set and the same ports are used, so success needs both sockets closed
    // and the session back in its initial state.
    EXPECT_EQ(session.Create(kxtest::ClientSessionParams(), kxtest::ClientTransmissionParams(kClientAddress, port)),
              RTP_OK)
        << "a failed Create leaves the session ready for another";
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpLayerOptionFailure, ::testing::ValuesIn(kOptionFailures),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "multicast TTL" becomes multicast_TTL. The names must also stay
                             // distinct after this change.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RtpLayerErrors, PortsTakenElsewhereFailToBind)
{
    // The value is both the offset of the blocked port and the choice of expected code: 0 blocks
    // the RTP port p, 1 blocks the RTCP port p + 1.
    for (int taken : {0, 1}) {
        CRTPLayerSession session;
        int result = RTP_OK;
        uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = kxtest::LoopbackAddress(kClientAddress, static_cast<uint16_t>(p + taken));
            const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            // Create runs only while this test holds the blocked port, so the failure has a known
            // cause. Without the hold the result would say nothing, and the pair is turned down.
            if (held)
                result = session.Create(kxtest::ClientSessionParams(),
                                        kxtest::ClientTransmissionParams(kClientAddress, p));
            ::close(fd);
            return held;
        });
        ASSERT_NE(port, 0);
        EXPECT_EQ(result, taken ? ERR_RTP_CANT_BIND_RTCP_SOCKET : ERR_RTP_CANT_BIND_RTP_SOCKET);
        // With taken at 1 the RTP port itself was free to bind, so this shows that the failure on
        // the RTCP port also released it.
        EXPECT_TRUE(udpPortFree(kClientAddress, port));
    }
}

TEST(RtpLayerErrors, AnOddPortBaseWorks)
{
    CRTPLayerSession session;
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        // Even bases are turned down before Create is reached. RTP by custom takes an even port
        // with RTCP on the odd one above; the layer must work without that.
        return p % 2 == 1 && session.Create(kxtest::ClientSessionParams(),
                                            kxtest::ClientTransmissionParams(kClientAddress, p)) == RTP_OK;
    });
    ASSERT_NE(port, 0);
    EXPECT_EQ(port % 2, 1);
}

TEST(RtpLayerErrors, RefusedParameters)
{
    struct Case {
        const char* name;
        void (*change)(tRTPSessionParams&, tRTPUDPv4Params&);
        int expected;
    };
    // The limits sit on their edges: 12 bytes is a bare RTP header with no room for payload, and
    // 65508 is one more than the 65507 bytes UDP over IPv4 can carry (65535 - 20 - 8). A base of
    // 65535 leaves no port above it for RTCP.
    const Case cases[] = {
        {"no timestamp unit", [](tRTPSessionParams& s, tRTPUDPv4Params&) { s.ownTimestampUnit = 0; },
         ERR_RTP_SESSION_BAD_PARAMETERS},
        {"packet no larger than a header", [](tRTPSessionParams& s, tRTPUDPv4Params&) { s.maximumPacketSize = 12; },
         ERR_RTP_SESSION_BAD_PARAMETERS},
        {"packet beyond UDP", [](tRTPSessionParams& s, tRTPUDPv4Params&) { s.maximumPacketSize = 65508; },
         ERR_RTP_SESSION_BAD_PARAMETERS},
        {"no bandwidth", [](tRTPSessionParams& s, tRTPUDPv4Params&) { s.sessionBandwidth = 0; },
         ERR_RTP_SESSION_BAD_PARAMETERS},
        {"port base 0", [](tRTPSessionParams&, tRTPUDPv4Params& u) { u.portBase = 0; }, ERR_RTP_PORT_BASE_INVALID},
        {"port base 65535", [](tRTPSessionParams&, tRTPUDPv4Params& u) { u.portBase = 65535; },
         ERR_RTP_PORT_BASE_INVALID},
    };
    for (const Case& c : cases) {
        tRTPSessionParams params = kxtest::ClientSessionParams();
        tRTPUDPv4Params transmission = kxtest::ClientTransmissionParams(kClientAddress, 40000);
        c.change(params, transmission);
        CRTPLayerSession session;
        EXPECT_EQ(session.Create(params, transmission), c.expected) << c.name;
        EXPECT_FALSE(session.IsActive()) << c.name;
    }
}

TEST(RtpLayerErrors, RefusedSendsAndAddresses)
{
    CRTPLayerSession session;
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        return session.Create(kxtest::ClientSessionParams(), kxtest::ClientTransmissionParams(kClientAddress, p)) ==
               RTP_OK;
    });
    ASSERT_NE(port, 0);
    const std::vector<uint8_t> big(4000, 0);
    // 4000 bytes is the whole datagram, the 12-byte header included.
    EXPECT_EQ(session.SendPacket(big.data(), 3988, 127, false, 0), RTP_OK);
    EXPECT_EQ(session.SendPacket(big.data(), 3989, 127, false, 0), ERR_RTP_PACKET_TOO_LARGE);
    EXPECT_EQ(session.SendPacket(big.data(), 1, 128, false, 0), ERR_RTP_PAYLOAD_TYPE_INVALID);
    EXPECT_EQ(session.SendPacket(big.data(), 1, 71, true, 0), RTP_OK);
    // With the marker bit, types 72 to 76 make the second header byte 200 to 204, which are RTCP
    // packet types. They are refused with or without the marker, while the neighbours 71 and 77
    // pass.
    EXPECT_EQ(session.SendPacket(big.data(), 1, 72, false, 0), ERR_RTP_PAYLOAD_TYPE_INVALID);
    EXPECT_EQ(session.SendPacket(big.data(), 1, 76, true, 0), ERR_RTP_PAYLOAD_TYPE_INVALID);
    EXPECT_EQ(session.SendPacket(big.data(), 1, 77, true, 0), RTP_OK);
    // A null payload is refused when a length comes with it, under the same code as an oversized
    // one; with length 0 it makes a header-only packet.
    EXPECT_EQ(session.SendPacket(nullptr, 5, 127, false, 0), ERR_RTP_PACKET_TOO_LARGE);
    EXPECT_EQ(session.SendPacket(nullptr, 0, 127, false, 0), RTP_OK);

    EXPECT_EQ(session.AddDestination(0, port), ERR_RTP_ADDRESS_INVALID);
    EXPECT_EQ(session.AddDestination(Ipv4(kServerAddress), 0), ERR_RTP_ADDRESS_INVALID);
    // A destination also needs the port above for RTCP, and 65535 has none.
    EXPECT_EQ(session.AddDestination(Ipv4(kServerAddress), 65535), ERR_RTP_ADDRESS_INVALID);
    EXPECT_EQ(session.AddDestination(Ipv4(kServerAddress), port), RTP_OK);
    EXPECT_EQ(session.AddDestination(Ipv4(kServerAddress), port), ERR_RTP_ALREADY_A_DESTINATION);
    EXPECT_EQ(session.AddToAcceptList(Ipv4(kServerAddress), port), RTP_OK);
    EXPECT_EQ(session.AddToAcceptList(Ipv4(kServerAddress), port), ERR_RTP_ALREADY_IN_ACCEPT_LIST);
    EXPECT_EQ(session.SetReceiveMode(static_cast<eRTPReceiveMode>(7)), ERR_RTP_RECEIVE_MODE_INVALID);
}

TEST(RtpLayerErrors, EveryCodeHasItsOwnText)
{
    // The list is kept by hand: a code added to the layer is checked here only once it is added to
    // this array.
    const int codes[] = {RTP_OK,
                         ERR_RTP_SESSION_ALREADY_CREATED,
                         ERR_RTP_SESSION_BAD_PARAMETERS,
                         ERR_RTP_SESSION_NOT_CREATED,
                         ERR_RTP_PACKET_TOO_LARGE,
                         ERR_RTP_PAYLOAD_TYPE_INVALID,
                         ERR_RTP_ADDRESS_INVALID,
                         ERR_RTP_ALREADY_IN_ACCEPT_LIST,
                         ERR_RTP_ALREADY_A_DESTINATION,
                         ERR_RTP_RECEIVE_MODE_INVALID,
                         ERR_RTP_NOT_IN_DATA_ACCESS,
                         ERR_RTP_PORT_BASE_INVALID,
                         ERR_RTP_CANT_CREATE_RTP_SOCKET,
                         ERR_RTP_CANT_CREATE_RTCP_SOCKET,
                         ERR_RTP_CANT_BIND_RTP_SOCKET,
                         ERR_RTP_CANT_BIND_RTCP_SOCKET,
                         ERR_RTP_CANT_SET_MULTICAST_TTL,
                         ERR_RTP_CANT_SET_RTP_RECEIVE_BUFFER,
                         ERR_RTP_CANT_SET_RTP_SEND_BUFFER,
                         ERR_RTP_CANT_SET_RTCP_RECEIVE_BUFFER,
                         ERR_RTP_CANT_SET_SOCKET_OPTION,
                         ERR_RTP_SEND_FAILED,
                         ERR_RTP_RTCP_SEND_FAILED,
                         ERR_RTP_WAIT_FAILED};
    std::set<std::string> texts;
    for (int code : codes) {
        const std::string text = RTPGetErrorString(code);
        // The text for an unlisted code begins with Unknown, as the -20 check below shows, so
        // finding the word means the code has no text.
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << code;
        EXPECT_TRUE(texts.insert(text).second) << "shared text for " << code;
    }
    EXPECT_EQ(ERR_RTP_SESSION_NOT_CREATED, -62);
    EXPECT_EQ(ERR_RTP_CANT_SET_SOCKET_OPTION, -81);
    // The engine's own code for a session that is not active has no layer meaning.
    EXPECT_EQ(RTPGetErrorString(-20), "Unknown RTP error code -20");
    EXPECT_NE(std::string(RTPLayerVersion()), "");
}

TEST(RtpLayerErrors, DestroyWhileAnotherThreadPollsAndTwoSend)
{
    kxtest::CPolledLayerSession polled(kClientAddress);
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) { return polled.Open(p) == RTP_OK; });
    ASSERT_NE(port, 0);
    // The session is its own destination and keeps its own packets. With echo on, the polling
    // thread sends each packet it takes back out, so it too is sending when Destroy comes.
    ASSERT_EQ(polled.session().AddDestination(Ipv4(kClientAddress), port), RTP_OK);
    polled.Start(/*echo*/ true);
    std::atomic<bool> stop{false};
    std::atomic<int> afterDestroy{0};
    auto sender = [&] {
        const uint8_t byte = 1;
        for (int i = 0; i < 10000000 && !stop; ++i) {
            if (polled.session().SendPacket(&byte, 1, 127, false, 1) == ERR_RTP_SESSION_NOT_CREATED)
                ++afterDestroy;
        }
    };
    std::thread first(sender);
    std::thread second(sender);
    // Waits for real traffic, so that Destroy lands while the polling thread and both senders are
    // at work.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return polled.Count() > 100; }));
    polled.session().Destroy();
    // At least one send must see the closed session before the senders are told to stop; otherwise
    // they could leave without a call made after Destroy.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return afterDestroy > 0; }));
    stop = true;
    first.join();
    second.join();
    polled.Stop();
    EXPECT_FALSE(polled.session().IsActive());
}

} // namespace
