// The format texts by which method strings name a stream's format.
#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"

#include <gtest/gtest.h>

namespace {

// Three, four and eight values are read. Writing gives the shortest form: the data format goes
// when it equals the pixel format, and offsets and full size go when they describe the whole
// frame.
TEST(VideoBufferInfo, TextsReadAndWriteBack)
{
    struct Case {
        // A std::string and not a plain pointer, since one case holds a zero in the middle and
        // needs its length of 12 given.
        std::string text;
        bool valid;
        const char* written; // what ConvertToString gives after a valid read
    } const cases[] = {
        {"320,240,1", true, "320,240,1"},
        {"320,240,1,3", true, "320,240,1,3"},
        {"320,240,1,1", true, "320,240,1"},
        {"16,8,1,1,8,0,320,240", true, "16,8,1,1,8,0,320,240"},
        {"320,240,1,1,0,0,320,240", true, "320,240,1"},
        {"16,8,1,1,-4096,4096,320,240", true, "16,8,1,1,-4096,4096,320,240"},
        {"16,8,1,1,-4097,0,320,240", false, nullptr},
        {"16,8,1,1,0,4097,320,240", false, nullptr},
        {",,320,,,240,1,,", true, "320,240,1"}, // runs of commas are one separator
        {" 320,240x,+1", true, "320,240,1"},   // each field read as atoi reads it
        {"4096,4096,6", true, "4096,4096,6"},
        {"0,240,1", false, nullptr},
        {"320,240,7", false, nullptr},
        {"320,240,0", false, nullptr},
        {"4097,10,1", false, nullptr},
        {"320,240,1,3,0", false, nullptr},       // five values
        {"1,1,1,1,1,1,1", false, nullptr},       // seven values
        {"1,1,1,1,0,0,1,1,1", false, nullptr},   // a ninth value
        {"99999999999,240,1", false, nullptr},   // saturates, then fails the range
        {"-99999999999,240,1", false, nullptr},
        {"", false, nullptr},
        {",,,", false, nullptr},
        {std::string("320,240,1\0,5", 12), true, "320,240,1"}, // the text ends at a zero
        // Only the first 255 characters count: the fourth value lies beyond them.
        {"320,240,1" + std::string(300, ',') + "3", true, "320,240,1"},
    };
    for (const Case& c : cases) {
        // The two frame fields are preset to values other than their likely defaults, so a read
        // that cleared them would be noticed.
        CVideoBufferInfo info;
        info.frameFlag = true;
        info.frameNumber = 77;
        EXPECT_EQ(info.ConvertFromString(c.text), c.valid) << c.text;
        EXPECT_TRUE(info.frameFlag) << c.text << ": frame flag untouched";
        EXPECT_EQ(info.frameNumber, 77) << c.text << ": frame number untouched";
        // Invalid cases have a null text to compare with, which must not reach the comparison.
        if (c.valid) {
            EXPECT_EQ(info.ConvertToString(), c.written) << c.text;
        }
    }
}

// Values left out take their defaults from those given: the full size from width and height, the
// offset from zero, the data format from the pixel format.
TEST(VideoBufferInfo, ThreeValuesMeanAWholeFrame)
{
    CVideoBufferInfo info;
    ASSERT_TRUE(info.ConvertFromString("320,240,1"));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.fullWidth, 320);
    EXPECT_EQ(info.fullHeight, 240);
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.y, 0);
    EXPECT_EQ(info.format, KX_FORMAT_XRGB);
    EXPECT_EQ(info.dataFormat, KX_FORMAT_XRGB);
    EXPECT_EQ(info.GetElemSize(), 4);

    EXPECT_FALSE(info.ConvertFromString("0,240,1"));
    EXPECT_EQ(info.width, 0) << "fields are written before they are checked";

    // The order matters: width is still 0 from the failed read above, and a read that stored
    // values before counting them would have made it 1.
    EXPECT_FALSE(info.ConvertFromString("1,2,3,4,5"));
    EXPECT_EQ(info.width, 0) << "a wrong count writes nothing";
}

