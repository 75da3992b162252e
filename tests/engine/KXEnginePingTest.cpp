// The ID exchange and pings of the engine core, against a raw loopback peer: what the
// engine sends, what it keeps of the peer, and pings answered, piggy-backed and timed.
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtest::AddIdleRecord;
using kxtest::Framed;
using kxtest::PeerLink;
using kxtest::TestEngine;

// Some tests exchange real packets with a loopback peer through PeerLink, others hand a payload
// straight to ProcessReceivePacket and look at the record. The engine thread runs only where Setup
// is called, so tests without it show what sending and receiving do on their own. Tests that
// depend on time install a FakeClock before the link is made, and then move it by hand. Results
// that arrive on another thread are awaited with WaitUntil or by reading the peer's next packet.
tKXNetHeader HeaderOf(uint16_t type, const std::vector<uint8_t>& payload)
{
    return tKXNetHeader{type, static_cast<uint32_t>(payload.size())};
}

// A range past the end gives an empty vector, so a packet that is too short fails the comparison
// instead of being read out of bounds. Asking for 40 bytes from offset 6 needs at least 46.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    if (from + count > bytes.size())
        return {};
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + count);
}

// The type is in the first two bytes, low byte first: 09 00 reads as 9. The size check keeps an
// empty or one-byte read from being indexed.
uint16_t TypeOf(const std::vector<uint8_t>& packet)
{
    return packet.size() >= 2 ? static_cast<uint16_t>(packet[0] | packet[1] << 8) : 0xFFFF;
}

// Gives the bytes in wire order, low byte first, as ToHex prints them: 90000 is 0x00015f90 and
// becomes "90 5f 01 00".
std::string Le32(uint32_t v)
{
    return ToHex(std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

TEST(KXEngineId, SendsItsIdAndLearnsThePeers)
{
    TestEngine engine;
    engine.rtpPort = 0x1234;
    PeerLink link(engine);
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(link.Open());

    // Entity 5, version 2.3.0, then the mode's field and the player count.
    ASSERT_TRUE(engine.SendIDpacket(link.Connection(), -1, 1));
    // After the six header bytes, a second argument of -1 gives mode byte 00, and the field after
    // it holds rtpPort: 0x1234 goes out as 34 12.
    EXPECT_EQ(ToHex(link.peer.ReadPacket()), "01 00 09 00 00 00 05 00 02 03 00 00 34 12 01");
    ASSERT_TRUE(engine.SendIDpacket(link.Connection(), 3, 2));
    // With 3 instead of -1 the mode byte is 01 and the field holds that 3; rtpPort is not sent.
    EXPECT_EQ(ToHex(link.peer.ReadPacket()), "01 00 09 00 00 00 05 00 02 03 00 01 03 00 02");

    // A server of version 2.2.1 on RTP port 5001 with four players.
    ASSERT_TRUE(link.peer.SendAll(Framed(KX_PACKET_ID, Hex("04 00 02 02 01 00 89 13 04"))));
    // The packet is handled off the test's thread, so the checks wait for the port to be opened.
    // Its bytes 89 13 are 0x1389, or 5001.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.openedPort.load() == 5001; }));
    EXPECT_EQ(link.record->GetPeerVersion().ToString(), "2.2.1");
    EXPECT_EQ(engine.DiagGetPeerVersion(), "2.2.1");
    EXPECT_EQ(engine.GetEntityCount(KX_ENTITY_GAME_SERVER), 1);
}

TEST(KXEngineId, WhatAnIdPacketChanges)
{
    // The mode byte decides what the next two bytes mean. In mode 0 they are a port to open, in
    // mode 1 the stream quality, so 02 00 gives 2. In mode 2 the 09 00 changes neither, though the
    // version and type are still taken. A payload under nine bytes returns 0 and changes nothing
    // in the record.
    struct Case {
        const char* name;
        const char* payload;
        int result;
        const char* version;
        int openedPort;
        int quality;
        int entityType; // the record's afterwards
        const char* logged;
    } const cases[] = {
        {"server, mode 0", "04 00 02 02 01 00 89 13 04", 1, "2.2.1", 5001, 0, 4, "New-style server. Received RTP port 5001."},
        {"client, mode 1", "05 00 02 03 00 01 02 00 01", 1, "2.3.0", -1, 2, 5, "ID from peer version 2.3.0"},
        {"other mode", "03 00 01 00 07 02 09 00 01", 1, "1.0.7", -1, 0, 3, ""},
        {"type out of range", "09 00 02 03 00 01 00 00 01", 1, "2.3.0", -1, 0, 9,
         "Peer type 9 is outside range - entity count will be wrong - cannot add"},
        {"one byte short", "04 00 02 02 01 00 89 13", 0, "0.0.0", -1, 0, 4, ""},
        {"empty", "", 0, "0.0.0", -1, 0, 4, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestEngine engine;
        // The record starts as type 4, so a rejected packet has to leave 4 in place, and an
        // accepted one of another type has to replace it.
        auto record = AddIdleRecord(engine, KX_ENTITY_GAME_SERVER);
        const std::vector<uint8_t> payload = Hex(c.payload);
        EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(KX_PACKET_ID, payload), payload, 0),
                  c.result)
            << c.name;
        EXPECT_TRUE(log.Contains("Received ID packet.")) << c.name;
        EXPECT_EQ(record->GetPeerVersion().ToString(), c.version) << c.name;
        EXPECT_EQ(engine.openedPort.load(), c.openedPort) << c.name;
        EXPECT_EQ(record->peerStreamQuality.load(), c.quality) << c.name;
        EXPECT_EQ(record->peerEntityType.load(), c.entityType) << c.name;
        // One record means one count of 1, under its current type. Type 9 is not among those
        // counted, so there every count has to be 0: the record has left type 4 and could not be
        // added elsewhere.
        for (int type = 0; type < KX_ENTITY_TYPE_COUNT; ++type)
            EXPECT_EQ(engine.GetEntityCount(type), type == c.entityType ? 1 : 0) << c.name << ", type " << type;
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        }
    }
}

