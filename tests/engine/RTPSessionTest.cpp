// The engine's RTP session on loopback: a client session on 127.0.0.1:P facing a game
// server on 127.0.0.2:P (another engine, or a bare layer session standing in for one).
// Opening, dispatch to the engine, the hello handshake, frame reports, keep-alives and
// the RTP-or-TCP send.
#include "HexBytes.h"
#include "LogCapture.h"
#include "RtpTestEngine.h"
#include "TestEngine.h"
#include "engine/RTPPayload.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using kxtest::CPolledLayerSession;
using kxtest::Ipv4;
using kxtest::kClientAddress;
using kxtest::kServerAddress;
using kxtest::RtpTestEngine;

namespace {

// The engine packets among what a bare peer took, in arrival order.
std::vector<std::vector<uint8_t>> enginePackets(CPolledLayerSession& peer, uint16_t type)
{
    std::vector<std::vector<uint8_t>> found;
    for (const kxtest::tTakenPacket& taken : peer.Taken()) {
        tKXNetHeader header;
        ByteReader reader(taken.payload.data(), taken.payload.size());
        // Both the type and the exact length have to fit, which filters out the opening packets
        // and the keep-alives the peer also took. What is returned is the payload without its six
        // header bytes.
        if (KXReadNetHeader(reader, header) && header.type == type && header.length + 6 == taken.payload.size())
            found.emplace_back(taken.payload.begin() + 6, taken.payload.end());
    }
    return found;
}

tKXPacketHelloRTP helloOf(const std::vector<uint8_t>& payload)
{
    tKXPacketHelloRTP hello;
    // The result is not checked, so callers should pass only payloads that were framed as a hello,
    // such as those found by enginePackets.
    KXReadPacketHelloRTP(payload, hello);
    return hello;
}

std::vector<uint8_t> packet(uint16_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    KXWritePacket(writer, type, payload);
    return bytes;
}

std::vector<uint8_t> helloPacket(uint32_t own, uint32_t peer, uint16_t number = 1)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    // The sender is given as a game server because the bare peer stands in for one. A peer id of 0
    // says that the sender does not know the other side's id yet.
    KXWritePacketHelloRTP(writer, tKXPacketHelloRTP{KX_ENTITY_GAME_SERVER, number, own, peer});
    return packet(KX_PACKET_HELLO_RTP, payload);
}

// A client engine whose session faces a bare layer session on the server address.
struct ClientAndPeer {
    // Members are destroyed in reverse order, so the test's hold on the record goes first, then
    // the peer, and the client engine with its session last.
    RtpTestEngine client{kClientAddress};
    CPolledLayerSession peer{kServerAddress};
    std::shared_ptr<tEngineConnectInfo> record;
    uint16_t port = 0;

    // With start false the engine is never started, and the test calls the session itself. The
    // tests that count reports and keep-alives rely on that.
    explicit ClientAndPeer(bool start = true)
    {
        if (start) {
            // ASSERT macros return from the function and cannot be used in a constructor. Failures
            // are therefore only noted here, and each test asserts that port is not 0 before going
            // on.
            EXPECT_TRUE(client.Start());
        }
        record = kxtest::AddIdleRecord(client);
        // Both ends use the same port number, which works because their loopback addresses differ.
        // When one end cannot be set up, the callback returns false and must leave nothing open.
        port = kxtest::WithUdpPortPair([&](uint16_t p) {
            if (peer.Open(p) != 0)
                return false;
            if (!client.session.Create(&client, record.get(), kServerAddress, p)) {
                // The peer is already bound to this port, so it is closed again before another
                // attempt opens it.
                peer.session().Destroy();
                return false;
            }
            return true;
        });
        EXPECT_NE(port, 0);
        kxrtp::CRTPLayerSession& layer = peer.session();
        // The filter and the destination are set before the peer starts to read, so that only
        // packets from the client's address and port are taken.
        EXPECT_EQ(layer.SetReceiveMode(kxrtp::RTP_RECEIVE_ACCEPT_SOME), 0);
        EXPECT_EQ(layer.AddToAcceptList(Ipv4(kClientAddress), port), 0);
        EXPECT_EQ(layer.AddDestination(Ipv4(kClientAddress), port), 0);
        peer.Start();
    }
    int Send(const std::vector<uint8_t>& bytes, bool marker = false)
    {
        // Returns the layer's own code, 0 when the packet was sent. The last argument is the
        // timestamp increment, which these tests do not need.
        return peer.session().SendPacket(bytes.data(), bytes.size(), KX_RTP_PAYLOAD_TYPE, marker, 0);
    }
};

