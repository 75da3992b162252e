// Video buffers: sizing from the format, growth, copies, pictures made from raw and
// packed pixels, and the single-colour check.
#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

// EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in a
// function that returns one. A text that does not parse fails the test, yet the test goes on.
CVideoBufferInfo Info(const char* text)
{
    CVideoBufferInfo info;
    EXPECT_TRUE(info.ConvertFromString(text)) << text;
    return info;
}

// A text starts with width, height and format; the fourth field is the data format, which follows
// the format when left out, and the last two are the full frame. 320 * 240 pixels take 307200
// bytes at 4 bytes each, 230400 at 3 and 153600 at 2; the 3-byte format gets 4 bytes of spare
// capacity. With data format 3 the block starts at length 0 and capacity 16.
TEST(VideoBuffer, CreateSizesTheBlockFromTheDataFormat)
{
    struct Case {
        const char* text;
        size_t length, capacity;
    } const cases[] = {
        {"320,240,1", 307200, 307200},   {"320,240,6", 307200, 307200}, {"320,240,2", 230400, 230404},
        {"320,240,4", 153600, 153600},   {"320,240,5", 153600, 153600}, {"320,240,1,3", 0, 16},
        {"16,8,1,1,4,2,320,240", 307200, 307200}, // the full frame sizes the block, not the area
    };
    for (const Case& c : cases) {
        const CVideoBufferInfo info = Info(c.text);
        CVideoBuffer buffer;
        ASSERT_TRUE(buffer.Create(&info, 0)) << c.text;
        EXPECT_EQ(buffer.GetLength(), c.length) << c.text;
        EXPECT_EQ(buffer.GetCapacity(), c.capacity) << c.text;
        EXPECT_NE(buffer.GetData(), nullptr) << c.text;
        EXPECT_EQ(buffer.IsFixedSize(), info.dataFormat != KX_FORMAT_DATA) << c.text;
        EXPECT_EQ(buffer.GetInfo().ConvertToString(), info.ConvertToString()) << c.text;
    }
}

// Create on a buffer in use keeps the length unless the new block is smaller: 307200 is cut to
// 1000, but 10 stays 10 when the block grows to 5000. SetLength clamps too, so 6000 ends as 5000.
TEST(VideoBuffer, ExplicitSizeKeepsTheLengthWithinTheBlock)
{
    const CVideoBufferInfo info = Info("320,240,1");
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.Create(&info, 0));
    ASSERT_EQ(buffer.GetLength(), 307200u);
    ASSERT_TRUE(buffer.Create(&info, 1000));
    EXPECT_EQ(buffer.GetCapacity(), 1000u);
    EXPECT_EQ(buffer.GetLength(), 1000u) << "a smaller block cuts the old length";
    buffer.SetLength(10);
    ASSERT_TRUE(buffer.Create(&info, 5000));
    EXPECT_EQ(buffer.GetLength(), 10u) << "otherwise the length is left as it was";
    buffer.SetLength(6000);
    EXPECT_EQ(buffer.GetLength(), 5000u) << "never beyond the capacity";
}

// Create gives up the old block even when it fails, so a pointer taken before must not be used
// afterwards. Capacity has to drop to 0 along with the pointer; otherwise CheckAlloc(100) could
// take the old 307200 as enough and return without a block.
TEST(VideoBuffer, FailedCreateLeavesNoBlockAndNothingStale)
{
    CVideoBuffer buffer;
    CVideoBufferInfo bad = Info("320,240,1");
    ASSERT_TRUE(buffer.Create(&bad, 0));
    bad.dataFormat = 7;
    EXPECT_FALSE(buffer.Create(&bad, 0));
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetLength(), 0u);
    ASSERT_TRUE(buffer.CheckAlloc(100)) << "a later growth allocates a real block";
    ASSERT_NE(buffer.GetData(), nullptr);
    std::memset(buffer.GetData(), 1, 100);

    const CAudioBufferInfo audio;
    EXPECT_FALSE(buffer.Create(&audio, 0)) << "an audio format makes no video buffer";
    EXPECT_FALSE(buffer.Create(nullptr, 10));
}