TEST(KXEngineId, AFailedRtpOpenIsLogged)
{
    LogCapture log;
    TestEngine engine;
    engine.openSucceeds = false;
    auto record = AddIdleRecord(engine);
    const std::vector<uint8_t> payload = Hex("04 00 02 02 01 00 89 13 04");
    // A failed open does not fail the packet: the result is still 1, and only the log tells of it.
    EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(KX_PACKET_ID, payload), payload, 0), 1);
    EXPECT_TRUE(log.Contains("ProcessReceiveIdPacket: Could not open RTP connection"));
}

TEST(KXEnginePing, ARequestIsAnsweredWhileTheEngineThreadIsBusy)
{
    kxtest::FakeClock clock(777000);
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    PeerLink link(engine);
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(link.Open());
    engine.Hold();
    // The request may only be sent once the engine thread is really held; before that, the thread
    // might still take part in answering.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.held.load(); }));

    const std::vector<uint8_t> request = Hex("01 00 00 00 02 00 00 00 03 00 00 00 "
                                             "00 00 00 00 00 00 00 00 00 00 00 00 "
                                             "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af");
    ASSERT_TRUE(link.peer.SendAll(Framed(KX_PACKET_PING_REQ, request)));
    const std::vector<uint8_t> reply = link.peer.ReadPacket();
    ASSERT_EQ(reply.size(), KX_NET_HEADER_SIZE + KX_PACKET_PING_SIZE) << ToHex(reply);
    EXPECT_EQ(ToHex(Slice(reply, 0, 6)), "09 00 28 00 00 00");
    // The payload starts with the replier's own fields, its clock at offset 8. The request's first
    // 12 bytes follow at offset 12, and the last 16 bytes come back in their old place.
    const std::vector<uint8_t> payload = Slice(reply, 6, 40);
    EXPECT_EQ(ToHex(Slice(payload, 8, 4)), Le32(777000)) << "the replier's clock";
    EXPECT_EQ(Slice(payload, 12, 12), Slice(request, 0, 12)) << "the request's times, echoed";
    EXPECT_EQ(Slice(payload, 24, 16), Slice(request, 24, 16)) << "the request's tail, unchanged";
    // The hold has to outlast the reply; this shows that the answer did not wait for the engine
    // thread.
    EXPECT_TRUE(engine.held.load());
    engine.Release();
}

TEST(KXEnginePing, AShortRequestGetsNoReply)
{
    LogCapture log;
    TestEngine engine;
    PeerLink link(engine);
    // Setup is not called, so receiving and answering are shown to work without the engine thread.
    ASSERT_TRUE(link.Open());
    // One byte under the 40 that a ping takes. The two requests use different fill bytes so that
    // the reply shows which one it answers.
    ASSERT_TRUE(link.peer.SendAll(Framed(KX_PACKET_PING_REQ, std::vector<uint8_t>(39, 0x11))));
    // The next request is answered: the short one was dropped without a reply.
    ASSERT_TRUE(link.peer.SendAll(Framed(KX_PACKET_PING_REQ, std::vector<uint8_t>(40, 0x22))));
    const std::vector<uint8_t> reply = link.peer.ReadPacket();
    EXPECT_EQ(TypeOf(reply), KX_PACKET_PING_REPLY);
    // Offset 12 of the payload is where the echo starts; 22 there means the second request was
    // answered, not the first.
    EXPECT_EQ(ToHex(Slice(reply, 6 + 12, 4)), "22 22 22 22");
    EXPECT_TRUE(log.Contains("KX_PACKET_PING_REQ")) << "the short request is logged";
}