TEST(RtpSession, CreateSendsOneHundredOpeningPacketsToTheServer)
{
    ClientAndPeer both;
    ASSERT_NE(both.port, 0);
    // The wait is for exactly 100, so a session that sends fewer, or one that has already gone
    // past it, fails here.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return both.peer.Count() == 100; }));
    for (const kxtest::tTakenPacket& taken : both.peer.Taken()) {
        EXPECT_EQ(ToHex(taken.payload), "61 61 61 61 61 61 61 61 61 00");
        EXPECT_EQ(taken.payloadType, 127);
        EXPECT_FALSE(taken.marker);
        EXPECT_EQ(taken.timestamp, both.peer.Taken()[0].timestamp) << "no timestamp increment";
    }
    EXPECT_TRUE(both.client.session.IsActive());
}

// A session that was never created must tell its callers so without touching the network: sending
// gives an error code, while a keep-alive counts as nothing to do and returns 0.
TEST(RtpSession, BeforeCreateNothingIsSent)
{
    CRTPClientSession session;
    const uint8_t byte = 0;
    EXPECT_EQ(session.SendSinglePacket(&byte, 1, KX_RTP_PAYLOAD_TYPE, false, 0), KX_RTP_SESSION_NOT_ACTIVE);
    EXPECT_EQ(session.NATKeepAlive(), 0);
    EXPECT_EQ(session.GetLayerSession().GetCounters().rtpSent, 0u);
    EXPECT_FALSE(CRTPSession::CheckError(0, __LINE__));
    // The capture starts here so that the next check sees only what CheckError writes for -62.
    // That check has to come before the -20 below, which does log a line.
    LogCapture log;
    EXPECT_TRUE(CRTPSession::CheckError(kxrtp::ERR_RTP_SESSION_NOT_CREATED, __LINE__));
    EXPECT_TRUE(log.Messages().empty()) << "-62 is an error that is not logged";
    // KX_RTP_SESSION_NOT_ACTIVE is -20. CheckError has no text for it and falls back to the number
    // and the line it was given, here 42.
    EXPECT_TRUE(CRTPSession::CheckError(KX_RTP_SESSION_NOT_ACTIVE, 42));
    EXPECT_TRUE(log.Contains("Unknown RTP error code -20 at line 42"));
}

TEST(RtpSession, CreateFailuresLeaveTheSessionInactive)
{
    RtpTestEngine engine(kClientAddress);
    auto record = kxtest::AddIdleRecord(engine);
    LogCapture log;
    // The two attempts fail at different places: the first on text that is no address, the second
    // with a good address but port 0. Both use one session, so a failed Create must also leave it
    // fit for another try.
    EXPECT_FALSE(engine.session.Create(&engine, record.get(), "not an address", 40000));
    EXPECT_TRUE(log.Contains("RTPSession Bad IP address specified"));
    EXPECT_FALSE(engine.session.IsActive());
    EXPECT_FALSE(engine.session.Create(&engine, record.get(), kServerAddress, 0));
    EXPECT_TRUE(log.Contains("RTPSession Create Error"));
    EXPECT_FALSE(engine.session.IsActive());
}

