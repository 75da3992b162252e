// The cores of the block decompression stages: the "LZ"/"Zs" container gatherer and the
// raw deflate stream, fed real LZ4, Zstandard and deflate data made here.
#include "coder/BlockGatherer.h"
#include "coder/InflateStream.h"
#include "encoders/BlockContainerEncoder.h"
#include "encoders/DeflateStreamEncoder.h"
#include "encoders/TestPictures.h"
#include "engine/HexBytes.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Largest csize or dsize the gatherers in these tests accept: 1048576 bytes. The bad header values
// below are chosen around it, so a change here means changing the hex too.
constexpr size_t kLimit = 1 << 20;

// The index picks the content. Tests that feed several blocks use different indexes, so that the
// output shows which block was decoded.
std::vector<uint8_t> Picture(int index = 0)
{
    return KXMakeTestPicture(eTestPicture::Runs, 1, 64, 48, index);
}

// An input in a heap block of exactly its size, so ASan sees any read past it.
struct tExactInput {
    // An empty input still gets one allocated byte, left unwritten, while size stays 0, so the
    // callee receives a real pointer with a length of zero.
    explicit tExactInput(const std::vector<uint8_t>& bytes)
        : data(new uint8_t[bytes.empty() ? 1 : bytes.size()]), size(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    // Owned here and freed with the struct, so code under test may use the bytes only while the
    // tExactInput is in scope.
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

// Feeds one input and frees it before returning. The tests read CompressedData() afterwards, so a
// gatherer that kept a pointer into its input instead of the bytes would show up as a use after
// free.
int Add(CBlockGatherer& g, const std::vector<uint8_t>& bytes)
{
    const tExactInput input(bytes);
    return g.Add(input.data.get(), input.size);
}

// Call it only after KX_BLOCK_READY: it takes both sizes and the payload from the gatherer. The
// declared dsize sets the output room.
std::vector<uint8_t> DecodeLZ4(const CBlockGatherer& g)
{
    std::vector<uint8_t> out(g.DecompressedSize());
    // The library takes int sizes. The casts lose nothing, since the gatherers that reach this
    // helper cap both sizes at kLimit.
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(g.CompressedData()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(g.CompressedSize()), static_cast<int>(out.size()));
    // LZ4 returns the bytes written, or a negative number for malformed data, so one comparison
    // catches both a failure and a short output. The function returns a value, which rules out
    // ASSERT_EQ.
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

TEST(BlockDecompGatherer, GathersABlockSplitOverInputs)
{
    const std::vector<uint8_t> data = Picture();
    const std::vector<uint8_t> block = CBlockContainerEncoder::LZ4(data);
    // With one part the loop over the leading inputs does not run and the single input must be
    // ready by itself.
    for (size_t parts = 1; parts <= 5; ++parts) {
        SCOPED_TRACE(std::to_string(parts) + " inputs");
        // A new gatherer for each count, because BytesIn() is compared with the size of one block.
        CBlockGatherer g('L', 'Z', "LZ4 dec", kLimit);
        const auto inputs = KXSplitInto(block, parts);
        for (size_t i = 0; i + 1 < inputs.size(); ++i)
            EXPECT_EQ(Add(g, inputs[i]), KX_BLOCK_MORE_DATA);
        ASSERT_EQ(Add(g, inputs.back()), KX_BLOCK_READY);
        // The ten bytes are the header: two of magic, four of csize and four of dsize, both
        // little-endian. CompressedSize() leaves them out, BytesIn() counts them.
        EXPECT_EQ(g.CompressedSize() + 10, block.size());
        EXPECT_EQ(DecodeLZ4(g), data);
        EXPECT_EQ(g.BytesIn(), block.size());
    }
}

TEST(BlockDecompGatherer, ZstandardMagic)
{
    const std::vector<uint8_t> data = Picture();
    const std::vector<uint8_t> block = CBlockContainerEncoder::Zstandard(data);
    CBlockGatherer g('Z', 's', "Zstandard dec", kLimit);
    EXPECT_EQ(Add(g, CBlockContainerEncoder::LZ4(data)), KX_BLOCK_MORE_DATA); // the other magic is ignored
    // Had the foreign block started a gathering, the block that follows would count as a second
    // start and be refused.
    EXPECT_FALSE(g.Gathering());
    ASSERT_EQ(Add(g, block), KX_BLOCK_READY);
    std::vector<uint8_t> out(g.DecompressedSize());
    // ZSTD_decompress reports an error as a very large size_t, so equality with the data size also
    // rules out failure.
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), g.CompressedData(), g.CompressedSize()), data.size());
    EXPECT_EQ(out, data);
}

