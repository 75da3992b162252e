// The pixel-run decoder's core: golden run streams, malformed runs, and round trips of
// the test encoder's streams split over packets at every byte offset.
#include "DrdHarness.h"
#include "encoders/DiffFrameEncoder.h"
#include "encoders/DiffRunWriter.h"
#include "encoders/TestPictures.h"
#include "engine/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct tGoldenFrame {
    bool key;
    std::string stream; // hex
    int result;
    std::string output; // hex of the whole output frame
};

// The frames of a case run through one decoder in order, so a later frame may copy from an earlier
// one.
struct tGoldenCase {
    const char* name;
    const char* params;
    // The expected outputs show the pixel sizes: format 1 takes four bytes, 2 takes three, 4 and 5
    // take two.
    int format;
    int width;
    int height;
    std::vector<tGoldenFrame> frames;
};

// GoogleTest finds this overload by the argument's type and prints the case name with it;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const tGoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrdDecodeGolden : public testing::TestWithParam<tGoldenCase> {};

TEST_P(DrdDecodeGolden, DecodesTheFrames)
{
    const tGoldenCase& c = GetParam();
    DrdHarness h;
    ASSERT_TRUE(h.Setup(c.params, c.format, c.width, c.height));
    // Runs can leave pixels untouched, so the output needs known contents before the first frame.
    h.SetOutput(std::vector<uint8_t>(h.Output().size(), 0));
    for (size_t i = 0; i < c.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const tGoldenFrame& f = c.frames[i];
        EXPECT_EQ(h.Frame(Hex(f.stream), f.key), f.result);
        // Turning the expected text into bytes and back drops its spaces, and comparing hex makes
        // a mismatch readable.
        EXPECT_EQ(ToHex(h.Output()), ToHex(Hex(f.output)));
    }
}

// One hundred two-byte pixels of value 0x1234, low byte first.
const std::string k100Words = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
        s += "34 12 ";
    return s;
}();
// Has to stay below k100Words, because objects in one file are initialised in the order of their
// definitions.
const std::string k400Words = k100Words + k100Words + k100Words + k100Words;

// An even header byte starts a literal run and holds its length minus one above the low bit: 06 is
// four pixels. An odd one holds the entry number in the next bits, one bit for up to two entries
// and two for three, then the length minus one: with three entries 1b is entry 1 and length 4. In
// mode 3 a full length field of 63 adds the bytes after it, so fd 23 is 63 + 35 + 1 = 99 pixels
// and fd ff 50 is 63 + 255 + 80 + 1 = 399.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrdDecodeGolden,
    testing::Values(
        // A literal pixel, then a copy of three at the pixel to the left: four equal pixels.
        tGoldenCase{"LiteralThenRunRgbToXrgb", "41(0:-1)", 1, 4, 1,
                    {{true, "00 11 22 33 09", KX_DESEQ_COMPLETE, "11223300 11223300 11223300 11223300"}}},
        tGoldenCase{"RowAboveAndPreviousFrame", "41(0:-1,1:0,0:-h)", 2, 2, 2,
                    {{true, "02 010203 040506 0d", KX_DESEQ_COMPLETE, "010203 040506 010203 040506"},
                     {false, "1b", KX_DESEQ_COMPLETE, "010203 040506 010203 040506"}}},
        tGoldenCase{"TwoByteHeadersInMode2", "42(0:-1)", 2, 4, 1,
                    {{true, "00 aabbcc 09 00", KX_DESEQ_COMPLETE, "aabbcc aabbcc aabbcc aabbcc"}}},
        // Mode 3: 63 inline, then extension bytes (255 goes on).
        tGoldenCase{"ExtendedLengthInMode3", "43(0:-1)", 4, 100, 1, {{true, "00 3412 fd 23", KX_DESEQ_COMPLETE, k100Words}}},
        tGoldenCase{"ExtensionByte255GoesOn", "43(0:-1)", 5, 400, 1,
                    {{true, "00 3412 fd ff 50", KX_DESEQ_COMPLETE, k400Words}}},
        // A motion list for reference 1 (+1, -1), then copies at each vector.
        tGoldenCase{"MotionVectors", "41(0:-1,1:m2)", 2, 4, 1,
                    {{true, "06 000000 111111 222222 333333", KX_DESEQ_COMPLETE, "000000 111111 222222 333333"},
                     {false, "03 0180 ff7f 05 02 0d 00", KX_DESEQ_COMPLETE, "111111 222222 333333 222222"}}},
        // Set position: p = 0 restarts at the first pixel, p = 1 takes 24 bits, others are inline.
        tGoldenCase{"SetPositionRestartsAtZero", "41[S](0:-1)", 2, 4, 1,
                    {{true, "06 010101 020202 030303 040404 01 00 090909", KX_DESEQ_MORE_DATA,
                      "090909 020202 030303 040404"},
                     {false, "05 030000 00 0a0a0a", KX_DESEQ_COMPLETE, "090909 020202 030303 0a0a0a"},
                     {false, "09 02 0b0b0b 0c0c0c", KX_DESEQ_COMPLETE, "090909 020202 0b0b0b 0c0c0c"}}},
        // A key frame zero-fills the store: a copy from the previous frame copies zeros.
        tGoldenCase{"KeyFrameClearsReferences", "41(0:-1,1:0)", 2, 2, 1,
                    {{true, "02 010203 040506", KX_DESEQ_COMPLETE, "010203 040506"},
                     {true, "07", KX_DESEQ_COMPLETE, "000000 000000"},
                     {false, "02 0a0b0c 0d0e0f", KX_DESEQ_COMPLETE, "0a0b0c 0d0e0f"},
                     {false, "07", KX_DESEQ_COMPLETE, "0a0b0c 0d0e0f"}}}),
    [](const testing::TestParamInfo<tGoldenCase>& info) { return std::string(info.param.name); });

