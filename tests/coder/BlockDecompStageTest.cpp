// "LZD", "ZSD" and "ZD" inside real decoders, fed LZ4, Zstandard and deflate data made by
// the real libraries here: splits, corrupt and malformed blocks, the size caps, and the
// deflate stream's end.
#include "coder/AudioBuffer.h"
#include "coder/CoderStageDecZlib.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "encoders/BlockContainerEncoder.h"
#include "encoders/DeflateStreamEncoder.h"
#include "encoders/TestPictures.h"
#include "engine/HexBytes.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a copy, which later inputs cannot change. A missing output gives an empty vector, so a
// test fails on its comparison rather than on a null pointer.
Bytes OutputBytes(const CCoder& coder)
{
    const CDataBuffer* out = coder.GetOutput();
    return out ? Bytes(out->GetData(), out->GetData() + out->GetLength()) : Bytes{};
}

// Sends one packet from a buffer that is gone when the call returns. The last-piece flag does not
// by itself make a result ready: an ignored input sent with it still returns CR_MOREDATA.
eCoderResult Feed(CCoder& coder, const Bytes& data, bool last = true)
{
    CVideoBuffer packet;
    EXPECT_TRUE(packet.OverwriteFromData(data.data(), data.size(), true));
    return coder.Code(0, &packet, last ? CODE_FLAG_LAST_PIECE : CODE_FLAG_NONE);
}

// Must agree with the 64,48 written out in the method strings, or the pictures would not fit the
// declared format.
constexpr int kWidth = 64, kHeight = 48;
// The input format reads width, height, pixel format and data format, where 3 marks coded data.
// The number after the stage name is the data format of its output, so 1 asks for plain pixels.
const char* const kLZ4 = "[I:[64,48,1,3]][LZD:1]";
const char* const kZstd = "[I:[64,48,1,3]][ZSD:1]";

Bytes Picture(int index, eTestPicture kind = eTestPicture::Runs)
{
    return KXMakeTestPicture(kind, 1, kWidth, kHeight, index);
}

TEST(BlockDecompStage, RefusesDataFormatsOutside1To6)
{
    // 0 and 7 lie just outside the range on either side. A parameter that is no number and one
    // that is absent are refused as well.
    for (const char* method : {"[I:[64,48,1,3]][LZD:0]", "[I:[64,48,1,3]][ZSD:7]", "[I:[64,48,1,3]][ZD:0]",
                               "[I:[64,48,1,3]][ZD:x]", "[I:[64,48,1,3]][LZD]"}) {
        CDecoder coder;
        EXPECT_FALSE(coder.Setup(method)) << method;
    }
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZSD:3]"));
    // The output takes over width, height and pixel format, with the stage's 3 as data format. An
    // output of data format 1 would be written with three values, as 64,48,1.
    EXPECT_EQ(dynamic_cast<const CVideoBuffer*>(coder.GetOutput())->GetInfo().ConvertToString(), "64,48,1,3");
}

TEST(BlockDecompStage, ReverseInstructions)
{
    // The reverse texts differ in form: LZE carries no parameter, ZSE gets 0 although the decoder
    // was given 1, and ZE gets 1.
    struct {
        const char* method;
        const char* reverse;
    } const cases[] = {{kLZ4, "[LZE]"}, {kZstd, "[ZSE:0]"}, {"[I:[64,48,1,3]][ZD:1]", "[ZE:1]"}};
    for (const auto& c : cases) {
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(c.method));
        EXPECT_EQ(coder.CreateReverseInstruction(), c.reverse);
    }
}

// A frame without its last packets holds part of a container: the engine must not hand it
// over, or the part waits for bytes that never come and spoils the frames after it.
TEST(BlockDecompStage, BlockContainersTakeNoTruncatedFrames)
{
    for (const char* method : {kLZ4, kZstd}) {
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(method));
        EXPECT_FALSE(coder.SupportsTruncatedFrames()) << method;
        // Joined packets are fine, because a block may come in one input or in several.
        EXPECT_TRUE(coder.SupportsCombinedPackets()) << method;
    }
}