// The 16 bytes fill the initial capacity of a coded buffer exactly, so asking for 16 must change
// nothing and asking for 4096 must carry the contents over. Growth changes the capacity only; the
// length stays 16.
TEST(VideoBuffer, CheckAllocGrowsKeepingTheContents)
{
    CVideoBuffer buffer;
    const CVideoBufferInfo info = Info("320,240,1,3");
    ASSERT_TRUE(buffer.Create(&info, 0));
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(buffer.GetData(), bytes, sizeof bytes);
    buffer.SetLength(sizeof bytes);
    const uint8_t* before = buffer.GetData();
    ASSERT_TRUE(buffer.CheckAlloc(16));
    EXPECT_EQ(buffer.GetData(), before) << "no growth, no new block";
    ASSERT_TRUE(buffer.CheckAlloc(4096));
    EXPECT_EQ(buffer.GetCapacity(), 4096u);
    EXPECT_EQ(buffer.GetLength(), sizeof bytes);
    EXPECT_EQ(std::memcmp(buffer.GetData(), bytes, sizeof bytes), 0);
}

// The fills tell the outcomes apart: the last byte is 0x22 only if the copy ran to the end, and a
// refused copy must leave the target's length and its 0x11 bytes. The source "320,240,6" is
// refused although its block also has 307200 bytes, so equal size is not enough.
TEST(VideoBuffer, CopyNeedsTheSameDataFormatAndFullFrame)
{
    struct Case {
        const char* target;
        const char* source;
        bool copied;
    } const cases[] = {
        {"320,240,1", "320,240,1", true},
        {"320,240,1", "16,8,2,1,0,0,320,240", true}, // the area and format may differ
        {"320,240,1", "320,200,1", false},
        {"320,240,1", "321,240,1", false},
        {"320,240,1", "320,240,6", false},
    };
    for (const Case& c : cases) {
        const CVideoBufferInfo targetInfo = Info(c.target);
        const CVideoBufferInfo sourceInfo = Info(c.source);
        CVideoBuffer target, source;
        ASSERT_TRUE(target.Create(&targetInfo, 0));
        ASSERT_TRUE(source.Create(&sourceInfo, 0));
        std::memset(target.GetData(), 0x11, target.GetLength());
        std::memset(source.GetData(), 0x22, source.GetLength());
        const size_t targetLength = target.GetLength();
        EXPECT_EQ(target.Copy(&source), c.copied) << c.target << " <- " << c.source;
        EXPECT_EQ(target.GetInfo().ConvertToString(), targetInfo.ConvertToString()) << "the format is not copied";
        const uint8_t expected = c.copied ? 0x22 : 0x11;
        EXPECT_EQ(target.GetLength(), c.copied ? source.GetLength() : targetLength);
        EXPECT_EQ(target.GetData()[target.GetLength() - 1], expected) << c.target << " <- " << c.source;
    }

    CVideoBuffer video;
    const CVideoBufferInfo coded = Info("320,240,1,3");
    ASSERT_TRUE(video.Create(&coded, 0));
    CAudioBuffer audio;
    EXPECT_FALSE(video.Copy(&audio));
    EXPECT_TRUE(video.Copy(&video)) << "a buffer copied onto itself stays as it is";
}

// The frame sizes differ, 320 x 240 against 640 x 480, yet the 100 bytes go across. The target
// starts with a capacity of 16, so it has to grow on the way.
TEST(VideoBuffer, CopyDataOnlyTakesBytesAndFrameNumber)
{
    CVideoBuffer target, source;
    const CVideoBufferInfo small = Info("320,240,1,3");
    CVideoBufferInfo other = Info("640,480,1,3");
    other.frameNumber = 4242;
    ASSERT_TRUE(target.Create(&small, 0));
    ASSERT_TRUE(source.Create(&other, 0));
    const std::vector<uint8_t> bytes(100, 0x5a);
    ASSERT_TRUE(source.OverwriteFromData(bytes.data(), bytes.size(), true));
    ASSERT_TRUE(target.CopyDataOnly(&source));
    EXPECT_EQ(target.GetLength(), 100u);
    EXPECT_EQ(target.GetData()[99], 0x5a);
    EXPECT_EQ(target.GetInfo().frameNumber, 4242);
    EXPECT_EQ(target.GetInfo().fullWidth, 320) << "the rest of the format stays";
}