// Every one of these is an error for the frame, and touches nothing outside the frames
// (the frames are sized exactly, so ASan sees any stray access).
struct tBadCase {
    const char* name;
    const char* params;
    int width;
    int height;
    std::string stream;
};

void PrintTo(const tBadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrdDecodeBadRuns : public testing::TestWithParam<tBadCase> {};

TEST_P(DrdDecodeBadRuns, AreAnErrorForTheFrame)
{
    const tBadCase& c = GetParam();
    DrdHarness h;
    ASSERT_TRUE(h.Setup(c.params, 2, c.width, c.height));
    // The bad stream is the first thing this decoder sees and is not a key frame, so there is no
    // earlier picture to copy from.
    EXPECT_EQ(h.Frame(Hex(c.stream), false), KX_DESEQ_ERROR);
    // The next frame decodes normally.
    char header[4];
    // Header of one literal run over the whole frame: 2 by 2 pixels give (4 - 1) << 1 = 06. Two
    // hex digits are enough for up to 128 pixels.
    std::snprintf(header, sizeof header, "%02x", (c.width * c.height - 1) << 1);
    std::string literal = header;
    for (int i = 0; i < c.width * c.height; ++i)
        literal += " 123456";
    // Sent as a key frame, which must succeed whatever the failed frame left behind.
    EXPECT_EQ(h.Frame(Hex(literal), true), KX_DESEQ_COMPLETE);
}

// Each word is 0x8001 with the low byte first: a vector of 1, with the top bit saying that another
// word follows. After nine of them the list is still open, and the case that uses this adds a
// tenth.
std::string NineLinkedWords()
{
    std::string s;
    for (int i = 0; i < 9; ++i)
        s += " 0180";
    return s;
}

// The streams miss the limits narrowly where they can. In CopyRangeEndsOutsideReference 0d copies
// four pixels from offset 1, so pixels 1 to 4 of a four-pixel frame. With [S], entry 0 sets the
// position, so 0d there means position 3 in a frame of two pixels. A motion entry takes two
// numbers, one for its list and one for its copies: 0b is a list for reference 2, which has no
// motion entry, and fb one for reference 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrdDecodeBadRuns,
    testing::Values(tBadCase{"SetPositionBeyondFrame", "41[S](0:-1)", 2, 2, "05 050000"},
                    tBadCase{"InlineSetPositionBeyondFrame", "41[S](0:-1)", 2, 1, "0d"},
                    tBadCase{"EntryBeyondDeclared", "41(0:-1,0:-2,0:-3)", 2, 2, "07"},
                    tBadCase{"CopySourceBeforeFrame", "41(0:-1)", 2, 2, "01"},
                    tBadCase{"CopyRangeEndsOutsideReference", "41(1:1)", 4, 1, "0d"},
                    tBadCase{"CopyPastFrameEnd", "41(0:-1)", 4, 1, "00 aabbcc 0d"},
                    tBadCase{"LiteralPastFrameEnd", "41(0:-1)", 4, 1, "08 aabbcc aabbcc aabbcc aabbcc aabbcc"},
                    tBadCase{"MotionVectorBeyondCount", "41(0:-1,1:m2)", 4, 1, "05 00"},
                    tBadCase{"MotionListWithoutMotionEntry", "41(0:-1,1:m2)", 4, 1, "0b 0100"},
                    tBadCase{"MotionListBeyondReferences", "41(0:-1,1:m2)", 4, 1, "fb 0100"},
                    tBadCase{"MotionListOfTenVectors", "41(0:-1,1:m2)", 4, 1, "03" + NineLinkedWords() + " 0100"},
                    tBadCase{"RunAfterTheFrameIsFull", "41(0:-1)", 1, 1, "00 aabbcc 00 ddeeff"}),
    [](const testing::TestParamInfo<tBadCase>& info) { return std::string(info.param.name); });

