// A serving engine's coded media on its way to a peer: by TCP before the RTP handshake
// and by RTP after it, with the 90 kHz timestamp steps and the size limits of each path.
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"
#include "coder/VideoBuffer.h"
#include "engine/RTPClientSession.h"
#include "rtp/RtpLayerPeer.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtest::CPolledLayerSession;
using kxtest::Ipv4;
using kxtest::kClientAddress;
using kxtest::kServerAddress;

// A server edition with one RTP session bound to the server address.
class OutputEngine : public kxtest::TestEngine {
public:
    OutputEngine()
    {
        SetEntityType(KX_ENTITY_GAME_SERVER);
        session.SetBindAddress(Ipv4(kServerAddress));
        session.SetTimeProvider(&clock);
        session.UpdateLastTimeIncrementCheck();
    }
    // The connections end here, while the engine is still whole: their threads call it.
    ~OutputEngine() override
    {
        session.StopThread();
        StopThread();
        DisconnectAllConnections();
    }
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return &session; }

    kxtest::FakeClock clock;
    CRTPClientSession session;
};

struct Served {
    // The engine goes first, so its connection is closed before the raw peer's socket.
    ~Served() { engine.DisconnectAllConnections(); }

    OutputEngine engine;
    kxtest::PeerLink link{engine, KX_ENTITY_CLIENT};
    CPolledLayerSession peer{kClientAddress};
    CCoderInfo* coder = nullptr;

    Served()
    {
        EXPECT_TRUE(link.Open());
        const uint16_t port = kxtest::WithUdpPortPair([&](uint16_t p) {
            if (peer.Open(p) != 0)
                return false;
            if (!engine.session.Create(&engine, link.record.get(), kClientAddress, p)) {
                peer.session().Destroy();
                return false;
            }
            return true;
        });
        EXPECT_NE(port, 0);
        peer.Start();
        coder = engine.AllocateCoder(CODER_CLASS_VIDEO, 0, "[I:[16,8,1,3]]");
        EXPECT_NE(coder, nullptr);
        EXPECT_TRUE(engine.LinkCoderToConnection(coder, link.record.get()));
        EXPECT_EQ(link.peer.ReadPacket().size(), 6u + 19u) << "the video setup goes first";
    }

    // An AV header (frame, packet index, key, count 2) and `size` bytes of data in all.
    bool Send(uint16_t frame, unsigned packetIndex, size_t size, bool key = false)
    {
        std::vector<uint8_t> bytes;
        ByteWriter writer(bytes);
        tKXPacketAVdataHeader header;
        header.frameNumber = frame;
        header.timestamp = static_cast<uint16_t>(frame * 16);
        header.flags = KXMakeAVFlags(true, key, 0, 0, packetIndex, true);
        header.packetCount = 2;
        KXWriteAVdataHeader(writer, header);
        bytes.resize(std::max(size, bytes.size()), static_cast<uint8_t>(frame));
        bytes.resize(size);
        CVideoBuffer buffer;
        EXPECT_TRUE(buffer.OverwriteFromData(bytes.data(), bytes.size(), true));
        return engine.SendOutputPacketImmediate(coder->coder.get(), &buffer);
    }

    // The video packets the RTP peer took, with their RTP timestamps.
    std::vector<kxtest::tTakenPacket> RtpVideo()
    {
        std::vector<kxtest::tTakenPacket> video;
        for (const kxtest::tTakenPacket& taken : peer.Taken()) {
            if (taken.payload.size() >= 2 && taken.payload[0] == KX_PACKET_VIDEO && taken.payload[1] == 0)
                video.push_back(taken);
        }
        return video;
    }
};