// A picture keeps the length its format gives it, 4 * 4 * 4 = 64 bytes, while the 8 coded bytes
// are dropped.
TEST(VideoBuffer, FlushEmptiesOnlyCodedData)
{
    const CVideoBufferInfo picture = Info("4,4,1");
    const CVideoBufferInfo coded = Info("4,4,1,3");
    CVideoBuffer a, b;
    ASSERT_TRUE(a.Create(&picture, 0));
    ASSERT_TRUE(b.Create(&coded, 0));
    b.SetLength(8);
    a.Flush();
    b.Flush();
    EXPECT_EQ(a.GetLength(), 64u);
    EXPECT_EQ(b.GetLength(), 0u);
}

// 1400 bytes do not fit the initial 16, so the call itself must grow the block. The second packet
// replaces the first instead of following it, hence length 3, and the last argument sets or clears
// the frame flag. A null pointer is accepted together with length 0.
TEST(VideoBuffer, OverwriteFromDataGrowsAndSetsTheFrameFlag)
{
    CVideoBuffer buffer;
    const CVideoBufferInfo coded = Info("320,240,1,3");
    ASSERT_TRUE(buffer.Create(&coded, 0));
    const std::vector<uint8_t> packet(1400, 0x33);
    ASSERT_TRUE(buffer.OverwriteFromData(packet.data(), packet.size(), true));
    EXPECT_EQ(buffer.GetLength(), 1400u);
    EXPECT_GE(buffer.GetCapacity(), 1400u);
    EXPECT_TRUE(buffer.GetInfo().frameFlag);
    ASSERT_TRUE(buffer.OverwriteFromData(packet.data(), 3, false));
    EXPECT_EQ(buffer.GetLength(), 3u);
    EXPECT_FALSE(buffer.GetInfo().frameFlag);
    EXPECT_TRUE(buffer.OverwriteFromData(nullptr, 0, false));
}