TEST(RtpSession, ReceivedPacketsReachTheEngineThreadAndOthersAreDropped)
{
    ClientAndPeer both;
    ASSERT_NE(both.port, 0);
    LogCapture log;
    // The server's destination marker, a keep-alive and a short hello go nowhere.
    both.Send(Hex("78 78 78 78 78 78 78 78 78 78"), true);
    both.Send(Hex("21"));
    both.Send(Hex("0b 00 00 00 00 00"));
    // The flags 02 02 are 0x0202, which holds packet index 1 in bits 9 and up, with bit 0 clear.
    // The data therefore starts after six bytes and is aa bb.
    both.Send(packet(KX_PACKET_VIDEO, Hex("07 00 10 00 02 02 aa bb")));
    both.Send(packet(KX_PACKET_AUDIO, Hex("08 00 20 00 00 00 cc")));
    both.Send(packet(KX_PACKET_DATA_DISPLAY_UPDATE, Hex("00 01 00 05 00 00 00")));
    both.Send(packet(KX_PACKET_FRAME_DEBUG_INFO, Hex("01 00 02 07 00")));
    both.Send(helloPacket(0x01020304, 0));
    // A frame report is well formed and passes the payload checks, but the client has no use for
    // one. It must be dropped at the dispatch, which is why six valid packets lead to only five
    // handed on.
    both.Send(packet(KX_PACKET_FRAME_REPORT, Hex("01 00 00 00 ff ff ff ff 00")));

    ASSERT_TRUE(kxtest::WaitUntil([&] { return both.client.Handed().size() == 5; }))
        << both.client.Handed().size();
    // One copy is taken for all the checks below, so they look at the same state while the other
    // threads keep running.
    const std::vector<kxtest::tHandedPacket> handed = both.client.Handed();
    const uint16_t types[] = {KX_PACKET_VIDEO, KX_PACKET_AUDIO, KX_PACKET_DATA_DISPLAY_UPDATE,
                              KX_PACKET_FRAME_DEBUG_INFO, KX_PACKET_HELLO_RTP};
    // The order must be the order of sending, with the three refused packets leaving no gap.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(handed[i].type, types[i]) << i;
        EXPECT_EQ(handed[i].connection, both.record->Connection()) << i;
    }
    EXPECT_EQ(handed[0].avHeader.frameNumber, 7);
    EXPECT_EQ(handed[0].avHeader.PacketIndex(), 1u);
    EXPECT_EQ(ToHex(handed[0].payload), "aa bb");
    // Media carry the RTP receive stamp, taken when the datagram was read.
    EXPECT_NE(handed[0].receiveTime, 0u);
    // The signed difference still works when the millisecond timer wraps. A stamp of 0xfffffff0
    // read at 0x10 gives 0xffffffe0, which is -32 and so still counts as earlier.
    EXPECT_LE(static_cast<int32_t>(handed[0].receiveTime - OSA_ReadAccurateMillisecondTimer()), 0);
    EXPECT_EQ(ToHex(handed[1].payload), "cc");
    EXPECT_EQ(helloOf(handed[4].payload).ownId, 0x01020304u);

    // This needs its own wait, because the report was sent last and the five packets above can all
    // be handed on before it is looked at.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return log.Contains("Unexpected CRTP packet : KX_PACKET_FRAME_REPORT"); }));
    EXPECT_TRUE(log.Contains("Received RTP packet with invalid packet type (30840)"));
    EXPECT_TRUE(log.Contains("Received RTP packet too small for KXNetHeader"));
    EXPECT_TRUE(log.Contains("KX_PACKET_HELLO_RTP payload of 0 bytes is too short"));
    EXPECT_TRUE(both.client.session.IsReceivingData());
    tKXPacketAVdataHeader last;
    ASSERT_TRUE(both.client.session.GetLastVideoAVHeader(last));
    EXPECT_EQ(last.frameNumber, 7);
    // One call has to reset both answers, the one about data and the one about any packet at all.
    both.client.session.ClearReceivingPacketsFlag();
    EXPECT_FALSE(both.client.session.IsReceivingData());
    EXPECT_FALSE(both.client.session.HasReceivedPackets());
}