TEST(ServerOutput, ByTcpBeforeTheHandshakeAndByRtpAfter)
{
    Served s;
    tEngineConnectInfo& record = *s.link.record;

    ASSERT_TRUE(s.Send(1, 0, 10));
    const std::vector<uint8_t> tcp = s.link.peer.ReadPacket();
    EXPECT_EQ(ToHex(tcp), "03 00 0a 00 00 00 01 00 10 00 03 00 02 00 01 01");
    EXPECT_EQ(record.iRTPPacketWaitCounter.load(), 1);

    record.handshakeSucceeded = true;
    s.engine.clock.Advance(10);
    ASSERT_TRUE(s.Send(2, 0, 10));    // a frame's first packet: the timestamp moves 10 ms on
    ASSERT_TRUE(s.Send(2, 1, 10));    // a later packet: no step
    s.engine.clock.Advance(20);
    ASSERT_TRUE(s.Send(2, 1, 10, true)); // a key-frame packet steps too: 20 ms
    ASSERT_TRUE(s.Send(3, 0, 10));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.RtpVideo().size() == 4; }));
    const std::vector<kxtest::tTakenPacket> rtp = s.RtpVideo();
    EXPECT_EQ(ToHex(rtp[0].payload), "03 00 0a 00 00 00 02 00 20 00 03 00 02 00 02 02");
    EXPECT_EQ(rtp[1].timestamp - rtp[0].timestamp, 900u);
    EXPECT_EQ(rtp[2].timestamp - rtp[1].timestamp, 0u);
    EXPECT_EQ(rtp[3].timestamp - rtp[2].timestamp, 1800u);
    for (const kxtest::tTakenPacket& p : rtp) {
        EXPECT_EQ(p.payloadType, KX_RTP_PAYLOAD_TYPE);
        EXPECT_FALSE(p.marker);
    }
    EXPECT_EQ(record.iRTPPacketWaitCounter.load(), 5) << "every packet counts, whichever way it went";

    // A threshold of -1 keeps media on TCP for good.
    s.engine.SetTCPPacketThresholdAllConnections(-1);
    ASSERT_TRUE(s.Send(4, 0, 10));
    EXPECT_EQ(s.link.peer.ReadPacket().size(), 16u);

    // A peer that takes no video gets none, and it does not count.
    record.noVideo = true;
    ASSERT_TRUE(s.Send(5, 0, 10));
    EXPECT_EQ(record.iRTPPacketWaitCounter.load(), 6);
    record.noVideo = false;
    ASSERT_TRUE(s.Send(6, 0, 10));
    const std::vector<uint8_t> next = s.link.peer.ReadPacket();
    EXPECT_EQ(ToHex(std::span(next).first(8)), "03 00 0a 00 00 00 06 00")
        << "the skipped frame never reached the wire";
    EXPECT_EQ(s.RtpVideo().size(), 4u);
}

TEST(ServerOutput, PacketsOverEachPathsLimitAreRefused)
{
    Served s;
    tEngineConnectInfo& record = *s.link.record;
    LogCapture log;

    struct Case {
        const char* why;
        bool rtp;
        size_t payload;
        bool sent;
        const char* line;
    } const cases[] = {
        {"RTP takes 1300 bytes with the header", true, 1294, true, nullptr},
        {"RTP refuses 1301", true, 1295, false, "Output RTP packet too large (1301>1300)"},
        {"TCP takes 1420 bytes with the header", false, 1414, true, nullptr},
        {"TCP refuses 1421", false, 1415, false, "Output TCP packet too large (1421>1420)"},
        {"the whole block, still too large for TCP", false, 1416, false, "Output TCP packet too large (1422>1420)"},
        {"larger than the block: refused before it is copied", true, 1417, false,
         "Output TCP packet too large (1423>1420)"},
        {"far larger", false, 64 * 1024, false, "Output TCP packet too large (65542>1420)"},
    };
    int counted = record.iRTPPacketWaitCounter.load();
    for (const Case& c : cases) {
        log.Clear();
        record.handshakeSucceeded = c.rtp;
        EXPECT_EQ(s.Send(7, 0, c.payload), c.sent) << c.why;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.why;
        }
        if (c.sent && !c.rtp) {
            EXPECT_EQ(s.link.peer.ReadPacket().size(), 6 + c.payload) << c.why;
        }
        // A packet refused before the copy reaches no peer and is not counted.
        counted += c.payload <= 1416 ? 1 : 0;
        EXPECT_EQ(record.iRTPPacketWaitCounter.load(), counted) << c.why;
    }
    ASSERT_TRUE(kxtest::WaitUntil([&] { return s.RtpVideo().size() == 1; }));
    EXPECT_EQ(s.RtpVideo()[0].payload.size(), 1300u);
}

TEST(ServerOutput, AnUnknownCoderSendsNothing)
{
    Served s;
    LogCapture log;
    CDecoder stranger;
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.OverwriteFromData(reinterpret_cast<const uint8_t*>("abcdefgh"), 8, true));
    EXPECT_FALSE(s.engine.SendOutputPacketImmediate(&stranger, &buffer));
    EXPECT_TRUE(log.Contains("SendOutputPacketImmediate(): Missing coder!"));
    EXPECT_FALSE(s.engine.SendOutputPacketImmediate(s.coder->coder.get(), nullptr));
    EXPECT_EQ(s.link.record->iRTPPacketWaitCounter.load(), 0);
}

} // namespace