// An LZ4 block in three inputs: more data, more data, then the picture.
TEST(BlockDecompStage, BlockInThreeInputs)
{
    const Bytes data = Picture(0);
    const auto inputs = KXSplitInto(CBlockContainerEncoder::LZ4(data), 3);
    CDecoder coder;
    ASSERT_TRUE(coder.Setup(kLZ4));
    EXPECT_EQ(Feed(coder, inputs[0], false), CR_MOREDATA);
    EXPECT_EQ(Feed(coder, inputs[1], false), CR_MOREDATA);
    // This input brings the last bytes csize asks for, which is what completes the block.
    EXPECT_EQ(Feed(coder, inputs[2], true), CR_READY);
    EXPECT_EQ(OutputBytes(coder), data);
    EXPECT_EQ(coder.EndFrame(), CR_READY);
}

// One compression method to run through all the splits. The flag picks the encoder and must match
// the stage named in the method string.
struct tSplitCase {
    const char* name;
    const char* method;
    bool zstd;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const tSplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockDecompStageSplit : public testing::TestWithParam<tSplitCase> {};

// One decoder serves all the splits, so each round also shows that the refused or finished block
// before it left nothing behind.
TEST_P(BlockDecompStageSplit, DecodesAtEverySplit)
{
    const tSplitCase& c = GetParam();
    const Bytes data = Picture(1, eTestPicture::Temporal);
    const Bytes block = c.zstd ? CBlockContainerEncoder::Zstandard(data) : CBlockContainerEncoder::LZ4(data);
    // An empty block would make the loop below run zero times and the test pass without checking
    // anything.
    ASSERT_FALSE(block.empty());
    CDecoder coder;
    ASSERT_TRUE(coder.Setup(c.method));
    for (size_t i = 1; i < block.size(); ++i) {
        SCOPED_TRACE("split " + std::to_string(i));
        // A first part of one byte cannot start a block (two bytes of magic are needed).
        const eCoderResult first = Feed(coder, Bytes(block.begin(), block.begin() + i), false);
        // The lone byte is ignored, so the rest of the block would arrive without a complete
        // magic. It is not sent.
        if (i < 2) {
            EXPECT_EQ(first, CR_MOREDATA);
            continue;
        }
        // From two bytes on the magic is seen, and the whole ten-byte header must come in the same
        // input: splits 2 to 9 are corrupt. Split 10 delivers the header with no payload and is
        // accepted.
        ASSERT_EQ(first, i < 10 ? CR_CORRUPTION : CR_MOREDATA);
        if (i < 10)
            continue;
        // Reached only from split 10 on, where the decoder holds a valid start and these bytes
        // complete it.
        ASSERT_EQ(Feed(coder, Bytes(block.begin() + i, block.end()), true), CR_READY);
        ASSERT_EQ(OutputBytes(coder), data);
        coder.EndFrame();
    }
}

// The last argument turns the case name into the test's name, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BlockDecompStageSplit,
                         testing::Values(tSplitCase{"LZ4", kLZ4, false}, tSplitCase{"Zstandard", kZstd, true}),
                         [](const testing::TestParamInfo<tSplitCase>& info) { return std::string(info.param.name); });

TEST(BlockDecompStage, SecondStartIsCorruptAndALaterBlockDecodes)
{
    const auto first = KXSplitInto(CBlockContainerEncoder::LZ4(Picture(0)), 2);
    const auto second = KXSplitInto(CBlockContainerEncoder::LZ4(Picture(1)), 2);
    const Bytes data = Picture(2);
    CDecoder coder;
    ASSERT_TRUE(coder.Setup(kLZ4));
    EXPECT_EQ(Feed(coder, first[0], false), CR_MOREDATA);
    // The stage passes the gatherer's refusal on as CR_CORRUPTION. Both blocks are lost, but the
    // decoder needs no new Setup to go on.
    EXPECT_EQ(Feed(coder, second[0], false), CR_CORRUPTION);
    EXPECT_EQ(Feed(coder, second[1], true), CR_MOREDATA); // outside a block: ignored
    EXPECT_EQ(Feed(coder, CBlockContainerEncoder::LZ4(data)), CR_READY);
    EXPECT_EQ(OutputBytes(coder), data);
}