TEST(RtpSession, TwoEnginesCompleteTheHandshakeWithinHalfASecond)
{
    RtpTestEngine client(kClientAddress);
    RtpTestEngine server(kServerAddress);
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.Start());
    auto clientRecord = kxtest::AddIdleRecord(client);
    auto serverRecord = kxtest::AddIdleRecord(server, KX_ENTITY_CLIENT);
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        if (!client.session.Create(&client, clientRecord.get(), kServerAddress, p))
            return false;
        if (!server.session.Create(&server, serverRecord.get(), kClientAddress, p)) {
            // The client's session is already open on this port. It is closed here so that the
            // next attempt can create it again.
            client.session.GetLayerSession().Destroy();
            return false;
        }
        return true;
    });
    ASSERT_NE(port, 0);

    const auto start = std::chrono::steady_clock::now();
    // The handshake is switched on only once both sessions exist, so the time measured below does
    // not include the search for a port.
    client.handshaking = true;
    server.handshaking = true;
    // The wait allows 2000 ms although the limit is 500. A slow handshake then fails with its
    // measured time instead of a bare timeout.
    ASSERT_TRUE(kxtest::WaitUntil(
        [&] { return clientRecord->handshakeSucceeded.load() && serverRecord->handshakeSucceeded.load(); }, 2000ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Each learnt the other's id from the hellos it received.
    ASSERT_GE(client.HandedCount(KX_PACKET_HELLO_RTP), 1u);
    // The last packet handed to the client can be taken as a hello because the server engine sends
    // nothing else in this test.
    EXPECT_EQ(helloOf(client.Handed().back().payload).ownId, serverRecord->ownHandshakeId);
}

TEST(RtpSession, AWrongYoureIdTeachesThePeerIdWithoutCompletingTheHandshake)
{
    ClientAndPeer both;
    ASSERT_NE(both.port, 0);
    both.client.handshaking = true;
    // The client introduces itself, not knowing the peer yet.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return !enginePackets(both.peer, KX_PACKET_HELLO_RTP).empty(); }));
    const tKXPacketHelloRTP first = helloOf(enginePackets(both.peer, KX_PACKET_HELLO_RTP).front());
    EXPECT_EQ(first.entityType, KX_ENTITY_CLIENT);
    EXPECT_EQ(first.helloNumber, 1);
    EXPECT_EQ(first.peerId, 0u);
    ASSERT_NE(first.ownId, 0u);

    constexpr uint32_t kPeerId = 0xabcdef01;
    // Flipping one bit gives an id that cannot be the client's. The client should learn kPeerId
    // from this hello but must not count itself as recognised.
    ASSERT_EQ(both.Send(helloPacket(kPeerId, first.ownId ^ 1)), 0);
    const auto sent = std::chrono::steady_clock::now();
    // Looks for a hello that names kPeerId, not just for one more hello, since one with peer id 0
    // may already be on its way.
    auto answered = [&] {
        for (const auto& payload : enginePackets(both.peer, KX_PACKET_HELLO_RTP))
            if (helloOf(payload).peerId == kPeerId)
                return true;
        return false;
    };
    // The long wait and the 500 ms check are separate, so an answer that comes late is told apart
    // from one that never comes.
    ASSERT_TRUE(kxtest::WaitUntil(answered, 2000ms));
    // On the next pass, not a whole hello interval later.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);
    EXPECT_FALSE(both.record->handshakeSucceeded.load());

    // Once known, the peer hears from the client only every second.
    const size_t hellos = enginePackets(both.peer, KX_PACKET_HELLO_RTP).size();
    // 600 ms is longer than the half second allowed above and shorter than the one-second pace, so
    // a client still sending at a faster rate would add a hello here.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(enginePackets(both.peer, KX_PACKET_HELLO_RTP).size(), hellos);

    // Now the hello names the client's real id, and that is what completes the handshake.
    ASSERT_EQ(both.Send(helloPacket(kPeerId, first.ownId, 2)), 0);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return both.record->handshakeSucceeded.load(); }));
}

