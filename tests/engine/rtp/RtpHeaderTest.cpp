// RTP header validation and composition, RTCP compounds, the RTCP interval and the
// layer's time: the parts of the RTP layer that are pure functions of their input.
#include "engine/HexBytes.h"
#include "engine/rtp/RTCPPacket.h"
#include "engine/rtp/RTCPScheduler.h"
#include "engine/rtp/RTPHeader.h"
#include "engine/rtp/RTPTime.h"

#include <gtest/gtest.h>

#include <string>

using namespace kxrtp;

namespace {

// One datagram in hex and what parsing must give. When result is a refusal, the fields after it
// are placeholders that the test does not compare.
struct HeaderCase {
    const char* name;
    const char* datagram;
    eRTPHeaderCheck result;
    // The offset of the payload: 12 fixed bytes, 4 for each CSRC, and the extension with its own
    // 4-byte header.
    size_t headerLength;
    const char* payload;
    bool marker;
    uint8_t payloadType;
};

// The first byte holds the version in its top two bits, then the padding flag 0x20, the extension
// flag 0x10 and the CSRC count. So 82 gives 12 + 2 * 4 = 20 header bytes, and 90 with one
// extension word gives 12 + 4 + 4 = 20. With a0 the last byte counts the padding including itself:
// 02 strips "00 02", while 0 or more than the payload holds is refused. The second byte is marker
// and type, so ff is marker plus 127, but c8 and cc are RTCP packet types and are refused.
const HeaderCase kHeaderCases[] = {
    {"minimal", "80 7f 12 34 00 00 00 2a de ad be ef 61 62", RTP_HEADER_OK, 12, "61 62", false, 127},
    {"marker", "80 ff 00 01 00 00 00 00 00 00 00 01 aa", RTP_HEADER_OK, 12, "aa", true, 127},
    {"no payload", "80 60 00 01 00 00 00 00 00 00 00 01", RTP_HEADER_OK, 12, "", false, 96},
    {"two CSRCs", "82 60 00 01 00 00 00 00 00 00 00 01 11 11 11 11 22 22 22 22 aa", RTP_HEADER_OK, 20, "aa", false,
     96},
    {"extension", "90 60 00 01 00 00 00 00 00 00 00 01 be de 00 01 01 02 03 04 aa bb", RTP_HEADER_OK, 20, "aa bb",
     false, 96},
    {"padding", "a0 60 00 01 00 00 00 00 00 00 00 01 aa bb 00 02", RTP_HEADER_OK, 12, "aa bb", false, 96},
    {"padding is all", "a0 60 00 01 00 00 00 00 00 00 00 01 00 02", RTP_HEADER_OK, 12, "", false, 96},
    {"11 bytes", "80 60 00 01 00 00 00 00 00 00 00", RTP_HEADER_TOO_SHORT, 0, "", false, 0},
    {"empty", "", RTP_HEADER_TOO_SHORT, 0, "", false, 0},
    {"version 1", "40 60 00 01 00 00 00 00 00 00 00 01", RTP_HEADER_BAD_VERSION, 0, "", false, 0},
    {"version 3", "c0 60 00 01 00 00 00 00 00 00 00 01", RTP_HEADER_BAD_VERSION, 0, "", false, 0},
    {"sender report", "80 c8 00 06 00 00 00 00 00 00 00 01", RTP_HEADER_RTCP_TYPE, 0, "", false, 0},
    {"app", "80 cc 00 06 00 00 00 00 00 00 00 01", RTP_HEADER_RTCP_TYPE, 0, "", false, 0},
    {"15 CSRCs, none there", "8f 60 00 01 00 00 00 00 00 00 00 01 11 11 11 11", RTP_HEADER_CSRC_PAST_END, 0, "",
     false, 0},
    {"extension words past end", "90 60 00 01 00 00 00 00 00 00 00 01 be de 00 02 01 02 03 04",
     RTP_HEADER_EXTENSION_PAST_END, 0, "", false, 0},
    {"extension header cut", "90 60 00 01 00 00 00 00 00 00 00 01 be de", RTP_HEADER_EXTENSION_PAST_END, 0, "",
     false, 0},
    {"padding count 0", "a0 60 00 01 00 00 00 00 00 00 00 01 aa 00", RTP_HEADER_BAD_PADDING, 0, "", false, 0},
    {"padding past payload", "a0 60 00 01 00 00 00 00 00 00 00 01 aa 05", RTP_HEADER_BAD_PADDING, 0, "", false, 0},
    {"padding without payload", "a0 60 00 01 00 00 00 00 00 00 00 01", RTP_HEADER_BAD_PADDING, 0, "", false, 0},
};

class RtpLayerHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RtpLayerHeader, ParsesOrRefuses)
{
    const HeaderCase& c = GetParam();
    const std::vector<uint8_t> bytes = Hex(c.datagram);
    tRTPPacketView view;
    // The second parse only supplies the text printed on a mismatch.
    ASSERT_EQ(RTPParsePacket(bytes, view), c.result) << RTPHeaderCheckText(RTPParsePacket(bytes, view));
    // A refused datagram has no header or payload to compare.
    if (c.result != RTP_HEADER_OK)
        return;
    EXPECT_EQ(view.headerLength, c.headerLength);
    // The expected text goes through Hex and back so that both sides have the same spacing, and a
    // failure prints readable bytes.
    EXPECT_EQ(ToHex(view.payload), ToHex(Hex(c.payload)));
    EXPECT_EQ(view.header.marker, c.marker);
    EXPECT_EQ(view.header.payloadType, c.payloadType);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpLayerHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique within the suite. "two CSRCs" becomes
                             // "two_CSRCs", so two cases must differ in more than punctuation.
                             std::string name = info.param.name;
                             // The cast in the loop matters because isalnum is undefined for
                             // negative values, which a plain char can hold.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Each field has bytes that would read differently in the other order: 12 34 must give 0x1234, and
// 00 00 00 2a must give 42.
TEST(RtpLayerHeaderFields, ReadsSequenceTimestampAndSsrcBigEndian)
{
    const std::vector<uint8_t> bytes = Hex("80 7f 12 34 00 00 00 2a de ad be ef");
    tRTPPacketView view;
    ASSERT_EQ(RTPParsePacket(bytes, view), RTP_HEADER_OK);
    EXPECT_EQ(view.header.sequenceNumber, 0x1234);
    EXPECT_EQ(view.header.timestamp, 42u);
    EXPECT_EQ(view.header.ssrc, 0xdeadbeefu);
}

TEST(RtpLayerHeaderFields, ComposesTheFixedHeader)
{
    tRTPHeader header;
    header.marker = true;
    header.payloadType = 127;
    header.sequenceNumber = 0xfffe;
    header.timestamp = 0x01020304;
    header.ssrc = 0x0a0b0c0d;
    header.csrcCount = 3; // never sent: the layer writes no CSRC list
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    ASSERT_TRUE(RTPWriteHeader(writer, header));
    // The first byte is 80, version 2 with a CSRC count of 0, despite the 3 set above; 83 would
    // promise 12 bytes that do not follow. The second byte is marker 0x80 | 127 = ff.
    EXPECT_EQ(ToHex(out), "80 ff ff fe 01 02 03 04 0a 0b 0c 0d");
}

// "velmora@h" is 76 65 6c 6d 6f 72 61 40 68.
constexpr const char* kReceiverReport = "80 c9 00 01 01 02 03 04 "
                                        "81 ca 00 04 01 02 03 04 01 09 76 65 6c 6d 6f 72 61 40 68 00";

// RTCP lengths count 32-bit words less one. The report is 8 bytes, so its length is 1. The name
// chunk is 4 + 2 + 9 + 1 = 16 bytes, already a multiple of 4, and with its 4-byte header makes 5
// words, so its length is 4.
TEST(RtpLayerRtcp, ComposesReceiverReportWithCname)
{
    tRTCPOwnReport report;
    report.ssrc = 0x01020304;
    report.cname = "velmora@h";
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    ASSERT_TRUE(RTCPWriteCompound(writer, report));
    EXPECT_EQ(ToHex(out), ToHex(Hex(kReceiverReport)));
}

// isSender selects the sender report, c8 instead of c9, which adds 20 bytes of times and counts:
// 28 bytes are 7 words, length 6. The padded 12-byte name chunk with its header is 4 words, length
// 3.
TEST(RtpLayerRtcp, ComposesSenderReportWithCname)
{
    tRTCPOwnReport report;
    report.ssrc = 0x01020304;
    report.isSender = true;
    report.ntpTime = 0x1112131415161718ULL;
    report.rtpTimestamp = 0x21222324;
    report.packetCount = 7;
    report.octetCount = 0x100;
    report.cname = "a@b"; // chunk: ssrc, 01 03 "a@b", end: 4 + 5 + 1 = 10, padded to 12
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    ASSERT_TRUE(RTCPWriteCompound(writer, report));
    EXPECT_EQ(ToHex(out), ToHex(Hex("80 c8 00 06 01 02 03 04 11 12 13 14 15 16 17 18 21 22 23 24 "
                                    "00 00 00 07 00 00 01 00 "
                                    "81 ca 00 03 01 02 03 04 01 03 61 40 62 00 00 00")));
}

// The item length is a single byte, so 255 is the longest name that fits. A longer one is cut and
// the write still succeeds. The chunk is 4 + 2 + 255 + 1 = 262 bytes, padded to 264 so the
// compound stays a multiple of 4.
TEST(RtpLayerRtcp, CutsTheCnameTo255Bytes)
{
    const std::string longName(300, 'x');
    tRTCPOwnReport report;
    report.cname = longName;
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    ASSERT_TRUE(RTCPWriteCompound(writer, report));
    tRTCPCompound parsed;
    ASSERT_EQ(RTCPParseCompound(out, parsed), RTCP_OK);
    ASSERT_EQ(parsed.names.size(), 1u);
    EXPECT_EQ(parsed.names[0].cname, std::string(255, 'x'));
    EXPECT_EQ(out.size() % 4, 0u);
}

struct CompoundCase {
    const char* name;
    const char* datagram;
    eRTCPCheck result;
};

// A compound must begin with a report, each packet's length must stay inside the datagram, and
// padding may appear only on the last packet. The low five bits of a packet's first byte are a
// count that its contents must satisfy: 81 c9 promises a report block that is absent, and 82 cb
// promises two SSRCs but carries one. A name item must fit in its packet and its chunk must close
// with a zero byte; "01 02 61 62" uses up the packet without one. An app packet is accepted and
// passed over.
const CompoundCase kCompoundCases[] = {
    {"receiver report and cname", kReceiverReport, RTCP_OK},
    {"bye", "80 c9 00 01 01 02 03 04 81 cb 00 01 05 06 07 08", RTCP_OK},
    {"app skipped", "80 c9 00 01 01 02 03 04 80 cc 00 02 01 02 03 04 41 42 43 44", RTCP_OK},
    {"padded last packet", "80 c9 00 01 01 02 03 04 a0 cc 00 01 00 00 00 04", RTCP_OK},
    {"7 bytes", "80 c9 00 01 01 02 03", RTCP_TOO_SHORT},
    {"version 1", "40 c9 00 01 01 02 03 04", RTCP_BAD_VERSION},
    {"starts with sdes", "81 ca 00 01 01 02 03 04", RTCP_FIRST_NOT_REPORT},
    {"length past end", "80 c9 00 02 01 02 03 04", RTCP_LENGTH_PAST_END},
    {"cut second header", "80 c9 00 01 01 02 03 04 81 ca", RTCP_LENGTH_PAST_END},
    {"report block missing", "81 c9 00 01 01 02 03 04", RTCP_BAD_REPORT},
    {"sender info missing", "80 c8 00 01 01 02 03 04", RTCP_BAD_REPORT},
    {"padding before the end", "a0 c9 00 01 01 02 03 04 80 cc 00 00", RTCP_BAD_PADDING},
    {"padding count 0", "80 c9 00 01 01 02 03 04 a0 cc 00 01 00 00 00 00", RTCP_BAD_PADDING},
    {"cname past end", "80 c9 00 01 01 02 03 04 81 ca 00 02 01 02 03 04 01 09 76 65", RTCP_BAD_SDES},
    {"sdes without end item", "80 c9 00 01 01 02 03 04 81 ca 00 02 01 02 03 04 01 02 61 62", RTCP_BAD_SDES},
    {"sdes chunk missing", "80 c9 00 01 01 02 03 04 82 ca 00 02 01 02 03 04 00 00 00 00", RTCP_BAD_SDES},
    {"bye ssrc missing", "80 c9 00 01 01 02 03 04 82 cb 00 01 05 06 07 08", RTCP_BAD_BYE},
};

class RtpLayerRtcpCompound : public ::testing::TestWithParam<CompoundCase> {};

// Compares only the verdict; the values read from accepted compounds are checked in
// ReadsReporterNamesAndByes.
TEST_P(RtpLayerRtcpCompound, ParsesOrRefuses)
{
    tRTCPCompound parsed;
    const eRTCPCheck result = RTCPParseCompound(Hex(GetParam().datagram), parsed);
    EXPECT_EQ(result, GetParam().result) << RTCPCheckText(result);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpLayerRtcpCompound, ::testing::ValuesIn(kCompoundCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RtpLayerRtcp, ReadsReporterNamesAndByes)
{
    tRTCPCompound parsed;
    ASSERT_EQ(RTCPParseCompound(Hex(kReceiverReport), parsed), RTCP_OK);
    EXPECT_EQ(parsed.reporterSsrc, 0x01020304u);
    EXPECT_FALSE(parsed.senderReport);
    ASSERT_EQ(parsed.names.size(), 1u);
    EXPECT_EQ(parsed.names[0].ssrc, 0x01020304u);
    EXPECT_EQ(parsed.names[0].cname, "velmora@h");

    ASSERT_EQ(RTCPParseCompound(Hex("80 c9 00 01 01 02 03 04 81 cb 00 01 05 06 07 08"), parsed), RTCP_OK);
    // The leaving SSRC differs from the reporter's 01020304, so the match shows that it was read
    // from the bye packet and not from the report.
    EXPECT_EQ(parsed.byes, std::vector<uint32_t>{0x05060708u});
}

struct IntervalCase {
    const char* name;
    tRTCPIntervalInputs in;
    double expected; // seconds, before the random factor
};

// Takes the inputs in a fixed order so that each table row fits on a line. Bandwidth is in bytes
// per second and average in bytes, which makes the interval come out in seconds.
tRTCPIntervalInputs inputs(double bandwidth, unsigned members, unsigned senders, bool weSent, double average,
                           bool initial)
{
    tRTCPIntervalInputs in;
    in.sessionBandwidth = bandwidth;
    in.members = members;
    in.senders = senders;
    in.weSent = weSent;
    in.averageRtcpSize = average;
    in.initial = initial;
    return in;
}

// RTCP gets 5 percent of the bandwidth, 50 of 1000 bytes per second, split into a quarter for
// senders and the rest for receivers unless senders exceed a quarter of the members. The rows give
// about 266.7, 80, 240 and 200 seconds. In the client rows the formula gives 2 * 100 / 100000 =
// 0.002 seconds, so the 5-second minimum applies, halved before the first report.
const IntervalCase kIntervalCases[] = {
    // At 2,000,000 bytes per second the minimum always rules.
    {"client session, first report", inputs(2e6, 2, 1, false, 100, true), 2.5},
    {"client session, later", inputs(2e6, 2, 1, true, 100, false), 5.0},
    // RTCP share 50 bytes per second: C = 100 / (0.75 * 50), n = 100.
    {"many receivers", inputs(1000, 100, 0, false, 100, false), 100 * 100 / 37.5},
    // A sender among few: C = 100 / (0.25 * 50), n = 10 senders.
    {"we send", inputs(1000, 100, 10, true, 100, false), 10 * 100 / 12.5},
    {"we listen to few senders", inputs(1000, 100, 10, false, 100, false), 90 * 100 / 37.5},
    // More than a quarter send: everyone shares alike, C = 100 / 50.
    {"many senders", inputs(1000, 100, 50, true, 100, false), 100 * 2.0},
};

class RtpLayerRtcpInterval : public ::testing::TestWithParam<IntervalCase> {};

// The deterministic interval is scaled by a random factor and divided by 1.21828, which is e -
// 1.5. For 5 seconds the factors 0.5 and 1.5 give about 2.05 and 6.16 seconds.
TEST_P(RtpLayerRtcpInterval, FollowsTheRfcFormula)
{
    const IntervalCase& c = GetParam();
    EXPECT_NEAR(RTCPDeterministicInterval(c.in), c.expected, 1e-9);
    EXPECT_NEAR(RTCPInterval(c.in, 0.5), c.expected * 0.5 / 1.21828, 1e-9);
    EXPECT_NEAR(RTCPInterval(c.in, 1.5), c.expected * 1.5 / 1.21828, 1e-9);
    // A factor above the range is held at 1.5, so 9.0 gives the same interval as the line before.
    EXPECT_NEAR(RTCPInterval(c.in, 9.0), c.expected * 1.5 / 1.21828, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpLayerRtcpInterval, ::testing::ValuesIn(kIntervalCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RtpLayerRtcpSchedule, FirstReportComesWithinTheRandomisedHalfMinimum)
{
    CRTCPScheduler scheduler(2e6, 5.0, 1234);
    const RTPTime start{1000, 0};
    scheduler.Start(start, 60);
    const double wait = (scheduler.NextReportTime() - start).ToDouble();
    // The slack of 1e-6 allows for the time being kept in whole microseconds.
    EXPECT_GE(wait, 2.5 * 0.5 / 1.21828 - 1e-6);
    EXPECT_LE(wait, 2.5 * 1.5 / 1.21828 + 1e-6);
    EXPECT_FALSE(scheduler.IsDue(start));
    // The due time itself counts as due, so a timer that wakes exactly then can send.
    EXPECT_TRUE(scheduler.IsDue(scheduler.NextReportTime()));
}

TEST(RtpLayerTime, ConvertsToTheClientMillisecondScale)
{
    // 1999.999 ms is truncated, not rounded up to 2000.
    EXPECT_EQ(toAccurateOsaMillisecs(RTPTime{1, 999999}), 1999u);
    // 4294968000 - 4294967296 = 704: the scale wraps at 32 bits.
    EXPECT_EQ(toAccurateOsaMillisecs(RTPTime{4294968, 0}), 704u); // 4294968000 truncated to 32 bits
}

TEST(RtpLayerTime, Arithmetic)
{
    const RTPTime zero{};
    const RTPTime difference{0, 999900};
    const RTPTime sum{2, 100000};
    const RTPTime half{1, 500000};
    // Borrows a second: 2.000100 - 1.000200 = 0.999900. The outer parentheses keep the commas in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ((RTPTime{2, 100} - RTPTime{1, 200}), difference);
    // A difference below zero becomes zero, so times never go negative; code that needs to know
    // which time is later must compare them instead.
    EXPECT_EQ((RTPTime{1, 0} - RTPTime{2, 0}), zero);
    // Carries a second: 1.6 + 0.5 = 2.1, with the microseconds kept below 1000000.
    EXPECT_EQ((RTPTime{1, 600000} + RTPTime{0, 500000}), sum);
    EXPECT_EQ(RTPTime::FromDouble(1.5), half);
    EXPECT_EQ(RTPTime::FromDouble(-3), zero);
    // NTP time counts seconds from 1900 in the upper 32 bits, 2208988800 more than the count from
    // 1970, and fractions of 2^-32 second in the lower. Half a second is therefore 2^31, or
    // 0x80000000.
    EXPECT_EQ((RTPTime{0, 500000}.ToNTP()), ((2208988800ULL << 32) | 0x80000000ULL));
}

} // namespace