TEST(BlockDecompStage, WrongSizeIsCorruptAndTheNextBlockDecodes)
{
    for (const bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "Zstandard" : "LZ4");
        const Bytes data = Picture(0);
        Bytes block = zstd ? CBlockContainerEncoder::Zstandard(data) : CBlockContainerEncoder::LZ4(data);
        // Offset 6 is the low byte of dsize, after two bytes of magic and four of csize. Flipping
        // its lowest bit makes an even size one larger, so the library yields fewer bytes than
        // declared.
        block[6] ^= 1; // dsize one off
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(zstd ? kZstd : kLZ4));
        EXPECT_EQ(Feed(coder, block), CR_CORRUPTION);
        Bytes broken = zstd ? CBlockContainerEncoder::Zstandard(data) : CBlockContainerEncoder::LZ4(data);
        // Damages the middle of the block and then cuts three bytes off its end, so the failure
        // has to come from the library and not from the header check.
        broken[broken.size() / 2] ^= 0x55;
        broken.resize(broken.size() - 3);
        // Without the new csize the block would merely look incomplete and return CR_MOREDATA. Two
        // bytes suffice for payloads below 64 KiB: 1000 is 0x03e8, stored as e8 03, and the upper
        // two bytes of csize stay as they were.
        broken[2] = static_cast<uint8_t>(broken.size() - 10); // csize to match: garbage to the library
        broken[3] = static_cast<uint8_t>((broken.size() - 10) >> 8);
        EXPECT_EQ(Feed(coder, broken), CR_CORRUPTION);
        const Bytes next = Picture(3);
        // The same decoder has now refused two blocks, and neither may leave bytes behind that
        // spoil this one.
        EXPECT_EQ(Feed(coder, zstd ? CBlockContainerEncoder::Zstandard(next) : CBlockContainerEncoder::LZ4(next)),
                  CR_READY);
        EXPECT_EQ(OutputBytes(coder), next);
    }
}

TEST(BlockDecompStage, InputOutsideABlockIsIgnored)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup(kLZ4));
    // Twelve bytes are more than a header needs, so it is the missing magic and not the length
    // that makes the stage ignore them.
    EXPECT_EQ(Feed(coder, Hex("00 01 02 03 04 05 06 07 08 09 0a 0b")), CR_MOREDATA);
    // Only the first letter of the magic, which starts nothing.
    EXPECT_EQ(Feed(coder, Hex("4c")), CR_MOREDATA);
    // An empty packet is no error for this stage; it simply brings nothing.
    EXPECT_EQ(Feed(coder, {}), CR_MOREDATA);
}

// Malformed headers are refused at once and read nothing beyond their input.
TEST(BlockDecompStage, MalformedHeadersAreCorrupt)
{
    // The limit for a 64 x 48 picture: twice its largest frame, plus 64 KiB.
    const uint32_t limit = kWidth * kHeight * 8 + 65536;
    // The limit is 64 * 48 * 8 + 65536 = 90112, so the last case declares 90113. A csize of
    // 0xfffffff8 plus the ten header bytes wraps to 2 in 32 bits, which the stage must not mistake
    // for a short block.
    struct {
        const char* name;
        Bytes input;
    } const cases[] = {
        {"magic only", Hex("4c5a")},
        {"nine bytes", Hex("4c5a 10000000 200000")},
        {"csize wraps", CBlockContainerEncoder::Raw('L', 'Z', 0xfffffff8u, 16, Hex("00"))},
        {"csize of 4 GiB", CBlockContainerEncoder::Raw('L', 'Z', 0xffffffffu, 16, Hex("00"))},
        {"dsize of 4 GiB", CBlockContainerEncoder::Raw('L', 'Z', 1, 0xffffffffu, Hex("00"))},
        {"dsize one past the limit", CBlockContainerEncoder::Raw('L', 'Z', 1, limit + 1, Hex("00"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(kLZ4));
        EXPECT_EQ(Feed(coder, c.input), CR_CORRUPTION);
        // The refusal has left no open block, so these bytes are ignored and not taken as payload.
        EXPECT_EQ(Feed(coder, Hex("00 00 00")), CR_MOREDATA);
    }
}

TEST(BlockDecompStage, AudioBlocks)
{
    // 480 samples for two channels at two bytes each: 1920 bytes.
    Bytes pcm(4 * 480);
    // The multiples of 7, cut to a byte, repeat only after 256 steps. The data therefore
    // compresses, yet a misplaced byte would show.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    CDecoder coder;
    // Must come before Setup, which reads the format text as audio or video according to the
    // class.
    coder.SetCoderClass(CODER_CLASS_AUDIO);
    ASSERT_TRUE(coder.Setup("[I:[2,16,48000,1,3]][ZSD:1]"));
    CAudioBuffer packet;
    const Bytes block = CBlockContainerEncoder::Zstandard(pcm);
    ASSERT_TRUE(packet.CheckAlloc(block.size()));
    std::copy(block.begin(), block.end(), packet.GetData());
    // The length is set apart from the allocation and tells the decoder how many bytes of the
    // buffer are the packet.
    packet.SetLength(block.size());
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), CR_READY);
    ASSERT_NE(dynamic_cast<const CAudioBuffer*>(coder.GetOutput()), nullptr);
    EXPECT_EQ(OutputBytes(coder), pcm);
}

