// The TCP connection against real loopback peers: the connection under test is the client
// on 127.0.0.1 (or the listener on 127.0.0.2), the far end a plain socket or another connection.
#include "HexBytes.h"
#include "TcpTestPeer.h"
#include "engine/KXConnection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kxtest::Framed;
using kxtest::RecordingSink;
using kxtest::TcpListener;
using kxtest::TcpPeer;

// A client connection with its recording sink; the connection goes first on destruction.
struct Client {
    RecordingSink sink;
    kxtest::PauseRecorder pauses;
    // Members are destroyed in reverse order, so being last lets the connection end while the sink
    // and the pause recorder it calls still exist.
    CKXConnection connection;

    // Sets everything up but does not open. Tests can so queue packets or change the sink's
    // answers before the connection's thread begins.
    explicit Client(uint16_t port, bool retry = false, const char* host = kxtest::kServerAddress)
    {
        connection.SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, host, std::to_string(port).c_str());
        connection.SetRetry(retry);
        connection.SetReceiver(&sink);
        connection.SetStatusSink(&sink);
        connection.SetTimeProvider(&pauses);
    }
    bool Connected()
    {
        // Opening returns before the connection is made, so the state is polled until it becomes
        // active.
        return kxtest::WaitUntil([&] { return connection.GetState() == CKXConnection::STATE_ACTIVE; });
    }
    // Looks for a pause of exactly this length among those the connection asked for, which tells
    // the different waiting reasons apart.
    bool Paused(uint32_t ms)
    {
        const std::vector<uint32_t> taken = pauses.Pauses();
        return std::find(taken.begin(), taken.end(), ms) != taken.end();
    }
};

// The connection and its peer, connected.
struct Connected {
    // The listener comes first because the client's initializer needs its port.
    TcpListener listener;
    Client client{listener.port()};
    TcpPeer peer;

    Connected()
    {
        EXPECT_TRUE(client.connection.Open());
        peer = listener.Accept();
        EXPECT_TRUE(peer.valid());
        EXPECT_TRUE(client.Connected());
        // Exactly one result, a success, has been reported; tests using this struct start from
        // that state.
        EXPECT_EQ(client.sink.Results(), std::vector<bool>{true});
    }
};

std::string PacketText(const kxtest::ReceivedPacket& packet)
{
    // Type in decimal, payload in hex: type 9 with bytes 11 and 22 gives "9: 11 22". The expected
    // lists below are written in this form.
    return std::to_string(packet.type) + ": " + ToHex(packet.payload);
}

std::vector<std::string> PacketTexts(RecordingSink& sink)
{
    std::vector<std::string> texts;
    for (const auto& packet : sink.Packets())
        texts.push_back(PacketText(packet));
    return texts;
}

// The length always matches the payload here. Tests that need a header that disagrees with it call
// TransmitPacket directly.
bool Send(CKXConnection& connection, int queue, uint16_t type, const std::vector<uint8_t>& payload)
{
    const tKXNetHeader header{type, static_cast<uint32_t>(payload.size())};
    return connection.TransmitPacket(queue, header, payload);
}