TEST(RtpSession, AFrameReportGoesOncePerFrame)
{
    // The engine is not started, so the only frame reports are those this test asks for.
    ClientAndPeer both(false);
    ASSERT_NE(both.port, 0);
    CRTPClientSession& session = both.client.session;
    LogCapture log;
    // Each call reports the latest frame noted so far: with none there is nothing to send, and a
    // second call for frame 5 is turned down until frame 6 is noted.
    session.SendErrorReport(0);
    EXPECT_TRUE(log.Contains("No last frame, so not sending frame report"));
    session.ReportValidFrame(5);
    session.SendErrorReport(0);
    session.SendErrorReport(0);
    EXPECT_TRUE(log.Contains("Not sending a repeated frame."));
    session.ReportCorruptFrame(6);
    // The stream number travels in one byte, and 300 - 256 = 44, which is 2c. The report is still
    // sent, with a warning in the log.
    session.SendErrorReport(300);
    EXPECT_TRUE(log.Contains("Error report: Truncating stream number"));

    ASSERT_TRUE(kxtest::WaitUntil([&] { return enginePackets(both.peer, KX_PACKET_FRAME_REPORT).size() == 2; }));
    // Waiting for two reports cannot show that there is no third, so a late one gets a short time
    // to arrive before the exact count is checked.
    std::this_thread::sleep_for(20ms);
    const auto reports = enginePackets(both.peer, KX_PACKET_FRAME_REPORT);
    ASSERT_EQ(reports.size(), 2u);
    // Frame 5 valid, then frame 6 corrupt above it, stream 300 cut to a byte (44).
    EXPECT_EQ(ToHex(reports[0]), "05 00 00 00 ff ff ff ff 00");
    // In the mask, bit 0 belongs to the frame reported. Frame 6 is corrupt, so ff becomes fe,
    // while frame 5, now one place up, keeps its bit.
    EXPECT_EQ(ToHex(reports[1]), "06 00 00 00 fe ff ff ff 2c");
}

TEST(RtpSession, KeepAlivesGoAtMostEveryHalfSecond)
{
    kxtest::FakeClock clock;
    ClientAndPeer both(false);
    ASSERT_NE(both.port, 0);
    CRTPClientSession& session = both.client.session;
    // The clock is replaced first and the last keep-alive set after it, so that both times come
    // from the fake clock. The other way round, the interval would be measured between two
    // unrelated clocks.
    session.SetTimeProvider(&clock);
    session.UpdateLastKeepAlive();
    // The opening packets are already in this counter, so the checks below compare against it and
    // not against 0.
    const uint64_t opened = session.GetLayerSession().GetCounters().rtpSent;
    // Exactly 500 ms is still too early, and one more millisecond is enough. The call returns 0 in
    // both cases, so only the counter shows whether a packet went out.
    clock.Advance(500);
    EXPECT_EQ(session.NATKeepAlive(), 0);
    EXPECT_EQ(session.GetLayerSession().GetCounters().rtpSent, opened);
    clock.Advance(1);
    EXPECT_EQ(session.NATKeepAlive(), 0);
    // The second call comes at the same fake time and must send nothing, because the first has
    // moved the last keep-alive forward.
    EXPECT_EQ(session.NATKeepAlive(), 0);
    EXPECT_EQ(session.GetLayerSession().GetCounters().rtpSent, opened + 1);
    EXPECT_EQ(session.GetLastKeepAlive(), clock.GetTime());
    ASSERT_TRUE(kxtest::WaitUntil([&] {
        const auto taken = both.peer.Taken();
        return !taken.empty() && ToHex(taken.back().payload) == "21";
    }));
}

