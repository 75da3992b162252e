// The header, packet names, size limits and version gates every packet shares.
#include "HexBytes.h"
#include "engine/KXPacket.h"

#include <gtest/gtest.h>

namespace {

// Pins the packet framing byte for byte, once for the writer and once for the reader, so a mistake
// made the same way in both still shows.
TEST(PacketHeader, GoldenBytesBothWays)
{
    const uint8_t payload[] = {0xaa, 0xbb, 0xcc};
    std::vector<uint8_t> wire;
    ByteWriter w(wire);
    ASSERT_TRUE(KXWritePacket(w, KX_PACKET_SAVE_RESPONSE, payload));
    // The header takes six bytes, low byte first: 17 00 is the type, 0x17 or 23, and 03 00 00 00
    // is the length, which counts the three payload bytes and not the header.
    EXPECT_EQ(ToHex(wire), "17 00 03 00 00 00 aa bb cc");

    // 8c 05 00 00 is 0x058c, or 1420. No payload follows, so this also shows that reading a header
    // does not require the announced bytes to be there.
    const std::vector<uint8_t> big = Hex("03 00 8c 05 00 00");
    ByteReader r(big.data(), big.size());
    tKXNetHeader header;
    ASSERT_TRUE(KXReadNetHeader(r, header));
    EXPECT_EQ(header.type, KX_PACKET_VIDEO);
    EXPECT_EQ(header.length, 1420u);

    // Five bytes are one short of a header, and the read must fail instead of taking a length with
    // its top byte cut off.
    ByteReader shortHeader(big.data(), 5);
    EXPECT_FALSE(KXReadNetHeader(shortHeader, header));
}

TEST(PacketHeader, ProcessingNames)
{
    struct Case {
        unsigned type;
        // 24 directly follows KX_PACKET_SAVE_RESPONSE (0x17, 23), and 65535 is the largest type a
        // two-byte field can carry. Both must give a text with the number in it.
        const char* name;
    } const cases[] = {
        {KX_PACKET_INVALID, "KX_PACKET_INVALID - invalid or uninitialised packet"},
        {KX_PACKET_ID, "KX_PACKET_ID - Packet identifying peer"},
        {KX_PACKET_PING_REQ, "KX_PACKET_PING_REQ - Please can I have a ping response?"},
        {KX_PACKET_PACKET_LOST, "KX_PACKET_PACKET_LOST. These are only sent by out-of-date clients! Notify user"},
        {KX_PACKET_SAVE_RESPONSE, "KX_PACKET_SAVE_RESPONSE - Server has responded to a save request"},
        {24, "Unrecognised KXPacketType : 24"},
        {65535, "Unrecognised KXPacketType : 65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXPacketProcessingName(c.type), c.name) << "type " << c.type;
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the enumerator name. A type whose two tables drift apart fails here.
    for (unsigned type = 0; type < KX_PACKET_TYPE_COUNT; ++type)
        EXPECT_EQ(KXPacketProcessingName(type).rfind(KXPacketTypeName(type), 0), 0u)
            << "the processing name of " << type << " starts with its enumerator";
}

TEST(PacketHeader, Limits)
{
    // The two TCP limits count different things. Receiving checks the payload alone against 1420,
    // while sending checks the header as well, so 6 + 1414 = 1420 is the largest packet that goes
    // out. RTP sending stops at 6 + 1294 = 1300.
    struct Case {
        const char* what;
        bool result;
        bool expected;
    } const cases[] = {
        {"TCP receive, empty payload", KXTcpPayloadLengthAcceptable(0), true},
        {"TCP receive, 1420", KXTcpPayloadLengthAcceptable(1420), true},
        {"TCP receive, 1421", KXTcpPayloadLengthAcceptable(1421), false},
        {"TCP receive, huge", KXTcpPayloadLengthAcceptable(UINT32_MAX), false},
        {"TCP send, 6 + 1414", KXTcpPacketFits(1414), true},
        {"TCP send, 6 + 1415", KXTcpPacketFits(1415), false},
        {"RTP send, 6 + 1294", KXRtpPacketFits(1294), true},
        {"RTP send, 6 + 1295", KXRtpPacketFits(1295), false},
        {"a full save request fits TCP", KXTcpPacketFits(7 + KX_SAVE_MAX_JSON), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

// Each gate opens at one version and stays open for later ones: history at 2.1.1, extras at 2.1.2,
// the local player slot at 2.2.0 and the player maximum at 2.2.1. The rows sit on both sides of
// each step.
TEST(PacketHeader, VersionGates)
{
    struct Case {
        tKXLibraryVersion peer;
        bool history, extras, slot, maxPlayers;
    } const cases[] = {
        {{0, 0, 0}, false, false, false, false}, // no ID packet yet
        {{1, 9, 9}, false, false, false, false},
        {{2, 0, 0}, false, false, false, false},
        {{2, 0, 9}, false, false, false, false},
        {{2, 1, 0}, false, false, false, false},
        {{2, 1, 1}, true, false, false, false},
        {{2, 1, 2}, true, true, false, false},
        {{2, 1, 9}, true, true, false, false},
        {{2, 2, 0}, true, true, true, false},
        {{2, 2, 1}, true, true, true, true},
        {{2, 3, 0}, true, true, true, true},
        {{3, 0, 0}, true, true, true, true}, // a later major counts whatever its minor
    };
    for (const Case& c : cases) {
        const std::string v = c.peer.ToString();
        EXPECT_EQ(KXPeerTakesInputHistory(c.peer), c.history) << v;
        EXPECT_EQ(KXPeerTakesInputExtras(c.peer), c.extras) << v;
        EXPECT_EQ(KXPeerTakesLocalPlayerSlot(c.peer), c.slot) << v;
        EXPECT_EQ(KXPeerReportsMaxPlayers(c.peer), c.maxPlayers) << v;
    }
    EXPECT_EQ(KX_LIBRARY_VERSION.ToString(), "2.3.0");
    // The parts must print as whole numbers: 10 needs two digits, and 255 is the top of a byte.
    EXPECT_EQ((tKXLibraryVersion{2, 10, 255}).ToString(), "2.10.255");
}

} // namespace