TEST(KXConnection, QueuesLeaveHighestFirstAndInOrderWithin)
{
    TcpListener listener;
    Client client(listener.port());
    CKXConnection& c = client.connection;

    // Queued before the connection exists, so all of them wait and the order is the queues'.
    struct Queued {
        int queue;
        uint16_t type;
        const char* payload;
    } const queued[] = {
        {KX_QUEUE_DATA, KX_PACKET_INPUT, "a1"},   {KX_QUEUE_CONTROL, KX_PACKET_PING_REQ, "b1 b1"},
        {KX_QUEUE_LOW, KX_PACKET_GAME_EVENT, "c1"}, {KX_QUEUE_DATA, KX_PACKET_INPUT, "a2"},
        {KX_QUEUE_CONTROL, KX_PACKET_ID, "b2"},     {KX_QUEUE_LOW, KX_PACKET_GAME_EVENT, ""},
    };
    // Nothing is open yet, so these calls only fill the queues, in an order that differs from the
    // one expected on the wire.
    for (const Queued& q : queued)
        ASSERT_TRUE(Send(c, q.queue, q.type, Hex(q.payload))) << q.payload;
    // A multi-packet send is one block: its packets leave back to back, in list order.
    const std::vector<uint8_t> d1 = Hex("d1"), d2 = Hex("d2 d2");
    // The list holds pointers to the headers, so they are named objects that live until the call
    // is over.
    const tKXNetHeader h1{KX_PACKET_PING_REQ, 1}, h2{KX_PACKET_INPUT, 2};
    const PacketDetails pair[] = {{&h1, d1}, {&h2, d2}};
    ASSERT_TRUE(c.TransmitPackets(KX_QUEUE_DATA, pair));

    EXPECT_EQ(c.GetSizeOfTransmitQue(KX_QUEUE_LOW), 2);
    // Three entries and not four: a1, a2 and the pair, which counts as one block.
    EXPECT_EQ(c.GetSizeOfTransmitQue(KX_QUEUE_DATA), 3);
    EXPECT_EQ(c.GetSizeOfTransmitQue(KX_QUEUE_CONTROL), 2);

    // The d1 packet has the same type as b1 b1 but leaves after a2, since the queue decides the
    // order and not the packet type. The last packet is a bare header, because its payload is
    // empty.
    const std::string expected = "08 00 02 00 00 00 b1 b1 "  // queue 2
                                 "01 00 01 00 00 00 b2 "
                                 "07 00 01 00 00 00 a1 "     // queue 1
                                 "07 00 01 00 00 00 a2 "
                                 "08 00 01 00 00 00 d1 "
                                 "07 00 02 00 00 00 d2 d2 "
                                 "0c 00 01 00 00 00 c1 "     // queue 0
                                 "0c 00 00 00 00 00";
    ASSERT_TRUE(c.Open());
    TcpPeer peer = listener.Accept();
    ASSERT_TRUE(peer.valid());
    EXPECT_EQ(ToHex(peer.Read(Hex(expected).size())), ToHex(Hex(expected)));
    // The peer can have read the last byte before the queues are updated, so the test waits for
    // them to become empty.
    EXPECT_TRUE(kxtest::WaitUntil([&] {
        return c.GetSizeOfTransmitQue(0) + c.GetSizeOfTransmitQue(1) + c.GetSizeOfTransmitQue(2) == 0;
    }));
}