// Round trips: frames the test encoder makes decode byte-exact, whole and split into two
// and three packets at every byte offset.
struct tRoundTrip {
    const char* name;
    const char* params;
    int format;
    // Handed to the encoder's SetSkipUnchanged. The cases with a nonzero value all have [S] in
    // their parameters, which allows runs that set the position.
    size_t skipUnchanged;
    bool motion;
};

void PrintTo(const tRoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class DrdDecodeRoundTrip : public testing::TestWithParam<tRoundTrip> {};

// The fourth byte of an XRGB pixel is not in the stream and decodes as 0, so it has to be cleared
// in the source before comparing. Other formats come back unchanged.
std::vector<uint8_t> Normalised(std::vector<uint8_t> frame, int format)
{
    if (format == 1)
        for (size_t i = 3; i < frame.size(); i += 4)
            frame[i] = 0;
    return frame;
}

// The frames of a short sequence: a key frame, then frames that move, then a key again.
struct tSequenceFrame {
    eTestPicture kind;
    int index;
    bool key;
};
const tSequenceFrame kSequence[] = {{eTestPicture::Runs, 0, true},      {eTestPicture::Runs, 1, false},
                                    {eTestPicture::Temporal, 1, false}, {eTestPicture::Temporal, 2, false},
                                    {eTestPicture::Literals, 0, false}, {eTestPicture::Temporal, 3, true}};

// Encoder and decoder go through the sequence in step, both building on the frames before. Their
// parameters, format and size must match, or the streams would be read with the wrong layout.
void RunSequence(const tRoundTrip& c, int width, int height, bool threeWays)
{
    CDiffFrameEncoder encoder;
    ASSERT_TRUE(encoder.Setup(c.params, c.format, width, height));
    encoder.SetSkipUnchanged(c.skipUnchanged);
    if (c.motion) {
        // Vectors for reference 1 that point one pixel left, one pixel right and one row up. They
        // count in pixels, so the row is -width.
        ASSERT_TRUE(encoder.SetMotionVectors(1, {-1, 1, -width}));
    }
    DrdHarness h;
    ASSERT_TRUE(h.Setup(c.params, c.format, width, height));
    for (const tSequenceFrame& f : kSequence) {
        SCOPED_TRACE("frame " + std::to_string(f.index) + (f.key ? " key" : ""));
        const std::vector<uint8_t> source = KXMakeTestPicture(f.kind, c.format, width, height, f.index);
        const std::vector<uint8_t> expected = Normalised(source, c.format);
        const std::vector<uint8_t> stream = encoder.Encode(source.data(), f.key);
        // Each trial decodes the same frame again, so it must start from the references and output
        // as they were before that frame. Without the restore, a second trial would copy from the
        // result of the first.
        const DrdHarness::tState before = h.Save();
        auto trial = [&](std::vector<std::vector<uint8_t>> packets, const std::string& split) {
            h.Restore(before);
            const int result = h.Frame(packets, f.key);
            if (result != KX_DESEQ_COMPLETE || h.Output() != expected) {
                ADD_FAILURE() << "split " << split << " of " << stream.size() << " bytes: result " << result;
                // Returning false ends both loops below, so a fault is reported for its first
                // split and not for each one after it.
                return false;
            }
            return true;
        };
        const std::span<const uint8_t> all(stream);
        bool good = trial({stream}, "none");
        // The offsets include 0 and the full size, so empty packets are tried too. A stream of 10
        // bytes has 11 splits in two and 66 in three.
        for (size_t i = 0; good && i <= stream.size(); ++i) {
            good = trial({{all.begin(), all.begin() + i}, {all.begin() + i, all.end()}}, std::to_string(i));
            for (size_t j = i; threeWays && good && j <= stream.size(); ++j)
                good = trial({{all.begin(), all.begin() + i}, {all.begin() + i, all.begin() + j}, {all.begin() + j, all.end()}},
                             std::to_string(i) + "," + std::to_string(j));
        }
        // Leave the decoder as after the whole frame, and check what it stored.
        h.Restore(before);
        h.Frame(stream, f.key);
        // Stored(0) is the newest reference, which the next frame copies from, so it must equal
        // the picture and not just the output.
        EXPECT_EQ(h.Stored(0), expected);
        if (!good)
            return;
    }
}

TEST_P(DrdDecodeRoundTrip, SplitInTwoAtEveryOffset)
{
    RunSequence(GetParam(), 12, 8, false);
}

// The number of offset pairs grows with the square of the stream length, hence a smaller picture
// than for the split in two.
TEST_P(DrdDecodeRoundTrip, SplitInThreeAtEveryPairOfOffsets)
{
    RunSequence(GetParam(), 6, 4, true);
}

// A case with motion needs room for three vectors on reference 1, written 1:m3, because
// RunSequence sets three.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrdDecodeRoundTrip,
    testing::Values(tRoundTrip{"Xrgb_Mode1", "41(0:-1,1:0,0:-h)", 1, 0, false},
                    tRoundTrip{"Rgb_Mode1", "41(0:-1,1:0,0:-h)", 2, 0, false},
                    tRoundTrip{"Rgb565_Mode1", "41(0:-1,1:0,0:-h)", 4, 0, false},
                    tRoundTrip{"Rgb555_Mode1", "41(0:-1,1:0,0:-h)", 5, 0, false},
                    tRoundTrip{"Xrgb_Mode2", "42(0:-1,1:0,0:-h,1:-1,1:1,2:0)", 1, 0, false},
                    tRoundTrip{"Rgb_Mode2", "42(0:-1,1:0,0:-h,1:-1,1:1,2:0)", 2, 0, false},
                    tRoundTrip{"Rgb565_Mode2", "42(0:-1,1:0,0:-h,1:-1,1:1,2:0)", 4, 0, false},
                    tRoundTrip{"Xrgb_Mode3MotionSetPosition", "43[S](0:-1,0:-h,1:0,1:m3,2:m2,2:0)", 1, 4, true},
                    tRoundTrip{"Rgb_Mode3MotionSetPosition", "43[S](0:-1,0:-h,1:0,1:m3,2:m2,2:0)", 2, 4, true},
                    tRoundTrip{"Rgb555_Mode3MotionSetPosition", "43[S](0:-1,0:-h,1:0,1:m3,2:m2,2:0)", 5, 4, true},
                    tRoundTrip{"Rgb_Mode1MotionOnly", "41[C2](0:-1,1:m3)", 2, 0, true},
                    tRoundTrip{"Rgb565_Mode2Motion", "42[S](0:-1,1:m3,0:-h)", 4, 2, true}),
    [](const testing::TestParamInfo<tRoundTrip>& info) { return std::string(info.param.name); });

