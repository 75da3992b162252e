// Per-source packet order and the canonical name: the layer's bookkeeping without sockets.
#include "engine/rtp/RTPCName.h"
#include "engine/rtp/RTPSource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

using namespace kxrtp;

namespace {

// Builds the smallest useful RTP packet: a 12-byte header and one payload byte.
std::unique_ptr<CRTPPacket> packetWithSequence(uint16_t sequence)
{
    // The first byte 0x80 is RTP version 2 with no padding, extension or contributing sources. The
    // sequence goes in high byte first, so 65534 becomes 0xff, 0xfe.
    const uint8_t bytes[13] = {0x80, 0x7f, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0,
                               0,    0,    0,
                               0,    0,    1,
                               0xaa};
    tRTPPacketView view;
    EXPECT_EQ(RTPParsePacket(bytes, view), RTP_HEADER_OK);
    return std::make_unique<CRTPPacket>(bytes, view, 0, 0x7f000002, 5000);
}

struct OrderCase {
    const char* name;
    std::vector<uint16_t> arrival;
    std::vector<uint16_t> taken;
};

// Order is by distance around the 16-bit circle, not by plain value: 65535 lies three steps before
// 2, so it is taken first although it is the larger number.
const OrderCase kOrderCases[] = {
    {"in order", {10, 11, 12}, {10, 11, 12}},
    {"reversed", {12, 11, 10}, {10, 11, 12}},
    {"across the wrap", {65534, 0, 65535, 1}, {65534, 65535, 0, 1}},
    {"late packet before the first", {100, 99}, {99, 100}},
    {"late packet across the wrap", {2, 65535}, {65535, 2}},
    {"duplicate kept", {5, 5, 6}, {5, 5, 6}},
};

class RtpLayerSourceOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RtpLayerSourceOrder, TakesPacketsInSequenceOrder)
{
    CRTPSource source(0x1234);
    for (uint16_t sequence : GetParam().arrival)
        source.Insert(packetWithSequence(sequence), RTPTime{});
    std::vector<uint16_t> taken;
    // An empty source gives a null packet, which ends the loop.
    while (auto packet = source.TakeFirst())
        taken.push_back(packet->GetSequenceNumber());
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_FALSE(source.HasData());
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpLayerSourceOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "in order" becomes "in_order". Names must stay distinct after the
                             // replacement.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RtpLayerSource, ExtendedSequenceCountsWraps)
{
    CRTPSource source(1);
    source.Insert(packetWithSequence(65535), RTPTime{});
    source.Insert(packetWithSequence(0), RTPTime{});
    // Only the difference is checked, so the starting value of the upper half is left open. If the
    // first is 0x0000FFFF, the second must be 0x00010000.
    const uint32_t before = source.TakeFirst()->GetExtendedSequenceNumber();
    const uint32_t after = source.TakeFirst()->GetExtendedSequenceNumber();
    EXPECT_EQ(after - before, 1u);
    EXPECT_EQ(after & 0xFFFF, 0u);
}

std::string hostName()
{
    // The zeroed buffer and the length one short keep the last byte zero, so a cut name is still
    // terminated.
    char buffer[HOST_NAME_MAX + 1] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

struct CnameCase {
    const char* name;
    bool available;
    std::string login;
    std::string userPart;
};

TEST(RtpLayerCname, UserIsTheLoginNameOrVelmora)
{
    // A false return and an empty name must both lead to the fallback.
    const CnameCase cases[] = {
        {"no login name", false, "", "velmora"},
        {"empty login name", true, "", "velmora"},
        {"login name", true, "alice", "alice"},
    };
    for (const CnameCase& c : cases) {
        const std::string cname = RTPMakeCNAME([&](std::string& name) {
            name = c.login;
            return c.available;
        });
        EXPECT_EQ(cname, c.userPart + "@" + hostName()) << c.name;
    }
}

TEST(RtpLayerCname, KeepsTo255Bytes)
{
    // The login part alone exceeds the limit, so the cut falls before the "@" and nothing of the
    // host name remains.
    const std::string cname = RTPMakeCNAME([](std::string& name) {
        name.assign(300, 'u');
        return true;
    });
    EXPECT_EQ(cname, std::string(255, 'u'));
}

} // namespace