TEST(VideoBufferInfo, PixelSizes)
{
    // Indexed by format number. Format 3 is coded data and has no pixel size; 0 and 7 lie outside
    // the range and give 0 as well.
    const int expected[] = {0, 4, 3, 0, 2, 2, 4, 0};
    for (int format = 0; format < 8; ++format)
        EXPECT_EQ(CVideoBufferInfo::GetPixelSize(format), expected[format]) << format;
    // A negative number must give 0 too, and not reach a table as an index.
    EXPECT_EQ(CVideoBufferInfo::GetPixelSize(-1), 0);
}

TEST(VideoBufferInfo, DuplicateCopiesEveryField)
{
    CVideoBufferInfo info;
    // Eight values with offset and full size set, so that a field lost in the copy changes the
    // text.
    ASSERT_TRUE(info.ConvertFromString("16,8,1,3,4,2,320,240"));
    info.frameFlag = true;
    // The largest unsigned 16-bit value: kept in a signed 16-bit field, it would come back as -1.
    info.frameNumber = 65535;
    const auto copy = info.Duplicate();
    // Has to hold before the cast below, which does no check of its own.
    ASSERT_FALSE(copy->IsAudio());
    const auto& video = static_cast<const CVideoBufferInfo&>(*copy);
    EXPECT_EQ(video.ConvertToString(), "16,8,1,3,4,2,320,240");
    EXPECT_TRUE(video.frameFlag);
    EXPECT_EQ(video.frameNumber, 65535);
}

// Four or five values, the fifth being the data format, left out in writing when it equals the
// format. The rate alone wraps: 4294967296 becomes 0 and fails. 4294967298 channels would wrap to
// a valid 2, but saturate and fail instead.
TEST(AudioBufferInfo, TextsReadAndWriteBack)
{
    struct Case {
        const char* text;
        bool valid;
        const char* written;
    } const cases[] = {
        {"2,16,48000,3,1", true, "2,16,48000,3,1"}, // coded stereo, decoded PCM
        {"2,16,48000,1", true, "2,16,48000,1"},
        {"2,16,48000,1,1", true, "2,16,48000,1"},
        {"1,8,22050,2", true, "1,8,22050,2"},
        {"3,16,48000,1", false, nullptr},  // channels
        {"0,16,48000,1", false, nullptr},
        {"2,12,48000,1", false, nullptr},  // bits
        {"2,16,0,1", false, nullptr},      // rate
        {"2,16,48000,4", false, nullptr},  // format
        {"2,16,48000,1,0", false, nullptr}, // data format
        {"2,16,48000", false, nullptr},
        {"2,16,48000,1,1,1", false, nullptr},
        {",2,,16,48000,,1,", true, "2,16,48000,1"},
        {"2,16,4294967295,1", true, "2,16,4294967295,1"}, // the rate is an unsigned 32-bit value
        {"2,16,4294967296,1", false, nullptr},            // which wraps to 0
        {"4294967298,16,48000,1", false, nullptr},        // other fields saturate, never wrap
    };
    for (const Case& c : cases) {
        CAudioBufferInfo info;
        EXPECT_EQ(info.ConvertFromString(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(info.ConvertToString(), c.written) << c.text;
        }
    }
}

TEST(AudioBufferInfo, ElementSizeClearAndDuplicate)
{
    CAudioBufferInfo info;
    ASSERT_TRUE(info.ConvertFromString("2,16,48000,1"));
    // Two channels of 16 bits: 2 * 2 = 4 bytes for one sample of both.
    EXPECT_EQ(info.GetElemSize(), 4);
    ASSERT_TRUE(info.ConvertFromString("2,16,48000,1,3"));
    EXPECT_EQ(info.GetElemSize(), 0) << "coded data has no element size";
    const auto copy = info.Duplicate();
    EXPECT_TRUE(copy->IsAudio());
    EXPECT_EQ(copy->ConvertToString(), "2,16,48000,1,3");
    info.Clear();
    // A cleared format is written with four values because its data format equals its format, both
    // being 0.
    EXPECT_EQ(info.ConvertToString(), "0,0,0,0");
}

} // namespace