// A header cut by a packet boundary is finished by the next packet, even the longest: a
// motion list of nine vectors (19 bytes).
TEST(DrdDecode, LongestHeaderSplitAtEveryOffset)
{
    CDiffRLEparameters params;
    ASSERT_TRUE(params.ReadParameters("41(0:-1,1:m9)"));
    CDiffRunWriter writer(params, 2);
    // Copies pick a vector by its place in this list, counted from 0: place 4 is -1 and place 8 is
    // 5.
    const int32_t vectors[9] = {0, 1, 2, 3, -1, -2, -3, 4, 5};
    writer.Literal(Hex("010101 020202 030303 040404 050505 060606 070707 080808").data(), 8);
    // Take hands over the bytes written so far and starts afresh, so the key frame and the motion
    // frame become separate streams.
    const std::vector<uint8_t> first = writer.Take();
    ASSERT_TRUE(writer.MotionList(1, vectors));
    ASSERT_TRUE(writer.MotionCopy(2, 8, 3)); // vector 5: pixels 5, 6, 7 of the last frame
    // Five pixels from position 3 with vector -1 read pixels 2 to 6 of the last frame and fill the
    // row to its end.
    ASSERT_TRUE(writer.MotionCopy(2, 4, 5)); // vector -1
    const std::vector<uint8_t> second = writer.Take();
    // The list takes one header byte and nine words of two bytes, and each motion copy takes two
    // bytes, 23 in all.
    ASSERT_EQ(second.size(), 19u + 2 + 2);

    for (size_t i = 0; i <= second.size(); ++i) {
        SCOPED_TRACE("split " + std::to_string(i));
        // A new decoder for each split, so nothing carries over from the split before.
        DrdHarness h;
        ASSERT_TRUE(h.Setup("41(0:-1,1:m9)", 2, 8, 1));
        ASSERT_EQ(h.Frame(first, true), KX_DESEQ_COMPLETE);
        const std::span<const uint8_t> all(second);
        EXPECT_EQ(h.Frame({{all.begin(), all.begin() + i}, {all.begin() + i, all.end()}}, false), KX_DESEQ_COMPLETE);
        EXPECT_EQ(ToHex(h.Output()), ToHex(Hex("060606 070707 080808 030303 040404 050505 060606 070707")));
    }
}