TEST(KXConnection, RefusesWhatThePeerWouldNotTake)
{
    // Never set up or opened, which shows that the checks take place when queuing and that an
    // accepted packet simply waits.
    CKXConnection c;
    // The two sizes lie on both sides of the limit: the largest payload allowed and one byte more.
    const std::vector<uint8_t> big(KX_TCP_MAX_PAYLOAD + 1, 0x11), fits(KX_TCP_MAX_PAYLOAD, 0x22);
    const std::vector<uint8_t> two = Hex("01 02");
    struct Case {
        const char* name;
        int queue;
        tKXNetHeader header;
        KXPayload payload;
        bool accepted;
    } const cases[] = {
        {"largest payload", 1, {KX_PACKET_VIDEO, KX_TCP_MAX_PAYLOAD}, fits, true},
        {"one byte over", 1, {KX_PACKET_VIDEO, KX_TCP_MAX_PAYLOAD + 1}, big, false},
        {"length not the payload's", 1, {KX_PACKET_VIDEO, 3}, two, false},
        {"queue 3", 3, {KX_PACKET_VIDEO, 2}, two, false},
        {"queue -1", -1, {KX_PACKET_VIDEO, 2}, two, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.TransmitPacket(k.queue, k.header, k.payload), k.accepted) << k.name;
    // Only the accepted packet may be in the queue; a refused one must leave nothing behind.
    EXPECT_EQ(c.GetSizeOfTransmitQue(1), 1);
}

// Bytes the peer writes in pieces, with a pause after each so that they arrive apart.
struct SplitCase {
    const char* name;
    std::vector<const char*> pieces;
    // The packets expected, in the form that PacketText gives.
    std::vector<std::string> packets;
};

class KXConnectionSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(KXConnectionSplit, AssemblesPacketsFromPieces)
{
    const SplitCase& c = GetParam();
    // A new pair for each case, so no half-read header carries over from one case to another.
    Connected pair;
    for (const char* piece : c.pieces) {
        ASSERT_TRUE(pair.peer.SendAll(Hex(piece)));
        std::this_thread::sleep_for(20ms); // lets the connection read this piece on its own
    }
    // Waits for at least the expected number, while the next line compares the full list, so a
    // surplus packet fails the test too.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return pair.client.sink.Packets().size() >= c.packets.size(); }));
    EXPECT_EQ(PacketTexts(pair.client.sink), c.packets);
    EXPECT_EQ(pair.client.sink.Ends(), 0);
}

// A header is a 16-bit type and a 32-bit length, both little-endian: 08 00 03 00 00 00 is type 8
// with three payload bytes. The cuts fall inside the type, inside the length and inside the
// payload. A length of 0 completes a packet at once, so the bytes that follow must be read as a
// new header. The last lambda names the tests, so case names may hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Pieces, KXConnectionSplit,
    testing::Values(
        SplitCase{"HeaderInThreePieces", {"08 00", "03 00 00", "00 aa bb cc"}, {"8: aa bb cc"}},
        SplitCase{"HeaderByteByByte", {"09", "00", "02", "00", "00", "00", "11 22"}, {"9: 11 22"}},
        SplitCase{"PayloadInPieces", {"05 00 04 00 00 00 01", "02 03", "04"}, {"5: 01 02 03 04"}},
        SplitCase{"EmptyPayloadThenNextHeader", {"07 00 00 00 00 00 01 00 01 00 00 00 5a"}, {"7: ", "1: 5a"}},
        SplitCase{"EmptyPayloadSplit", {"07 00 00", "00 00 00 01 00", "01 00 00 00 5a"}, {"7: ", "1: 5a"}},
        SplitCase{"MorePacketsThanOneStepTakes",
                  {"01 00 01 00 00 00 01 01 00 01 00 00 00 02 01 00 01 00 00 00 03 01 00 01 00 00 00 04 "
                   "01 00 01 00 00 00 05 01 00 01 00 00 00 06 01 00 01 00 00 00 07"},
                  {"1: 01", "1: 02", "1: 03", "1: 04", "1: 05", "1: 06", "1: 07"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(KXConnection, PayloadLengthsAtTheLimit)
{
    struct Case {
        const char* name;
        uint32_t length;
        bool accepted;
    } const cases[] = {
        {"empty", 0, true},
        {"one byte", 1, true},
        {"largest", KX_TCP_MAX_PAYLOAD, true},
        {"one over", KX_TCP_MAX_PAYLOAD + 1, false},
        {"4 GiB", 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected pair;
        std::vector<uint8_t> bytes;
        ByteWriter writer(bytes);
        // The header announces the case's length even when far fewer bytes follow, so a refusal
        // must come from the header alone.
        KXWriteNetHeader(writer, {KX_PACKET_VIDEO, c.length});
        const size_t sent = c.accepted ? c.length : 16; // what follows a refused header is never read
        // The value changes with the position, so lost or shifted bytes show up in the comparison.
        for (size_t i = 0; i < sent; ++i)
            writer.u8(static_cast<uint8_t>(i * 13 + 1));
        ASSERT_TRUE(pair.peer.SendAll(bytes));

        if (c.accepted) {
            // Reading goes on after the packet.
            ASSERT_TRUE(pair.peer.SendAll(Hex("01 00 01 00 00 00 42")));
            // Two packets prove that the first one was taken to its exact end; a miscount would
            // garble the small one behind it.
            ASSERT_TRUE(kxtest::WaitUntil([&] { return pair.client.sink.Packets().size() == 2; }));
            const auto packets = pair.client.sink.Packets();
            EXPECT_EQ(packets[0].type, KX_PACKET_VIDEO);
            // The first six bytes are the header, which the sink receives separately.
            EXPECT_EQ(packets[0].payload, std::vector<uint8_t>(bytes.begin() + 6, bytes.end()));
            EXPECT_EQ(PacketText(packets[1]), "1: 42");
            EXPECT_EQ(pair.client.sink.Ends(), 0);
        } else {
            // A refused length ends the connection: the thread stops, the end is reported once, no
            // packet is delivered and the peer sees the socket close.
            EXPECT_TRUE(kxtest::WaitUntil([&] { return !pair.client.connection.IsThreadRunning(); }));
            EXPECT_EQ(pair.client.sink.Ends(), 1);
            EXPECT_TRUE(pair.client.sink.Packets().empty());
            EXPECT_TRUE(pair.peer.SeesClose());
        }
    }
}

TEST(KXConnection, RefusedPortIsAFailedConnectionAndTheThreadEnds)
{
    kxtest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    Client client(refusing.port());
    // Something is waiting in the queue, to show that a failed connection ends cleanly with unsent
    // packets as well.
    ASSERT_TRUE(Send(client.connection, KX_QUEUE_CONTROL, KX_PACKET_ID, Hex("05 00")));
    ASSERT_TRUE(client.connection.Open());

    ASSERT_TRUE(kxtest::WaitUntil([&] { return !client.connection.IsThreadRunning(); }));
    // A refused connection reports both a failed result and an end, unlike a socket that could not
    // be created, which reports no end.
    EXPECT_EQ(client.sink.Results(), std::vector<bool>{false});
    EXPECT_EQ(client.sink.Ends(), 1);
    EXPECT_TRUE(client.sink.Packets().empty());
}

// The callback comes from the connection's own thread. If Close waited there for that thread to
// finish, it would wait for itself forever.
TEST(KXConnection, ClosingFromItsOwnEndCallbackDoesNotHang)
{
    kxtest::RefusingPort refusing;
    Client client(refusing.port());
    client.sink.SetOnEnd([](CKXConnection* c) { c->Close(); });
    ASSERT_TRUE(client.connection.Open());
    EXPECT_TRUE(kxtest::WaitUntil([&] { return !client.connection.IsThreadRunning(); }));
    EXPECT_EQ(client.sink.Ends(), 1);
}

TEST(KXConnection, WithRetryADisconnectionConnectsAgainAfterItsPause)
{
    TcpListener listener;
    // Retry is switched on, so the thread outlives a disconnection and connects again.
    Client client(listener.port(), true);
    ASSERT_TRUE(client.connection.Open());
    {
        TcpPeer first = listener.Accept();
        ASSERT_TRUE(first.valid());
        // The connection must be active before the peer goes, so that what follows is a
        // disconnection and not a failed first attempt.
        ASSERT_TRUE(client.Connected());
    } // the peer goes away
    ASSERT_TRUE(kxtest::WaitUntil([&] { return client.sink.Ends() == 1; }));
    const auto ended = std::chrono::steady_clock::now();

    TcpPeer second = listener.Accept();
    ASSERT_TRUE(second.valid());
    const auto waited = std::chrono::steady_clock::now() - ended;
    EXPECT_TRUE(client.Paused(497));
    // Slightly less than the 497 ms of the pause, because the time is taken only after polling has
    // noticed the end, when the pause may already be running.
    EXPECT_GE(waited, 480ms);
    ASSERT_TRUE(kxtest::WaitUntil([&] { return client.sink.Results().size() == 2; }));
    // The second connection is reported as a result of its own, so the sink hears of both.
    EXPECT_EQ(client.sink.Results(), (std::vector<bool>{true, true}));

    // The new connection carries packets like the first.
    ASSERT_TRUE(Send(client.connection, KX_QUEUE_CONTROL, KX_PACKET_ID, Hex("05 00")));
    EXPECT_EQ(ToHex(second.ReadPacket()), "01 00 02 00 00 00 05 00");
}

TEST(KXConnection, FailedSocketCreationRetriesWhileTheSinkSaysSo)
{
    struct Case {
        const char* name;
        bool retry;
    } const cases[] = {{"sink says retry", true}, {"sink says stop", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(1, false, ""); // an empty host cannot make a socket
        // The connection's own retry setting is off in both cases, so the sink's answer alone
        // decides.
        client.sink.SetRetryAnswer(c.retry);
        ASSERT_TRUE(client.connection.Open());
        if (c.retry) {
            // A second result shows that another attempt was really made, after the pause checked
            // below.
            ASSERT_TRUE(kxtest::WaitUntil([&] { return client.sink.Results().size() >= 2; }));
            EXPECT_TRUE(client.Paused(1021));
            EXPECT_TRUE(client.connection.IsThreadRunning());
        } else {
            ASSERT_TRUE(kxtest::WaitUntil([&] { return !client.connection.IsThreadRunning(); }));
            EXPECT_EQ(client.sink.Results(), std::vector<bool>{false});
            EXPECT_FALSE(client.Paused(1021));
        }
        // Neither case reports an end, since no connection attempt got as far as having a socket.
        EXPECT_EQ(client.sink.Ends(), 0);
        // In the retry case the thread would go on trying, so it is closed before the next case
        // begins.
        client.connection.Close();
    }
}

// 10 MB queued while the peer reads nothing; control packets queued once it drains
// overtake what is still waiting, and every byte arrives in order.
TEST(KXConnection, TenMegabytesUnderBackPressureArriveExactly)
{
    Connected pair;
    CKXConnection& c = pair.client.connection;
    constexpr size_t kPayload = 1400;
    // 10,000,000 / 1400 is 7142 in whole numbers; one more makes 7143 packets, or 10,000,200
    // bytes.
    constexpr uint32_t kDataPackets = 10 * 1000 * 1000 / kPayload + 1;
    constexpr uint32_t kControlPackets = 20;
    // The content follows from sequence number and size alone, so the receiving side can build the
    // expected bytes again without storing 10 MB. The first four bytes hold the number, so the
    // size must be at least 4.
    auto payloadOf = [](uint32_t seq, size_t size) {
        std::vector<uint8_t> payload(size);
        ByteWriter writer(payload.data(), payload.size());
        writer.u32(seq);
        for (size_t i = 4; i < size; ++i)
            payload[i] = static_cast<uint8_t>(seq * 31 + i);
        return payload;
    };
    for (uint32_t seq = 0; seq < kDataPackets; ++seq)
        ASSERT_TRUE(Send(c, KX_QUEUE_LOW, KX_PACKET_VIDEO, payloadOf(seq, kPayload)));
    // The socket buffers hold far less than 10 MB: most of it waits in the queue.
    EXPECT_GT(c.GetSizeOfTransmitQue(KX_QUEUE_LOW), static_cast<int>(kDataPackets / 2));

    uint32_t nextData = 0, nextControl = 0;
    uint32_t dataAfterLastControl = 0;
    // Runs until both streams are complete. Each stream is checked against its own counter, as the
    // queues keep order within themselves but not between each other.
    while (nextData < kDataPackets || nextControl < kControlPackets) {
        const std::vector<uint8_t> packet = pair.peer.ReadPacket();
        ASSERT_GE(packet.size(), KX_NET_HEADER_SIZE + 4) << "after " << nextData << " data packets";
        ByteReader reader(packet.data(), packet.size());
        tKXNetHeader header;
        uint32_t seq = 0;
        ASSERT_TRUE(KXReadNetHeader(reader, header));
        ASSERT_TRUE(reader.u32(seq));
        const std::vector<uint8_t> payload(packet.begin() + KX_NET_HEADER_SIZE, packet.end());
        if (header.type == KX_PACKET_VIDEO) {
            ASSERT_EQ(seq, nextData);
            ASSERT_EQ(payload, payloadOf(seq, kPayload)) << "data packet " << seq;
            ++nextData;
            // Counts the data packets that come after the last control packet, as a measure of how
            // many were overtaken.
            if (nextControl == kControlPackets)
                ++dataAfterLastControl;
            // The control packets are queued after 1000 data packets have been read, when the
            // queue is draining and thousands are still waiting.
            if (nextData == 1000) {
                for (uint32_t k = 0; k < kControlPackets; ++k)
                    ASSERT_TRUE(Send(c, KX_QUEUE_CONTROL, KX_PACKET_PING_REQ, payloadOf(k, 40)));
            }
        } else {
            ASSERT_EQ(header.type, KX_PACKET_PING_REQ);
            ASSERT_EQ(seq, nextControl);
            ASSERT_EQ(payload, payloadOf(seq, 40)) << "control packet " << seq;
            ++nextControl;
        }
    }
    // Only what was already in the socket or being sent can come between.
    EXPECT_GT(dataAfterLastControl, kDataPackets / 2);
    EXPECT_EQ(c.GetSizeOfTransmitQue(KX_QUEUE_LOW), 0);
    EXPECT_EQ(pair.client.sink.Ends(), 0);
}

// Accepts for the server path and keeps what it accepted, as the engine would.
class AcceptingSink : public CINewConnection {
public:
    void OnNewConnection(std::unique_ptr<CKXConnection> connection) override
    {
        // The sinks are set before Open, so the accepted connection has somewhere to report from
        // its first packet on.
        connection->SetReceiver(&sink);
        connection->SetStatusSink(&sink);
        EXPECT_TRUE(connection->Open());
        // The test's thread asks First while connections are being added, so both sides take the
        // lock.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_accepted.push_back(std::move(connection));
    }
    // The pointer stays valid after the lock is released: nothing is ever removed from the list,
    // and when it grows only the owning pointers move, not the connections.
    CKXConnection* First()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_accepted.empty() ? nullptr : m_accepted.front().get();
    }
    // Declared before the list of connections, so it is destroyed after them and their threads can
    // still report to it while they end.
    RecordingSink sink;

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CKXConnection>> m_accepted; // guarded by m_mutex
};

// The sink is declared before the listening connection and so outlives it.
struct Listener {
    AcceptingSink accepting;
    CKXConnection connection;
    explicit Listener(bool withSink = true)
    {
        // Port 0 lets the system choose a free port; GetLocalPort gives the real one once the
        // connection is listening, which is why the constructor waits for that state.
        connection.SetupConnection(KX_CONN_LISTEN, KX_PROTOCOL_STREAM, kxtest::kServerAddress, "0");
        if (withSink)
            connection.SetNewConnectionSink(&accepting);
        EXPECT_TRUE(connection.Open());
        EXPECT_TRUE(kxtest::WaitUntil([&] { return connection.GetState() == CKXConnection::STATE_LISTENING; }));
    }
};

TEST(KXConnection, ListenerAcceptsAndBothSidesExchangePackets)
{
    Listener listener;
    ASSERT_NE(listener.connection.GetLocalPort(), 0);
    // The accepted side answers a ping request on its network thread, inside the callback.
    listener.accepting.sink.SetOnPacket([](CKXConnection* c, const tKXNetHeader& header, KXPayload payload) {
        // Only the request is answered, with the same payload, so a reply cannot set off another
        // reply.
        if (header.type == KX_PACKET_PING_REQ)
            c->TransmitPacket(KX_QUEUE_CONTROL, {KX_PACKET_PING_REPLY, header.length}, payload);
    });

    Client client(listener.connection.GetLocalPort());
    ASSERT_TRUE(client.connection.Open());
    ASSERT_TRUE(client.Connected());
    // The client can be connected before the listener has handed over its side, so the test waits
    // for the accepted connection to appear.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return listener.accepting.First() != nullptr; }));
    CKXConnection* accepted = listener.accepting.First();
    EXPECT_EQ(accepted->GetType(), KX_CONN_IN);
    EXPECT_STREQ(accepted->GetAddress(), kxtest::kClientAddress);
    // The accepted connection describes the far end, so its service text is the client's local
    // port.
    EXPECT_EQ(accepted->GetService(), std::to_string(client.connection.GetLocalPort()));

    const std::vector<uint8_t> ping = Hex("01 00 00 00 02 00 00 00 03 00 00 00");
    ASSERT_TRUE(Send(client.connection, KX_QUEUE_CONTROL, KX_PACKET_PING_REQ, ping));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return client.sink.Packets().size() == 1; }));
    // Type 9 is the reply, and its payload must be the request's bytes unchanged.
    EXPECT_EQ(PacketText(client.sink.Packets()[0]), "9: " + ToHex(ping));

    // Now the accepted side speaks first, which shows that it can send outside a callback too.
    ASSERT_TRUE(Send(*accepted, KX_QUEUE_DATA, KX_PACKET_GAME_EVENT, Hex("02 00 01 00 6f 6b")));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return client.sink.Packets().size() == 2; }));
    EXPECT_EQ(PacketText(client.sink.Packets()[1]), "12: 02 00 01 00 6f 6b");

    // The client leaves; the accepted side hears of it and its thread ends.
    client.connection.Close();
    EXPECT_TRUE(kxtest::WaitUntil([&] { return listener.accepting.sink.Ends() == 1; }));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return !accepted->IsThreadRunning(); }));
}