TEST(BlockDecompStage, Statistics)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup(kLZ4));
    // 1000 bytes are far less than a 64 x 48 picture, and the block is still ready: the stage
    // holds the output to the declared dsize, not to the picture's size.
    const Bytes block = CBlockContainerEncoder::LZ4(Bytes(1000, 7));
    ASSERT_EQ(Feed(coder, block), CR_READY);
    coder.EndFrame();
    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
    char expected[128];
    // The ratio is bytes in as a percentage of bytes out, and bytes in includes the ten-byte
    // header. A block of 50 bytes would give 5.00 %.
    std::snprintf(expected, sizeof expected, "   LZ4 dec: bytes in %zu, bytes out 1000, ratio %3.2f %%", block.size(),
                  block.size() * 100.0 / 1000);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(expected)), lines.end());
}

// "ZD": one deflate stream across packets and frames.

TEST(BlockDecompZlib, FixedOutputFillsAcrossPackets)
{
    // Encoder and decoder both live outside the loop: later frames may refer back to data from
    // earlier ones, so neither side may start afresh.
    CDeflateStreamEncoder encoder;
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:1]"));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Bytes data = Picture(frame, eTestPicture::Temporal);
        const auto packets = KXSplitInto(encoder.Encode(data), 3);
        EXPECT_EQ(Feed(coder, packets[0], false), CR_MOREDATA);
        EXPECT_EQ(Feed(coder, packets[1], false), CR_MOREDATA);
        // The packet is not flagged as last. With plain pixels as output the size is known, and
        // filling it is what makes the frame ready.
        EXPECT_EQ(Feed(coder, packets[2], false), CR_READY); // the picture is full
        EXPECT_EQ(OutputBytes(coder), data);
        EXPECT_EQ(coder.EndFrame(), CR_READY);
    }
}

TEST(BlockDecompZlib, DecodesAtEverySplit)
{
    CDeflateStreamEncoder encoder;
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:1]"));
    for (int frame = 0; frame < 40; ++frame) {
        const Bytes data = Picture(frame);
        const Bytes stream = encoder.Encode(data);
        // Runs from 0 for frame 0 to the whole stream for frame 39, so an empty first part and an
        // empty second part both occur. Multiplying before dividing keeps the steps even.
        const size_t at = static_cast<size_t>(frame) * stream.size() / 39;
        SCOPED_TRACE("split " + std::to_string(at) + " of " + std::to_string(stream.size()));
        // The result is left unchecked because it depends on the split: a late one can already
        // fill the picture and return CR_READY, an early one cannot.
        Feed(coder, Bytes(stream.begin(), stream.begin() + at), false);
        // Ready in either case, even for frame 39, where this input is empty and the picture was
        // filled by the one before.
        EXPECT_EQ(Feed(coder, Bytes(stream.begin() + at, stream.end()), true), CR_READY);
        EXPECT_EQ(OutputBytes(coder), data);
        coder.EndFrame();
    }
}