// A frame whose runs stop early is not complete, and is still stored as the newest
// reference.
TEST(DrdDecode, ShortFrameIsStored)
{
    DrdHarness h;
    ASSERT_TRUE(h.Setup("41(0:-1,1:0)", 2, 4, 1));
    ASSERT_EQ(h.Frame(Hex("06 010101 020202 030303 040404"), true), KX_DESEQ_COMPLETE);
    // Header 02 covers two of the four pixels. The other two keep what the output held from the
    // key frame, which is why 030303 040404 appears in the stored frame.
    EXPECT_EQ(h.Frame(Hex("02 0a0a0a 0b0b0b"), false), KX_DESEQ_MORE_DATA);
    EXPECT_EQ(ToHex(h.Stored(0)), ToHex(Hex("0a0a0a 0b0b0b 030303 040404")));
    EXPECT_EQ(ToHex(h.Stored(0)), ToHex(h.Output()));
}

// A literal run left open by a frame that ended early does not leak into the next one.
TEST(DrdDecode, UnfinishedRunIsForgottenAtTheNextFrame)
{
    DrdHarness h;
    ASSERT_TRUE(h.Setup("41(0:-1)", 2, 4, 1));
    // Header 06 promises four pixels, 12 bytes, but the data stops after one pixel and the first
    // byte of the second.
    EXPECT_EQ(h.Frame(Hex("06 010101 02"), true), KX_DESEQ_MORE_DATA);
    // Were the old run still open, 00 would be taken as pixel data. Read as a header it gives one
    // literal pixel, and 09 copies it three times.
    EXPECT_EQ(h.Frame(Hex("00 0a0a0a 09"), false), KX_DESEQ_COMPLETE);
    EXPECT_EQ(ToHex(h.Output()), ToHex(Hex("0a0a0a 0a0a0a 0a0a0a 0a0a0a")));
}

TEST(DrdDecode, CountsRunsPerEntry)
{
    DrdHarness h;
    ASSERT_TRUE(h.Setup("41(0:-1,1:0,0:-h,1:m2)", 2, 2, 2));
    // One literal pixel, then 01 copies one pixel from the left and 15 copies two from the row
    // above. With five entry numbers the number takes three bits, so 15 is entry 2 with length 2.
    ASSERT_EQ(h.Frame(Hex("00 010203 01 15"), true), KX_DESEQ_COMPLETE);
    std::vector<std::string> lines;
    h.Desequencer().GetStatistics(lines);
    // The literal run is not counted. Number 003 has no line because it stands for the motion
    // list, and the copies that use its vectors are counted under 004.
    const std::vector<std::string> expected = {
        "",
        "   Fixed offset decoder results:",
        "",
        "   * 000: Runs          1, Len          1, Avg. run       1.00   (0:-1)",
        "   * 001: Runs          0, Len          0, Avg. run       0.00   (1:0)",
        "   * 002: Runs          1, Len          2, Avg. run       2.00   (0:-1 h 0)",
        "   * 004: Runs          0, Len          0, Avg. run       0.00   (1:m2)",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