// Without a sink nobody can own an accepted connection, so it is closed at once. The client sees
// an end, while the listener keeps running.
TEST(KXConnection, ListenerWithoutSinkClosesWhatItAccepts)
{
    Listener listener(false);
    Client client(listener.connection.GetLocalPort());
    ASSERT_TRUE(client.connection.Open());
    EXPECT_TRUE(kxtest::WaitUntil([&] { return client.sink.Ends() == 1; }));
    EXPECT_TRUE(listener.connection.IsThreadRunning());
}

TEST(KXConnection, HostAndServiceTextsAreCut)
{
    // Both texts are longer than what is kept: 255 characters of the host and 15 of the service.
    // Null texts become empty ones.
    const std::string host300(300, 'h'), service20(20, '9');
    struct Case {
        const char* name;
        const char* host;
        const char* service;
        std::string hostWanted;
        std::string serviceWanted;
    } const cases[] = {
        {"300-character host", host300.c_str(), "80", std::string(255, 'h'), "80"},
        {"20-character service", "10.0.0.5", service20.c_str(), "10.0.0.5", std::string(15, '9')},
        {"null texts", nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        CKXConnection connection;
        connection.SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, c.host, c.service);
        EXPECT_EQ(connection.GetAddress(), c.hostWanted) << c.name;
        EXPECT_EQ(connection.GetService(), c.serviceWanted) << c.name;
        // Its own texts given back keep them.
        connection.SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, connection.GetAddress(), connection.GetService());
        EXPECT_EQ(connection.GetAddress(), c.hostWanted) << c.name;
    }
}

} // namespace