// A frame's flush marker (an empty stored block, 00 00 ff ff) arriving after the picture
// is already full still reaches the inflater, so the stream goes on.
TEST(BlockDecompZlib, FlushMarkerAfterAFullPictureKeepsTheStream)
{
    CDeflateStreamEncoder encoder;
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:1]"));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Bytes data = Picture(frame, eTestPicture::Temporal);
        const Bytes stream = encoder.Encode(data);
        // The split below makes sense only if the encoder ends its output with the marker, so the
        // test stops here if it does not.
        ASSERT_EQ(Bytes(stream.end() - 4, stream.end()), Hex("0000ffff"));
        // All the picture's data is in, so the frame is ready without the marker and without the
        // last-piece flag.
        EXPECT_EQ(Feed(coder, Bytes(stream.begin(), stream.end() - 4), false), CR_READY);
        // Adds no pixels. Were it skipped because the output is full, the inflater would still
        // expect these bytes and misread the start of the next frame, which the second and third
        // rounds would show.
        EXPECT_EQ(Feed(coder, Bytes(stream.end() - 4, stream.end()), true), CR_READY);
        EXPECT_EQ(OutputBytes(coder), data);
        coder.EndFrame();
    }
}

TEST(BlockDecompZlib, VariableOutputGrowsInStepsOf4096)
{
    const Bytes data = Picture(0, eTestPicture::Literals);
    CDeflateStreamEncoder encoder;
    CDecoder coder;
    // Data format 3 is coded data, whose size is not known in advance, so the output has to grow
    // with what the inflater produces.
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:3]"));
    // Held across the inputs, so the stage must enlarge this same buffer object and not replace
    // it.
    const CDataBuffer* out = coder.GetOutput();
    const size_t start = out->GetCapacity();
    const auto packets = KXSplitInto(encoder.Encode(data), 4);
    for (size_t i = 0; i < packets.size(); ++i) {
        // With no known size there is no full output to go by, and the frame becomes ready only
        // with the last piece.
        EXPECT_EQ(Feed(coder, packets[i], i + 1 == packets.size()), i + 1 == packets.size() ? CR_READY : CR_MOREDATA);
        EXPECT_EQ((out->GetCapacity() - start) % CCoderStageDecZlib::kGrowth, 0u);
    }
    EXPECT_GE(out->GetCapacity(), data.size());
    // Allows less than two growth steps of slack. With steps of 4096, 10000 bytes of data must end
    // with a capacity of at least 10000 and below 18192.
    EXPECT_LT(out->GetCapacity(), data.size() + 2 * CCoderStageDecZlib::kGrowth);
    EXPECT_EQ(OutputBytes(coder), data);
}

// A small input that would inflate past what the declared picture can need is refused.
TEST(BlockDecompZlib, OutputIsCappedForTheDeclaredPicture)
{
    CDeflateStreamEncoder encoder(9);
    // 8 MiB of zeros. Deflate can shrink such data about a thousandfold, so a packet of a few
    // kilobytes asks for far more than the picture needs.
    const Bytes bomb = encoder.Encode(Bytes(size_t(8) << 20, 0));
    ASSERT_LT(bomb.size(), 20000u);
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[16,16,1,3]][ZD:3]"));
    EXPECT_EQ(Feed(coder, bomb), CR_CORRUPTION);
    // The cap is 16 * 16 * 8 + 65536 = 67584 bytes. It bounds the allocation itself, so the
    // refusal must come before the buffer grows past it.
    EXPECT_LE(coder.GetOutput()->GetCapacity(), size_t{16 * 16 * 8 + 65536});
}

TEST(BlockDecompZlib, InputAfterTheStreamEndIsCorruptWithoutSpinning)
{
    CDeflateStreamEncoder encoder;
    const Bytes data = Picture(0);
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:1]"));
    // The closing flag ends the deflate stream with this frame, which still decodes normally.
    EXPECT_EQ(Feed(coder, encoder.Encode(data, true)), CR_READY);
    EXPECT_EQ(OutputBytes(coder), data);
    coder.EndFrame();
    // Repeated, because an ended stream stays ended: every further input must return an error
    // instead of waiting for progress that cannot come.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Feed(coder, Hex("01 02 03 04")), CR_CORRUPTION);
}

TEST(BlockDecompZlib, CorruptDataFailsEveryLaterInput)
{
    CDeflateStreamEncoder encoder;
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[64,48,1,3]][ZD:1]"));
    EXPECT_EQ(Feed(coder, Hex("ff ff ff ff ff")), CR_CORRUPTION);
    // Ending the frame does not repair the stream. Deflate data refers back to earlier output, so
    // after an error there is no known state to resume from.
    coder.EndFrame();
    EXPECT_EQ(Feed(coder, encoder.Encode(Picture(0))), CR_CORRUPTION);
}

} // namespace