TEST(BlockDecompGatherer, SecondStartDropsBothAndTheNextBlockDecodes)
{
    const std::vector<uint8_t> first = CBlockContainerEncoder::LZ4(Picture(0));
    const std::vector<uint8_t> second = CBlockContainerEncoder::LZ4(Picture(1));
    const std::vector<uint8_t> data = Picture(2);
    const std::vector<uint8_t> third = CBlockContainerEncoder::LZ4(data);
    CBlockGatherer g('L', 'Z', "LZ4 dec", kLimit);
    EXPECT_EQ(Add(g, KXSplitInto(first, 2)[0]), KX_BLOCK_MORE_DATA);
    // A new magic while a block is being gathered means the rest of the first was lost. The input
    // that brings the news is dropped too, which is why its second half is ignored below.
    EXPECT_EQ(Add(g, KXSplitInto(second, 2)[0]), KX_BLOCK_CORRUPT);
    EXPECT_FALSE(g.Gathering());
    EXPECT_EQ(Add(g, KXSplitInto(second, 2)[1]), KX_BLOCK_MORE_DATA); // outside a block: ignored
    ASSERT_EQ(Add(g, third), KX_BLOCK_READY);
    EXPECT_EQ(DecodeLZ4(g), data);
}

TEST(BlockDecompGatherer, IgnoresBytesBeyondTheBlock)
{
    const std::vector<uint8_t> data = Picture();
    std::vector<uint8_t> block = CBlockContainerEncoder::LZ4(data);
    // These four bytes lie past csize. They must stay out of the payload, because
    // LZ4_decompress_safe needs the exact compressed size and fails on surplus bytes.
    block.insert(block.end(), {1, 2, 3, 4});
    CBlockGatherer g('L', 'Z', "LZ4 dec", kLimit);
    ASSERT_EQ(Add(g, block), KX_BLOCK_READY);
    EXPECT_EQ(DecodeLZ4(g), data);
}

