// Every packet type a game server can send, at every length from empty to two bytes past
// its layout, filled with zeros, with 0xFF and with a counting pattern, over TCP and over
// RTP into a running engine client. The client must neither crash nor read outside a
// payload (the sanitized runs check that), and afterwards a whole valid frame still
// reaches the video target by either path.
#include "../engine/EngineClientHarness.h"

#include "engine/KXPacketConnection.h"
#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::WaitUntil;

namespace {

// The bytes of each type's fixed layout, or of the head of a variable one.
struct tLayout {
    uint16_t type;
    size_t layout;
};
constexpr tLayout kLayouts[] = {
    {KX_PACKET_INVALID, 0},
    {KX_PACKET_ID, KX_PACKET_ID_SIZE},
    {KX_PACKET_VIDEO_SETUP, KX_PACKET_SCREEN_HEADER_SIZE + 8},
    {KX_PACKET_VIDEO, 8 + 4},
    {KX_PACKET_AUDIO_SETUP, KX_PACKET_AUDIO_HEADER_SIZE + 8},
    {KX_PACKET_AUDIO, 8 + 4},
    {KX_PACKET_INPUT_SETUP, KX_PACKET_INPUT_SETUP_SIZE},
    {KX_PACKET_INPUT, KX_PACKET_INPUT_MAX_SIZE},
    {KX_PACKET_PING_REQ, KX_PACKET_PING_SIZE},
    {KX_PACKET_PING_REPLY, KX_PACKET_PING_SIZE},
    {KX_PACKET_PACKET_LOST, 4},
    {KX_PACKET_HELLO_RTP, KX_PACKET_HELLO_RTP_SIZE},
    {KX_PACKET_GAME_EVENT, KX_PACKET_GAME_EVENT_HEAD + 4},
    {KX_PACKET_PAUSE_CONTROL, KX_PACKET_PAUSE_CONTROL_SIZE},
    {KX_PACKET_DATA_DISPLAY_SETUP, KX_PACKET_DATA_DISPLAY_SETUP_HEAD + 4},
    {KX_PACKET_CLIENTSTATS, 4},
    {KX_PACKET_DATA_DISPLAY_UPDATE, KX_PACKET_DATA_DISPLAY_UPDATE_HEAD + 4},
    {KX_PACKET_FRAME_REPORT, KX_PACKET_FRAME_REPORT_SIZE},
    {KX_PACKET_INPUT_HISTORY, KX_INPUT_HISTORY_RECORD_HEAD + 4},
    {KX_PACKET_SAVE, KX_PACKET_SAVE_HEAD + 4},
    {KX_PACKET_PAUSE_CONFIRM, KX_PACKET_PAUSE_CONFIRM_SIZE},
    {KX_PACKET_FRAME_DEBUG_INFO, 3 + 4},
    {KX_PACKET_LOCAL_PLAYER_SLOT, KX_PACKET_LOCAL_PLAYER_SLOT_SIZE},
    {KX_PACKET_SAVE_RESPONSE, KX_PACKET_SAVE_RESPONSE_HEAD + 4},
    {KX_PACKET_TYPE_COUNT, 4}, // the first unknown type
    {0xFFFF, 4},
};
static_assert(std::size(kLayouts) == KX_PACKET_TYPE_COUNT + 2, "every type has a row");

enum class eFill { Zeros, Ones, Counting };

ByteVector Filled(size_t length, eFill fill)
{
    ByteVector bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = fill == eFill::Zeros ? 0 : fill == eFill::Ones ? 0xFF : static_cast<uint8_t>(i + 1);
    return bytes;
}

enum class eVia { Tcp, Rtp };

class MalformedPacketSweep : public ::testing::TestWithParam<eVia> {};

TEST_P(MalformedPacketSweep, EveryTypeAtEveryLengthLeavesTheClientWorking)
{
    kxtest::LogCapture log(LOG_LEVEL_WARNING);
    kxtest::RawGameServer server;
    kxtest::RecordingVideoTarget video;
    kxtest::RecordingInputTarget input;
    kxtest::RecordingAudioTarget audio;
    CKXReportingBase reporting(nullptr);
    kxtest::TestEngineClient client;
    client.SetVideoTarget(&video);
    client.SetInputTarget(&input);
    client.SetAudioTarget(&audio);
    client.SetReportingTarget(&reporting);
    ASSERT_TRUE(client.Setup(server.Address().c_str()));
    ASSERT_TRUE(server.Accept());
    server.Peer().ReadPacket(); // ID
    server.Peer().ReadPacket(); // ping
    const uint16_t rtpPort = server.OpenRtp();
    ASSERT_NE(rtpPort, 0);
    ASSERT_TRUE(server.SendTcp(KX_PACKET_ID, kxtest::IdPayload({2, 3, 0}, 1, KX_ID_MODE_RTP_PORT, rtpPort)));
    ASSERT_TRUE(WaitUntil([&] { return server.RtpCount() >= size_t{CRTPClientSession::kOpeningPackets}; }));

    const eVia via = GetParam();
    auto send = [&](uint16_t type, const ByteVector& payload) {
        return via == eVia::Tcp ? server.SendTcp(type, payload) : server.SendRtp(type, payload);
    };
    size_t sent = 0;
    for (const tLayout& row : kLayouts) {
        // An ID over TCP would move the client's RTP session elsewhere; it is swept by RTP,
        // where the client takes none, and its short forms by TCP.
        for (size_t length = 0; length <= row.layout + 2; ++length) {
            for (eFill fill : {eFill::Zeros, eFill::Ones, eFill::Counting}) {
                if (via == eVia::Tcp && row.type == KX_PACKET_ID && length >= KX_PACKET_ID_SIZE)
                    continue;
                ASSERT_TRUE(send(row.type, Filled(length, fill)) || via == eVia::Tcp)
                    << "type " << row.type << " length " << length;
                // Datagrams are paced so that none is lost to a full socket buffer.
                if (via == eVia::Rtp && ++sent % 32 == 0)
                    std::this_thread::sleep_for(1ms);
            }
        }
    }

    // The client still works: a valid setup and frame are drawn, by the same path.
    const std::string method = "[I:[8,8,1,3]]";
    ASSERT_TRUE(server.SendTcp(KX_PACKET_VIDEO_SETUP, kxtest::VideoSetupPayload(8, 8, method)));
    const ByteVector picture = Filled(8 * 8 * 4, eFill::Counting);
    auto drawn = [&](uint16_t frame) {
        for (const kxtest::tDrawn& d : video.Drawn())
            if (d.type != FRAME_TYPE_DISCONNECTED && d.frameNumber == frame && d.bytes == picture)
                return true;
        return false;
    };
    // Frame numbers well away from any the sweep may have left pending.
    for (uint16_t frame = 30000; frame < 30010 && !drawn(frame - 1); ++frame) {
        for (const ByteVector& payload : kxtest::VideoFramePayloads(frame, picture, 2, true))
            ASSERT_TRUE(send(KX_PACKET_VIDEO, payload));
        WaitUntil([&] { return drawn(frame); }, 500ms);
    }
    EXPECT_TRUE(WaitUntil([&] {
        for (uint16_t frame = 30000; frame < 30010; ++frame)
            if (drawn(frame))
                return true;
        return false;
    }, 5s));
    EXPECT_FALSE(client.IsDisconnected());
    client.StopThread();
    // The sweep reached the handlers: short and malformed forms were refused with a line.
    EXPECT_GT(log.Lines().size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Paths, MalformedPacketSweep, ::testing::Values(eVia::Tcp, eVia::Rtp),
                         [](const ::testing::TestParamInfo<eVia>& info) {
                             return info.param == eVia::Tcp ? "Tcp" : "Rtp";
                         });

} // namespace