TEST(VideoBuffer, CreateCopyHasTheSameFormatAndBytes)
{
    CVideoBufferInfo info = Info("2,2,1");
    info.frameNumber = 9;
    CVideoBuffer buffer;
    const uint8_t pixels[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    ASSERT_TRUE(buffer.CreateFromRawData(KX_FORMAT_XRGB, 2, 2, pixels));
    buffer.GetInfo().frameNumber = 9;
    const auto copy = buffer.CreateCopy();
    ASSERT_NE(copy, nullptr);
    // The text form leaves out the frame number, so that needs a check of its own.
    EXPECT_EQ(copy->GetInfo().ConvertToString(), "2,2,1");
    EXPECT_EQ(copy->GetInfo().frameNumber, 9);
    ASSERT_EQ(copy->GetLength(), 16u);
    EXPECT_EQ(std::memcmp(copy->GetData(), pixels, 16), 0);
    EXPECT_NE(copy->GetData(), buffer.GetData());
}

// Height comes before width in the arguments: 2 and 5 make the text "5,2,2". The rows are packed
// without padding, 5 * 2 * 3 = 30 bytes.
TEST(VideoBuffer, CreateFromRawData)
{
    CVideoBuffer buffer;
    const std::vector<uint8_t> rgb(3 * 5 * 2, 0x44);
    ASSERT_TRUE(buffer.CreateFromRawData(KX_FORMAT_RGB, 2, 5, rgb.data()));
    EXPECT_EQ(buffer.GetInfo().ConvertToString(), "5,2,2");
    EXPECT_EQ(buffer.GetLength(), 30u);
    EXPECT_FALSE(buffer.GetInfo().frameFlag);
    EXPECT_FALSE(buffer.CreateFromRawData(KX_FORMAT_DATA, 2, 5, rgb.data())) << "coded data has no pixels";
    EXPECT_FALSE(buffer.CreateFromRawData(KX_FORMAT_XRGB, 0, 5, rgb.data()));
    EXPECT_FALSE(buffer.CreateFromRawData(KX_FORMAT_XRGB, 2, 5, nullptr));
}

TEST(VideoBuffer, CreateFromRawDataExCutsAndSkips)
{
    // A 4 x 4 picture of 4-byte pixels whose first byte is 10 * row + column.
    std::vector<uint8_t> picture(4 * 4 * 4, 0);
    // The value tells the pixel's place, so 23 is row 2, column 3, and a wrong stride or skip
    // shows up as a wrong number.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            picture[size_t(row * 4 + column) * 4] = static_cast<uint8_t>(10 * row + column);

    struct Case {
        const char* name;
        // A skip is the number of pixels or rows left out between two that are taken: from column
        // 1 and row 0 with skips of 1, columns 1 and 3 of rows 0 and 2 give 1, 3, 21 and 23.
        int x0, y0, width, height, skipX, skipY;
        std::vector<uint8_t> firstBytes;
    } const cases[] = {
        {"whole rows", 1, 1, 3, 2, 0, 0, {11, 12, 13, 21, 22, 23}},
        {"every second pixel and row", 1, 0, 2, 2, 1, 1, {1, 3, 21, 23}},
        {"one column", 3, 0, 1, 4, 0, 0, {3, 13, 23, 33}},
    };
    for (const Case& c : cases) {
        CVideoBuffer buffer;
        ASSERT_TRUE(buffer.CreateFromRawDataEx(KX_FORMAT_XRGB, 0, 4, picture.data(), c.x0, c.y0, c.width, c.height,
                                               c.skipX, c.skipY))
            << c.name;
        ASSERT_EQ(buffer.GetLength(), c.firstBytes.size() * 4) << c.name;
        for (size_t i = 0; i < c.firstBytes.size(); ++i)
            EXPECT_EQ(buffer.GetData()[i * 4], c.firstBytes[i]) << c.name << " pixel " << i;
    }

    CVideoBuffer buffer;
    EXPECT_FALSE(buffer.CreateFromRawDataEx(KX_FORMAT_RGB, 0, 4, picture.data(), 0, 0, 2, 2, 1, 0))
        << "skipping columns needs 4- or 2-byte pixels";
    // Width 2 with a skip of 1 from column 2 needs columns 2 and 4, but a row of 4 ends at column
    // 3.
    EXPECT_FALSE(buffer.CreateFromRawDataEx(KX_FORMAT_XRGB, 0, 4, picture.data(), 2, 0, 2, 2, 1, 0))
        << "columns beyond the stride";
    EXPECT_FALSE(buffer.CreateFromRawDataEx(KX_FORMAT_XRGB, 0, 4, picture.data(), -1, 0, 2, 2, 0, 0));
    EXPECT_FALSE(buffer.CreateFromRawDataEx(KX_FORMAT_XRGB, 0, 4, picture.data(), 0, 0, 2, 2, 0, -2));
}

// The unpacked bytes must match the frame exactly: 8 x 8 pixels of 2 bytes are the 128 bytes
// packed here, while 8 x 9 needs 144 and 7 x 8 only 112.
TEST(VideoBuffer, CreateFromPackedDataMustFillTheFrame)
{
    std::vector<uint8_t> pixels(8 * 8 * 2);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> packed(compressBound(pixels.size()));
    // compress2 reads this as the room available and writes back the bytes used, which is why
    // packed is cut to it before use.
    uLongf packedLength = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedLength, pixels.data(), pixels.size(), 9), Z_OK);
    packed.resize(packedLength);

    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.CreateFromPackedData(KX_FORMAT_RGB565, 8, 8, packed.data(), packed.size()));
    EXPECT_EQ(std::memcmp(buffer.GetData(), pixels.data(), pixels.size()), 0);
    EXPECT_FALSE(buffer.CreateFromPackedData(KX_FORMAT_RGB565, 8, 9, packed.data(), packed.size()))
        << "too little data for the frame";
    EXPECT_FALSE(buffer.CreateFromPackedData(KX_FORMAT_RGB565, 7, 8, packed.data(), packed.size()))
        << "more data than the frame holds";
}

