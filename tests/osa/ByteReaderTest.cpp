/*
 * Checks the bounds rules of ByteReader, ByteWriter and TextReader on small buffers. Reads and
 * writes move a position forward, and the byte classes also carry an error flag that, once set,
 * stays set, so a caller can chain calls and check at the end.
 */
#include "osa/ByteReader.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteReader, ReadsLittleAndBigEndian)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xff, 0xfe};
    ByteReader r(bytes, sizeof bytes);
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    int16_t d = 0;
    // The && keeps the reads in order: 01, then 02 03 as 0x0302, then 04 to 07 big-endian, then ff
    // fe as 0xfeff, which is -257. That uses exactly the nine bytes.
    EXPECT_TRUE(r.u8(a) && r.u16(b) && r.be32(c) && r.i16(d));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(c, 0x04050607u);
    EXPECT_EQ(d, static_cast<int16_t>(0xfeff));
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.ok());
}

TEST(ByteReader, ShortReadYieldsZeroAndSticks)
{
    const uint8_t bytes[] = {0xaa, 0xbb, 0xcc};
    ByteReader r(bytes, sizeof bytes);
    uint32_t v = 123;
    // Four bytes are wanted and three are there. The output is zeroed, not left at 123, and the
    // position does not move.
    EXPECT_FALSE(r.u32(v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r.position(), 0u);
    uint8_t small = 9;
    EXPECT_FALSE(r.u8(small)) << "the error flag stays set";
    EXPECT_EQ(small, 0);
    EXPECT_FALSE(r.ok());

    ByteReader huge(bytes, sizeof bytes);
    // A bounds check that added the count to the position could wrap around with this value.
    EXPECT_FALSE(huge.skip(SIZE_MAX));
    // A null buffer counts as empty, whatever size is claimed.
    ByteReader nothing(nullptr, 100);
    EXPECT_EQ(nothing.remaining(), 0u);
}

TEST(ByteReader, ViewsSubReadersAndFixedStrings)
{
    const uint8_t bytes[] = {'a', 'b', 0, 'z', 'x', 'y', 1, 2};
    ByteReader r(bytes, sizeof bytes);
    std::string text;
    // The text ends at the NUL, but all four bytes are consumed, including the 'z', so the next
    // read starts at 'x'.
    EXPECT_TRUE(r.fixedString(text, 4));
    EXPECT_EQ(text, "ab");
    ByteReader sub = r.sub(2);
    EXPECT_EQ(sub.remaining(), 2u);
    EXPECT_TRUE(r.fixedString(text, 2));
    EXPECT_EQ(text, std::string("\x01\x02"));
    // Nothing is left, so both the new reader and its parent are marked as failed.
    ByteReader bad = r.sub(1);
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(r.ok());
}

TEST(ByteWriter, FixedBufferRefusesOverflow)
{
    uint8_t buffer[6] = {};
    ByteWriter w(buffer, sizeof buffer);
    EXPECT_TRUE(w.u16(0x0102) && w.be16(0x0304));
    // Two of the six bytes are free and four are needed. Nothing is written in part, which the two
    // trailing zeros confirm.
    EXPECT_FALSE(w.u32(1));
    EXPECT_EQ(w.size(), 4u);
    EXPECT_FALSE(w.ok());
    const uint8_t want[] = {0x02, 0x01, 0x03, 0x04, 0, 0};
    EXPECT_EQ(0, std::memcmp(buffer, want, sizeof want));
}

TEST(ByteWriter, VectorGrowsAndPatches)
{
    // The vector already holds a byte, and the writer counts from its own start: patching offset 0
    // changes out[1] to out[4].
    std::vector<uint8_t> out = {0xee};
    ByteWriter w(out);
    EXPECT_TRUE(w.u32(0) && w.fixedString("abc", 5) && w.f32(1.0f));
    EXPECT_TRUE(w.patchU32(0, 0x11223344));
    // Three bytes before the end leave no room for four.
    EXPECT_FALSE(w.patchU32(w.size() - 3, 0));
    ASSERT_EQ(out.size(), 1u + 4 + 5 + 4);
    EXPECT_EQ(out[1], 0x44);
    EXPECT_EQ(out[4], 0x11);
    EXPECT_EQ(out[5], 'a');
    EXPECT_EQ(out[8], 0);
    // The float starts at 10: one existing byte, four for the integer and five for the padded
    // string.
    ByteReader r(out.data() + 10, 4);
    float f = 0;
    EXPECT_TRUE(r.f32(f));
    EXPECT_EQ(f, 1.0f);
}

TEST(TextReader, LooksAheadSafelyAndMatchesASCIIWithoutCase)
{
    const std::wstring text = L"Map\x00E4{";
    TextReader t(text);
    EXPECT_EQ(t.peek(4), L'{');
    EXPECT_EQ(t.peek(5), L'\0') << "past the end";
    // Adding this offset to the position would wrap around; it must read as past the end.
    EXPECT_EQ(t.peek(size_t(-1)), L'\0');
    // Three characters match before the fourth fails, and the position still stays at 0.
    EXPECT_FALSE(t.consumeNoCase("MAPX"));
    EXPECT_EQ(t.position(), 0u);
    EXPECT_TRUE(t.consumeNoCase("mAp"));
    // 0xE4 and 0xC4 are a letter pair in Latin-1, but only ASCII folds.
    EXPECT_FALSE(t.startsWithNoCase("\xC4"));
    t.advance(100);
    EXPECT_TRUE(t.atEnd());
    EXPECT_FALSE(t.consumeNoCase("{"));
    EXPECT_TRUE(t.consumeNoCase(""));
    t.seek(100);
    EXPECT_EQ(t.position(), text.size());
    TextReader none(nullptr, 5);
    EXPECT_TRUE(none.atEnd());
    EXPECT_EQ(none.peek(), L'\0');
}

} // namespace
