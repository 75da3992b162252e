// Whole-block zlib on data made by zlib itself.
#include "coder/PackMemory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

// Repeatable data for any length. The shifted term changes every 32 bytes, so the sequence doesn't
// simply repeat after 256: byte 32 is (992 ^ 1) cut to eight bits, or 225.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31) ^ (i >> 5));
    return bytes;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data)
{
    // compressBound gives the worst case for this size, so the buffer can't be too small. The
    // length goes in as capacity and comes back as the bytes used, to which the vector is then
    // cut.
    std::vector<uint8_t> packed(compressBound(data.size()));
    uLongf length = packed.size();
    EXPECT_EQ(compress2(packed.data(), &length, data.data(), data.size(), Z_BEST_COMPRESSION), Z_OK);
    packed.resize(length);
    return packed;
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data)
{
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream, with neither the two-byte header
    // nor the checksum at the end.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> packed(compressBound(data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    // All input and enough room are supplied at once, so a single call must reach the end of the
    // stream.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

TEST(UnpackMemory, TrueOnlyWhenTheStreamFillsTheTargetExactly)
{
    const std::vector<uint8_t> data = Pattern(10000);
    const std::vector<uint8_t> packed = Deflate(data);
    std::vector<uint8_t> broken = packed;
    // Inverts one byte in the middle; the length stays right, so only the content can give it
    // away.
    broken[packed.size() / 2] ^= 0xff;
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        long targetLength;
        bool unpacked;
    } const cases[] = {
        {"exact", packed, 10000, true},
        {"target one byte short: capped, refused", packed, 9999, false},
        {"target one byte long", packed, 10001, false},
        {"stream cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 10), 10000, false},
        {"corrupt stream", broken, 10000, false},
        {"raw deflate without the zlib header", RawDeflate(data), 10000, false},
        {"no source", {}, 10000, false},
        {"empty data", Deflate({}), 0, true},
    };
    for (const Case& c : cases) {
        // A target of exactly the length given, so any write past it shows under ASan.
        std::vector<uint8_t> target(static_cast<size_t>(c.targetLength));
        // An empty vector's data() need not be null, so the missing source is passed as null
        // explicitly.
        const uint8_t* source = c.source.empty() ? nullptr : c.source.data();
        EXPECT_EQ(UnpackMemory(source, static_cast<long>(c.source.size()), target.data(), c.targetLength),
                  c.unpacked)
            << c.name;
        // After a refusal the target's content is left unchecked; callers can't count on it being
        // untouched.
        if (c.unpacked) {
            EXPECT_EQ(target, std::vector<uint8_t>(data.begin(), data.begin() + c.targetLength)) << c.name;
        }
    }
}

TEST(UnpackMemory, RefusesUnusableBlocks)
{
    const std::vector<uint8_t> packed = Deflate(Pattern(100));
    std::vector<uint8_t> target(100);
    EXPECT_FALSE(UnpackMemory(packed.data(), -1, target.data(), 100));
    EXPECT_FALSE(UnpackMemory(packed.data(), static_cast<long>(packed.size()), target.data(), -100));
    EXPECT_FALSE(UnpackMemory(packed.data(), static_cast<long>(packed.size()), nullptr, 100));
    // The length exceeds zlib's 32-bit counters and is far beyond the real buffer, so it has to be
    // refused before anything is read.
    EXPECT_FALSE(UnpackMemory(packed.data(), 1L << 40, target.data(), 100)) << "more than zlib can count";
}

TEST(PackMemory, RoundTripsAndReportsItsSize)
{
    const std::vector<uint8_t> data = Pattern(50000);
    std::vector<uint8_t> packed(compressBound(data.size()));
    // Holds the capacity on entry and the packed size on return, so it must be set before the
    // call.
    long packedLength = static_cast<long>(packed.size());
    ASSERT_TRUE(PackMemory(data.data(), static_cast<long>(data.size()), packed.data(), &packedLength));
    ASSERT_GT(packedLength, 0);
    EXPECT_EQ(packed[0], 0x78) << "a zlib header";
    EXPECT_EQ(packed[1], 0xda) << "level 9";

    std::vector<uint8_t> back(data.size());
    uLongf backLength = back.size();
    // zlib reads the block first, so an error shared by PackMemory and UnpackMemory can't hide in
    // the round trip.
    ASSERT_EQ(uncompress(back.data(), &backLength, packed.data(), static_cast<uLong>(packedLength)), Z_OK);
    EXPECT_EQ(back, data) << "zlib itself reads it";
    EXPECT_TRUE(UnpackMemory(packed.data(), packedLength, back.data(), static_cast<long>(back.size())));

    // Far too little room for 50000 bytes of this pattern, so packing must fail instead of
    // returning a cut stream.
    std::vector<uint8_t> tooSmall(16);
    long smallLength = static_cast<long>(tooSmall.size());
    EXPECT_FALSE(PackMemory(data.data(), static_cast<long>(data.size()), tooSmall.data(), &smallLength));
    EXPECT_FALSE(PackMemory(data.data(), static_cast<long>(data.size()), packed.data(), nullptr));
}

} // namespace