TEST(KXEnginePing, RidesInFrontOfPacketsUpTo1368Bytes)
{
    // A ping in front adds 46 bytes, six of header and 40 of payload, and 1368 is the largest
    // payload that still takes one. More than 5000 ms must have passed: 5001 sends a ping, 5000
    // does not. A ping request gets no second one in front and does not use up the due ping, which
    // then goes out before the next packet.
    struct Case {
        const char* name;
        uint16_t type;
        size_t size;
        uint32_t advance;  // ms after the record was added
        bool pingInFront;  // of the packet
        bool pingOnNext;   // in front of a small packet sent right after
    } const cases[] = {
        {"1368 bytes, ping due", KX_PACKET_VIDEO, 1368, 5001, true, false},
        {"1369 bytes, ping due", KX_PACKET_VIDEO, 1369, 5001, false, true},
        {"small, ping not yet due", KX_PACKET_INPUT, 10, 5000, false, false},
        {"a ping request itself", KX_PACKET_PING_REQ, 40, 6000, false, true},
    };
    for (const Case& c : cases) {
        kxtest::FakeClock clock(1000);
        TestEngine engine; // no engine thread: nothing else tests the ping
        engine.SetTimeProvider(&clock);
        PeerLink link(engine);
        ASSERT_TRUE(link.Open()) << c.name;
        clock.Advance(c.advance);
        const uint32_t now = clock.GetTime();

        const std::vector<uint8_t> payload(c.size, 0x5a);
        ASSERT_TRUE(engine.TransmitPacket(link.record.get(), nullptr, KX_QUEUE_DATA, HeaderOf(c.type, payload),
                                          payload))
            << c.name;
        const std::vector<uint8_t> small = Hex("01 00 10 00 02 00 00 00 00 00");
        // Only the connection is given this time, not the record, and the ping that is due must
        // still be found.
        ASSERT_TRUE(engine.TransmitPacket(nullptr, link.Connection(), KX_QUEUE_DATA,
                                          HeaderOf(KX_PACKET_INPUT, small), small))
            << c.name;

        std::vector<uint8_t> got = link.peer.ReadPacket();
        if (c.pingInFront) {
            // The ping request, stamped now, comes first.
            EXPECT_EQ(ToHex(Slice(got, 0, 6)), "08 00 28 00 00 00") << c.name;
            EXPECT_EQ(ToHex(Slice(got, 6 + 8, 4)), Le32(now)) << c.name;
            // Beyond its own clock a fresh request has nothing to echo, so the 12 bytes of echoed
            // times and the 16 of tail are zero.
            EXPECT_EQ(Slice(got, 6 + 12, 28), std::vector<uint8_t>(28, 0)) << c.name;
            got = link.peer.ReadPacket();
        }
        EXPECT_EQ(TypeOf(got), c.type) << c.name;
        EXPECT_EQ(got.size(), KX_NET_HEADER_SIZE + c.size) << c.name;

        // A ping sent with the first packet restarts the interval, so the small packet then
        // follows directly. If it could not ride there, it is still due and comes now.
        got = link.peer.ReadPacket();
        if (c.pingOnNext) {
            EXPECT_EQ(TypeOf(got), KX_PACKET_PING_REQ) << c.name << ": the ping waited for the next due test";
            got = link.peer.ReadPacket();
        }
        EXPECT_EQ(ToHex(got), "07 00 0a 00 00 00 01 00 10 00 02 00 00 00 00 00") << c.name;
    }
}

// Only echoClock matters for the round trip. The other fields get different small numbers, so that
// taking the wrong one would give a clearly different result.
std::vector<uint8_t> PingReplyEchoing(uint32_t echoClock)
{
    tKXPacketPing reply = KXMakePingReply(KXMakePingRequest(11, 22, echoClock), 33, 44, 55);
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    KXWritePacketPing(writer, reply);
    return bytes;
}