// Headers that would read past the input, or declare sizes no picture of the stream can
// have, are refused before anything is gathered.
TEST(BlockDecompGatherer, RefusesBadHeaders)
{
    // Sizes are little-endian. f8ffffff is 0xfffffff8, and adding the ten header bytes in 32 bits
    // gives 2, which would pass a naive length check. 00001100 is 0x110000 = 1114112, above
    // kLimit; 01001000 is 0x100001 = 1048577, one above it.
    struct {
        const char* name;
        std::string hex;
    } const cases[] = {
        {"two bytes", "4c5a"},
        {"nine bytes", "4c5a 10000000 200000"},
        {"csize wraps a 32-bit total", "4c5a f8ffffff 10000000 00"},
        {"csize beyond the limit", "4c5a 00001100 10000000 00"},
        {"dsize beyond the limit", "4c5a 10000000 01001000 00"},
        {"dsize of 4 GiB", "4c5a 10000000 ffffffff 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBlockGatherer g('L', 'Z', "LZ4 dec", kLimit);
        EXPECT_EQ(Add(g, Hex(c.hex)), KX_BLOCK_CORRUPT);
        EXPECT_FALSE(g.Gathering());
        // Three bytes without the magic are merely ignored. A gatherer that had kept the refused
        // header would treat them as its payload or as a further error.
        EXPECT_EQ(Add(g, {0, 0, 0}), KX_BLOCK_MORE_DATA);
        EXPECT_FALSE(g.Gathering());
    }
}

TEST(BlockDecompGatherer, LimitIsInclusive)
{
    CBlockGatherer g('L', 'Z', "LZ4 dec", 16);
    // One payload byte meets the csize of 1, so the block is ready at once. It is never
    // decompressed, so its content does not matter; only the dsize of 16 against the limit of 16
    // does.
    EXPECT_EQ(Add(g, CBlockContainerEncoder::Raw('L', 'Z', 1, 16, Hex("00"))), KX_BLOCK_READY);
    // Drops the ready block, so that the next result depends on the dsize of 17 alone.
    g.Discard();
    EXPECT_EQ(Add(g, CBlockContainerEncoder::Raw('L', 'Z', 1, 17, Hex("00"))), KX_BLOCK_CORRUPT);
}

// Feeds the inputs in turn into one output of the given room and returns only the bytes produced.
// Inflate() advances its pointers and counts in place, so a repeated call resumes where the last
// one stopped. A status other than KX_INFLATE_OK ends only the current input; the next one is
// still offered, and last holds the status of the final call.
std::vector<uint8_t> InflateAll(CInflateStream& s, const std::vector<std::vector<uint8_t>>& inputs, size_t room,
                                int& last)
{
    std::vector<uint8_t> out(room);
    uint8_t* at = out.data();
    size_t left = room;
    // Stays as the result when no call is made, as with inputs that are all empty.
    last = KX_INFLATE_OK;
    for (const auto& input : inputs) {
        const tExactInput exact(input);
        const uint8_t* in = exact.data.get();
        size_t inLeft = exact.size;
        // Bounded: every call consumes, produces, or reports why it cannot.
        for (int calls = 0; inLeft && calls < 1000; ++calls) {
            last = s.Inflate(in, inLeft, at, left);
            if (last != KX_INFLATE_OK)
                break;
        }
    }
    out.resize(room - left);
    return out;
}

TEST(BlockDecompInflate, DecodesAStreamSplitAtEveryOffset)
{
    // One encoder makes both pictures, so the second part continues the deflate stream of the
    // first and decodes only with the state the first part left behind.
    CDeflateStreamEncoder encoder;
    const std::vector<uint8_t> a = Picture(0), b = Picture(1);
    std::vector<uint8_t> stream = encoder.Encode(a);
    const std::vector<uint8_t> more = encoder.Encode(b);
    stream.insert(stream.end(), more.begin(), more.end());
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    // Offsets go 0, 7, 14 and so on. At 0 the first input is empty and InflateAll makes no call
    // for it.
    for (size_t i = 0; i <= stream.size(); i += 7) {
        SCOPED_TRACE("split " + std::to_string(i));
        CInflateStream s;
        ASSERT_TRUE(s.IsValid());
        int last = 0;
        // The 100 spare bytes let surplus output appear as a longer result instead of being cut
        // off at the expected size.
        const auto out = InflateAll(s, {{stream.begin(), stream.begin() + i}, {stream.begin() + i, stream.end()}},
                                    expected.size() + 100, last);
        EXPECT_EQ(last, KX_INFLATE_OK);
        EXPECT_EQ(out, expected);
    }
}

TEST(BlockDecompInflate, InputAfterTheStreamEndReturnsAtOnce)
{
    CDeflateStreamEncoder encoder;
    const std::vector<uint8_t> data = Picture();
    // The second argument closes the stream, which the other tests leave open for more data.
    const std::vector<uint8_t> stream = encoder.Encode(data, true);
    CInflateStream s;
    int last = 0;
    EXPECT_EQ(InflateAll(s, {stream}, data.size() + 10, last), data);
    EXPECT_EQ(last, KX_INFLATE_ENDED);
    EXPECT_TRUE(s.Ended());
    const std::vector<uint8_t> junk(64, 0x5a);
    // The junk yields no output and the status stays KX_INFLATE_ENDED, so a caller can tell a
    // finished stream from a damaged one.
    EXPECT_TRUE(InflateAll(s, {junk}, 100, last).empty());
    EXPECT_EQ(last, KX_INFLATE_ENDED);
}

TEST(BlockDecompInflate, CorruptDataBreaksTheStreamForGood)
{
    CInflateStream s;
    int last = 0;
    // The low three bits of 0xff announce a final block of type 3, which deflate reserves, so
    // decoding fails at the first byte.
    EXPECT_TRUE(InflateAll(s, {Hex("ff ff ff ff")}, 100, last).empty());
    EXPECT_EQ(last, KX_INFLATE_CORRUPT);
    CDeflateStreamEncoder encoder;
    // Valid data, with ample room, so only the earlier failure can explain the refusal. The output
    // is not looked at.
    InflateAll(s, {encoder.Encode(Picture())}, 100000, last);
    EXPECT_EQ(last, KX_INFLATE_CORRUPT);
}

TEST(BlockDecompInflate, StopsWhenTheRoomIsFull)
{
    CDeflateStreamEncoder encoder;
    const std::vector<uint8_t> data = Picture();
    const std::vector<uint8_t> stream = encoder.Encode(data);
    CInflateStream s;
    const uint8_t* in = stream.data();
    size_t inLeft = stream.size();
    std::vector<uint8_t> out(100);
    uint8_t* at = out.data();
    size_t left = out.size();
    // A full output is no error: the call returns KX_INFLATE_OK with input left over, and the
    // caller must look at left to learn why it stopped.
    EXPECT_EQ(s.Inflate(in, inLeft, at, left), KX_INFLATE_OK);
    EXPECT_EQ(left, 0u);
    EXPECT_GT(inLeft, 0u);
    // Compares the 100 bytes written with the first 100 of the picture.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    // No room: nothing moves, and the call says so rather than spinning.
    EXPECT_EQ(s.Inflate(in, inLeft, at, left), KX_INFLATE_OK);
}

} // namespace