TEST(RtpSession, SendsOnRtpOnlyAfterTheHandshakeAndElseByTcp)
{
    RtpTestEngine client(kClientAddress);
    ASSERT_TRUE(client.Start());
    kxtest::PeerLink link(client);
    ASSERT_TRUE(link.Open());
    CPolledLayerSession peer(kServerAddress);
    // The RTP peer and the TCP link are separate ends of the same connection record, so the test
    // can see which of the two each packet took.
    const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
        if (peer.Open(p) != 0)
            return false;
        if (!client.session.Create(&client, link.record.get(), kServerAddress, p)) {
            peer.session().Destroy();
            return false;
        }
        return true;
    });
    ASSERT_NE(port, 0);
    peer.Start();
    tEngineConnectInfo& record = *link.record;
    const std::vector<uint8_t> history = Hex("01 00 02 00 01 40");
    // The history is one record, sequence 1 with the two-byte input 01 40. That makes six bytes,
    // and with the six of the header each TCP read below asks for 12.
    const tKXNetHeader header{KX_PACKET_INPUT_HISTORY, static_cast<uint32_t>(history.size())};

    // A missing header or an empty payload is refused outright and not sent by the other route.
    EXPECT_FALSE(record.TransmitPacketOnRTPIfPossible(&client.session, KX_QUEUE_DATA, nullptr, history));
    EXPECT_FALSE(record.TransmitPacketOnRTPIfPossible(&client.session, KX_QUEUE_DATA, &header, {}));

    // No handshake yet: TCP.
    ASSERT_TRUE(record.TransmitPacketOnRTPIfPossible(&client.session, KX_QUEUE_DATA, &header, history));
    EXPECT_EQ(ToHex(link.peer.Read(12)), ToHex(packet(KX_PACKET_INPUT_HISTORY, history)));

    // The flag is set by hand, as the bare peer answers no hellos. It is the only thing changed
    // between the TCP send above and the RTP send below.
    record.handshakeSucceeded = true;
    ASSERT_TRUE(record.TransmitPacketOnRTPIfPossible(&client.session, KX_QUEUE_DATA, &header, history));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return enginePackets(peer, KX_PACKET_INPUT_HISTORY).size() == 1; }));
    EXPECT_EQ(ToHex(enginePackets(peer, KX_PACKET_INPUT_HISTORY)[0]), ToHex(history));

    // No session, or a threshold of -1 (never RTP): TCP again.
    ASSERT_TRUE(record.TransmitPacketOnRTPIfPossible(nullptr, KX_QUEUE_DATA, &header, history));
    EXPECT_EQ(ToHex(link.peer.Read(12)), ToHex(packet(KX_PACKET_INPUT_HISTORY, history)));
    client.SetTCPPacketThresholdAllConnections(-1);
    ASSERT_TRUE(record.TransmitPacketOnRTPIfPossible(&client.session, KX_QUEUE_DATA, &header, history));
    EXPECT_EQ(ToHex(link.peer.Read(12)), ToHex(packet(KX_PACKET_INPUT_HISTORY, history)));
    // Still the one packet from before, so neither of the last two sends also went out by RTP.
    EXPECT_EQ(enginePackets(peer, KX_PACKET_INPUT_HISTORY).size(), 1u);
}

TEST(RtpSession, PacketsForAConnectionThatEndedAreDropped)
{
    ClientAndPeer both;
    ASSERT_NE(both.port, 0);
    // The plain pointer is kept only to name the connection to the engine. The test gives up its
    // shared reference first, so that it does not keep the record alive through the disconnect.
    tEngineConnectInfo* ended = both.record.get();
    both.record.reset();
    both.client.DisconnectConnection(ended, false);
    EXPECT_EQ(both.client.session.GetConnectInfo(), nullptr);

    // Cleared so that the wait below can be met only by a packet that arrives after the connection
    // ended.
    both.client.session.ClearReceivingPacketsFlag();
    ASSERT_EQ(both.Send(helloPacket(0x0badf00d, 0)), 0);
    ASSERT_TRUE(kxtest::WaitUntil([&] { return both.client.session.HasReceivedPackets(); }));
    // Once the RTP thread is joined, everything it took has been handled.
    both.client.session.StopThread();
    // Checked only after the thread has stopped. Any earlier, a count of 0 could just mean that
    // the hello had not been handled yet.
    EXPECT_EQ(both.client.HandedCount(KX_PACKET_HELLO_RTP), 0u);
}

// For the sanitizers: the RTP thread stops in the middle of a flood, while the engine
// thread still handles what it queued.
TEST(RtpSession, StopsWhilePacketsFlow)
{
    ClientAndPeer both;
    ASSERT_NE(both.port, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        // 600 bytes of 1 make a valid video packet: the flags are 0x0101, bit 0 is set, and the
        // payload is far longer than the 8 header bytes this calls for.
        const std::vector<uint8_t> video = packet(KX_PACKET_VIDEO, std::vector<uint8_t>(600, 1));
        // The upper bound ends the thread even if stop is never set.
        for (int i = 0; i < 1000000 && !stop; ++i)
            both.Send(video);
    });
    // More than 50 packets handed on shows that both threads are busy, so the stop really falls
    // into running traffic.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return both.client.HandedCount(KX_PACKET_VIDEO) > 50; }));
    both.client.session.StopThread();
    // A second call finds the thread already gone and must simply return.
    both.client.session.StopThread();
    // The flood is ended only after both stops, so packets keep arriving throughout. It is joined
    // before both goes out of scope, because its thread uses that object by reference.
    stop = true;
    flood.join();
    EXPECT_TRUE(both.client.session.IsActive()) << "stopping the thread leaves the layer session open";
}

} // namespace