// Bits that carry no colour must not count. The 16-bit pixels are stored low byte first, so 0x34
// against 0xb4 in the second byte is a difference in bit 15, unused in RGB555 but part of RGB565.
// One RGB case differs only in its very last byte, which a check that stops early would miss.
TEST(VideoBuffer, SingleColour)
{
    struct Case {
        const char* name;
        int format, width, height;
        std::vector<uint8_t> pixels;
        bool single;
    } const cases[] = {
        {"1 x 1", KX_FORMAT_XRGB, 1, 1, {1, 2, 3, 4}, true},
        {"XRGB differing only in the ignored byte", KX_FORMAT_XRGB, 2, 1, {1, 2, 3, 0, 1, 2, 3, 9}, true},
        {"XRGB differing in blue", KX_FORMAT_XRGB, 2, 1, {1, 2, 3, 0, 2, 2, 3, 0}, false},
        {"JSXRGB differing only in the fourth byte", KX_FORMAT_JSXRGB, 2, 1, {9, 8, 7, 255, 9, 8, 7, 0}, true},
        {"RGB differing in red, last pixel", KX_FORMAT_RGB, 3, 1, {1, 2, 3, 1, 2, 3, 1, 2, 4}, false},
        {"RGB one colour", KX_FORMAT_RGB, 3, 1, {1, 2, 3, 1, 2, 3, 1, 2, 3}, true},
        {"RGB565 differing in bit 15", KX_FORMAT_RGB565, 2, 1, {0x12, 0x34, 0x12, 0xb4}, false},
        {"RGB555 differing only in bit 15", KX_FORMAT_RGB555, 2, 1, {0x12, 0x34, 0x12, 0xb4}, true},
        {"RGB555 differing in bit 14", KX_FORMAT_RGB555, 2, 1, {0x12, 0x34, 0x12, 0x74}, false},
    };
    for (const Case& c : cases) {
        CVideoBuffer buffer;
        ASSERT_TRUE(buffer.CreateFromRawData(c.format, c.height, c.width, c.pixels.data())) << c.name;
        EXPECT_EQ(buffer.IsSingleColour(), c.single) << c.name;
        // This call also stores the answer in frameFlag, which is why the flag is read after it.
        EXPECT_EQ(buffer.UpdateSingleColourCheck(), c.single) << c.name;
        EXPECT_EQ(buffer.GetInfo().frameFlag, c.single) << c.name;
    }

    CVideoBuffer empty;
    EXPECT_TRUE(empty.IsSingleColour()) << "no block";
    CVideoBuffer coded;
    const CVideoBufferInfo codedInfo = Info("2,2,1,3");
    ASSERT_TRUE(coded.Create(&codedInfo, 0));
    EXPECT_FALSE(coded.IsSingleColour());

    // A block smaller than its frame is only read as far as it goes.
    CVideoBuffer partial;
    const CVideoBufferInfo big = Info("64,64,1");
    // The frame would take 64 * 64 * 4 = 16384 bytes, but the block holds two pixels. An explicit
    // size leaves the length as it was, so it is set by hand.
    ASSERT_TRUE(partial.Create(&big, 8));
    partial.SetLength(8);
    std::memset(partial.GetData(), 0x40, 8);
    EXPECT_TRUE(partial.IsSingleColour());
}

// The last argument chooses the end: length when true, capacity when false. The end itself is
// outside for a pointer, but an empty range may start there. The results are worked out while the
// table is built, so the length must be set before it.
TEST(VideoBuffer, ContainsPointerAndRange)
{
    CVideoBuffer buffer;
    const CVideoBufferInfo coded = Info("2,2,1,3");
    ASSERT_TRUE(buffer.Create(&coded, 0)); // capacity 16, length 0
    buffer.SetLength(4);
    const uint8_t* data = buffer.GetData();
    // Adding SIZE_MAX to data + 1 would wrap round to data, so merely comparing the end address
    // would let that range through. The address before the block is formed as an integer because
    // pointer arithmetic to it is undefined.
    struct Case {
        const char* name;
        bool result, expected;
    } const cases[] = {
        {"start, within length", buffer.ContainsPointer(data, true), true},
        {"at length, within length", buffer.ContainsPointer(data + 4, true), false},
        {"at length, within capacity", buffer.ContainsPointer(data + 4, false), true},
        {"at capacity", buffer.ContainsPointer(data + 16, false), false},
        {"before the block",
         buffer.ContainsPointer(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(data) - 1), false), false},
        {"the valid bytes", buffer.ContainsRange(data, 4, true), true},
        {"one past the valid bytes", buffer.ContainsRange(data + 1, 4, true), false},
        {"the whole capacity", buffer.ContainsRange(data, 16, false), true},
        {"an empty range at the end", buffer.ContainsRange(data + 16, 0, false), true},
        {"a range that would wrap", buffer.ContainsRange(data + 1, SIZE_MAX, false), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
}

} // namespace
