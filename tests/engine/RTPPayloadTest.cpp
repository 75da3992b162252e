// What the RTP session accepts as an engine packet: the table of received RTP payloads,
// each dropped with its own line or accepted with the view the handlers get.
#include "HexBytes.h"
#include "LogCapture.h"
#include "engine/RTPPayload.h"

#include <gtest/gtest.h>

namespace {

// The last two fields are checked only for accepted rows, and avData only when the type is video
// or audio, so the refused rows leave them at 0 and empty.
struct PayloadCase {
    const char* name;
    const char* rtpPayload;
    bool accepted;
    const char* line; // a part of the line that refuses it, or empty
    size_t payloadSize;
    const char* avData;
};

// The rows follow the order of the checks: six header bytes, a known type, the announced length
// within the datagram, then the minimum for the type. 61 61 is type 0x6161 = 24929. A video with
// flag bit 0 set needs 6 + 8 = 14 bytes, hence 13/14. The length ff ff ff ff plus 6 would wrap to
// 5 in 32 bits, so that row fails if the sum is ever done in 32 bits.
const PayloadCase kCases[] = {
    {"5 bytes", "03 00 00 00 00", false, "Received RTP packet too small for KXNetHeader", 0, ""},
    {"keep-alive", "21", false, "Received RTP packet too small for KXNetHeader", 0, ""},
    {"type 256", "00 01 00 00 00 00", false, "Received RTP packet with invalid packet type (256)", 0, ""},
    {"opening packet", "61 61 61 61 61 61 61 61 61 00", false,
     "Received RTP packet with invalid packet type (24929)", 0, ""},
    {"destination marker", "78 78 78 78 78 78 78 78 78 78", false,
     "Received RTP packet with invalid packet type (30840)", 0, ""},
    {"length one past the datagram", "0b 00 0d 00 00 00 05 00 01 00 78 56 34 12 00 00 00 00", false,
     "Received RTP packet too small for the reported data (6+13<18)", 0, ""},
    {"length of 4 GB", "0b 00 ff ff ff ff 05 00", false, "Received RTP packet too small for the reported data", 0,
     ""},
    {"video of 13 bytes with a packet count", "03 00 07 00 00 00 01 00 00 00 01 00 aa", false,
     "Received RTP packet too small for AV Header Type (3), Size (13/14)", 0, ""},
    {"video of 13 bytes without", "03 00 07 00 00 00 01 00 00 00 00 00 aa", true, "", 7, "aa"},
    {"video of 11 bytes", "03 00 05 00 00 00 01 00 00 00 00", false,
     "Received RTP packet too small for AV Header Type (3), Size (11)", 0, ""},
    {"video with a packet count", "03 00 09 00 00 00 01 00 00 00 01 00 02 00 aa", true, "", 9, "aa"},
    // The length announces less than an AV header though the datagram holds more: the
    // header's length is what counts.
    {"audio announcing 0 bytes", "05 00 00 00 00 00 01 00 00 00 00 00", false,
     "Received RTP packet too small for AV Header Type (5), Size (6)", 0, ""},
    {"audio with no data", "05 00 06 00 00 00 01 00 10 00 00 00", true, "", 6, ""},
    {"hello of 6 bytes", "0b 00 00 00 00 00", false, "KX_PACKET_HELLO_RTP payload of 0 bytes is too short", 0, ""},
    {"hello of 11 bytes", "0b 00 0b 00 00 00 05 00 01 00 78 56 34 12 00 00 00", false,
     "KX_PACKET_HELLO_RTP payload of 11 bytes is too short", 0, ""},
    {"hello", "0b 00 0c 00 00 00 05 00 01 00 78 56 34 12 00 00 00 00", true, "", 12, ""},
    {"hello and a stray byte", "0b 00 0c 00 00 00 05 00 01 00 78 56 34 12 00 00 00 00 ff", true, "", 12, ""},
    {"frame report of 8 bytes", "11 00 08 00 00 00 01 00 00 00 ff ff ff ff", false,
     "KX_PACKET_FRAME_REPORT payload of 8 bytes is too short", 0, ""},
    {"data display update of 6 bytes", "10 00 06 00 00 00 00 01 00 05 00 00", false,
     "KX_PACKET_DATA_DISPLAY_UPDATE payload of 6 bytes is too short", 0, ""},
    {"data display update", "10 00 07 00 00 00 00 01 00 05 00 00 00", true, "", 7, ""},
    {"frame debug info of 1 byte", "15 00 01 00 00 00 00", false,
     "KX_PACKET_FRAME_DEBUG_INFO payload of 1 bytes is too short", 0, ""},
    {"input of 1 byte", "07 00 01 00 00 00 01", false, "KX_PACKET_INPUT payload of 1 bytes is too short", 0, ""},
    {"empty input history", "12 00 00 00 00 00", false, "KX_PACKET_INPUT_HISTORY payload of 0 bytes is too short",
     0, ""},
    {"input history record past the end", "12 00 05 00 00 00 01 00 05 00 aa", false,
     "KX_PACKET_INPUT_HISTORY record 0 runs past the payload", 0, ""},
    // Other types pass here; the dispatch reports them.
    {"ID by RTP", "01 00 00 00 00 00", true, "", 0, ""},
};

class RtpSessionPayload : public ::testing::TestWithParam<PayloadCase> {};

// Runs one row through KXReadRTPPayload and checks either the line that explains the refusal or
// the view that a handler would get.
TEST_P(RtpSessionPayload, AcceptsOnlyWholeEnginePackets)
{
    const PayloadCase& c = GetParam();
    LogCapture log;
    // Kept in a variable because the views in received point into these bytes.
    const std::vector<uint8_t> bytes = Hex(c.rtpPayload);
    tKXRTPPayload received;
    EXPECT_EQ(KXReadRTPPayload(bytes, received), c.accepted);
    if (!c.accepted) {
        // The expected text may be any part of the line, so a row can leave out details. Checking
        // it matters because a payload refused for the wrong reason would otherwise pass.
        EXPECT_TRUE(log.Contains(c.line)) << "missing line: " << c.line;
        return;
    }
    // The payload ends where the header's length says, not where the datagram does. In the row
    // with a stray byte, 19 bytes arrive and the handler still gets 12.
    EXPECT_EQ(received.payload.size(), c.payloadSize);
    EXPECT_EQ(received.header.length, c.payloadSize);
    if (received.header.type == KX_PACKET_VIDEO || received.header.type == KX_PACKET_AUDIO) {
        EXPECT_EQ(ToHex(received.avData), ToHex(Hex(c.avData)));
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so everything else
// becomes an underscore. Names must stay unique after that, so two rows that differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Cases, RtpSessionPayload, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(RtpSessionPayloadFields, ReadsTheHelloAndTheAVHeader)
{
    // The views point into these, so they outlive the checks.
    const std::vector<uint8_t> hello = Hex("0b 00 0c 00 00 00 05 00 01 00 78 56 34 12 21 43 65 87");
    // The announced length 10 is an AV header of 8, as flag bit 0 is set, plus two data bytes. The
    // flags 03 06 are 0x0603, and 0x0603 >> 9 is packet index 3.
    const std::vector<uint8_t> video = Hex("03 00 0a 00 00 00 34 12 10 00 03 06 02 00 aa bb");
    tKXRTPPayload received;
    ASSERT_TRUE(KXReadRTPPayload(hello, received));
    EXPECT_EQ(received.hello.entityType, KX_ENTITY_CLIENT);
    EXPECT_EQ(received.hello.helloNumber, 1);
    EXPECT_EQ(received.hello.ownId, 0x12345678u);
    EXPECT_EQ(received.hello.peerId, 0x87654321u);

    // The same object is filled again, so nothing the hello left behind may show in the media
    // fields.
    ASSERT_TRUE(KXReadRTPPayload(video, received));
    EXPECT_EQ(received.avHeader.frameNumber, 0x1234);
    EXPECT_EQ(received.avHeader.timestamp, 0x10);
    EXPECT_EQ(received.avHeader.flags, 0x0603);
    EXPECT_EQ(received.avHeader.packetCount, 2);
    EXPECT_EQ(received.avHeader.PacketIndex(), 3u);
    EXPECT_EQ(ToHex(received.avData), "aa bb");
}

} // namespace