TEST(KXEnginePing, RoundTripsAboveOneSecondAreNotKept)
{
    constexpr uint32_t kReceived = 50000;
    struct Case {
        const char* name;
        int roundTrip;
        bool kept;
    } const cases[] = {
        {"no time at all", 0, true},
        {"quarter second", 250, true},
        {"one second", 1000, true},
        {"just over a second", 1001, false},
        {"an echo from the future", -5, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestEngine engine;
        auto record = AddIdleRecord(engine);
        // The unsigned subtraction also works for the negative case: -5 wraps, and 50000 minus it
        // gives an echo of 50005, five milliseconds after the reception. The engine has to read
        // that difference as signed to log -5.
        const std::vector<uint8_t> reply = PingReplyEchoing(kReceived - static_cast<uint32_t>(c.roundTrip));
        // The result is 1 even for a round trip that is not kept: the packet was well formed and
        // is logged, and only the sample is dropped. Both ends of the range, 0 and 1000, are kept.
        EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(KX_PACKET_PING_REPLY, reply), reply,
                                              kReceived),
                  1)
            << c.name;
        EXPECT_TRUE(log.Contains("Ping=" + std::to_string(c.roundTrip) + "ms")) << c.name;
        EXPECT_EQ(record->pingWindow.GetCount(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(record->pingWindow.GetLast(), c.roundTrip) << c.name;
        }
    }

    LogCapture log;
    TestEngine engine;
    auto record = AddIdleRecord(engine);
    // One byte short of a ping, this reply is refused with 0 before any round trip can be added to
    // the window.
    const std::vector<uint8_t> shortReply(39, 0);
    EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(KX_PACKET_PING_REPLY, shortReply), shortReply,
                                          kReceived),
              0);
    EXPECT_TRUE(log.Contains("KX_PACKET_PING_REPLY"));
    EXPECT_EQ(record->pingWindow.GetCount(), 0u);
}

TEST(KXEnginePing, TheRoundTripIsTheEnginesClockFromRequestToReply)
{
    kxtest::FakeClock clock(90000);
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    PeerLink link(engine);
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(engine.SendPingRequest(link.Connection()));
    const std::vector<uint8_t> request = link.peer.ReadPacket();
    ASSERT_EQ(TypeOf(request), KX_PACKET_PING_REQ);
    // Offset 8 after the header is the request's clock, which the reply below carries back as its
    // echo.
    EXPECT_EQ(ToHex(Slice(request, 6 + 8, 4)), Le32(90000));

    // The peer answers as the engine would; the engine receives it 250 ms later.
    tKXPacketPing asked;
    ASSERT_TRUE(KXReadPacketPing(Slice(request, 6, 40), asked));
    std::vector<uint8_t> reply;
    ByteWriter writer(reply);
    KXWritePacketPing(writer, KXMakePingReply(asked, 1, 2, 3));
    // The clock has to move before the reply is sent, or the engine could receive it while the
    // time is still 90000. As it is, 90250 - 90000 gives 250.
    clock.Advance(250);
    ASSERT_TRUE(link.peer.SendAll(Framed(KX_PACKET_PING_REPLY, reply)));
    // This is the only sample of the only connection, so the average of the last pings is the
    // round trip itself.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return engine.DiagGetLastPingAvg() == "250.00"; }))
        << engine.DiagGetLastPingAvg();
}

TEST(KXEnginePing, AQuietConnectionIsPingedFromTheEngineLoop)
{
    kxtest::FakeClock clock(1000);
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    PeerLink link(engine);
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(link.Open());
    clock.Advance(CKXEngine::kPingIntervalMs);

    // The due test runs on one pass in 120; each queued command makes one pass.
    const uint32_t due = clock.GetTime();
    // A full cycle of passes and a few more is enough to reach the due test wherever the engine's
    // pass count stands. The loop ends early once the record's last ping carries the current
    // clock.
    for (uint32_t pass = 0; pass < CKXEngine::kPingCheckPasses + 5 && link.record->lastPingTime.load() != due;
         ++pass) {
        // The count is read before the command is queued; read afterwards, it might already
        // include the pass, and the wait below would then look for one that does not come.
        const int before = engine.idlePasses.load();
        engine.QueueEngineCommand(std::make_unique<CKXEngineCmd>(CMD_NULL, nullptr));
        ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.idlePasses.load() > before; }));
    }
    // The test has transmitted nothing itself, so this ping cannot have ridden in front of another
    // packet.
    const std::vector<uint8_t> got = link.peer.ReadPacket();
    EXPECT_EQ(TypeOf(got), KX_PACKET_PING_REQ);
    EXPECT_EQ(ToHex(Slice(got, 6 + 8, 4)), Le32(1000 + CKXEngine::kPingIntervalMs));
}

} // namespace
