// Audio buffers: sizing, copies and blocks of samples.
#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// EXPECT is used because ASSERT works only in functions returning void; a text that fails to parse
// is reported and the info is still returned.
CAudioBufferInfo Info(const char* text)
{
    CAudioBufferInfo info;
    EXPECT_TRUE(info.ConvertFromString(text)) << text;
    return info;
}

TEST(AudioBuffer, CreateStartsSmallForPcmAndCodedData)
{
    // The text lists channels, bits, sample rate and type, then an optional fifth field. With that
    // field set, asking for the default size fails.
    struct Case {
        const char* text;
        bool created;
    } const cases[] = {{"2,16,48000,1", true}, {"2,16,48000,3", true}, {"2,16,48000,1,2", false}};
    for (const Case& c : cases) {
        const CAudioBufferInfo info = Info(c.text);
        CAudioBuffer buffer;
        EXPECT_EQ(buffer.Create(&info, 0), c.created) << c.text;
        // A requested size of 0 yields 16 bytes, while a refused Create leaves no block at all.
        EXPECT_EQ(buffer.GetCapacity(), c.created ? 16u : 0u) << c.text;
        EXPECT_EQ(buffer.GetLength(), 0u) << c.text;
        EXPECT_FALSE(buffer.IsFixedSize());
    }
    CAudioBuffer buffer;
    const CAudioBufferInfo pcm = Info("2,16,48000,1");
    ASSERT_TRUE(buffer.Create(&pcm, 4096));
    EXPECT_EQ(buffer.GetCapacity(), 4096u);
    const CVideoBufferInfo video;
    EXPECT_FALSE(buffer.Create(&video, 0)) << "a video format makes no audio buffer";
}

TEST(AudioBuffer, CreateFromRawDataTakesChannelsBitsAndSamples)
{
    // Two channels of two bytes for 480 samples make 1920 bytes, so the sample count passed below
    // is per channel.
    std::vector<uint8_t> samples(2 * 2 * 480);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i);
    CAudioBuffer buffer;
    ASSERT_TRUE(buffer.CreateFromRawData(1, 2, 16, 48000, 480, samples.data()));
    EXPECT_EQ(buffer.GetInfo().ConvertToString(), "2,16,48000,1");
    ASSERT_EQ(buffer.GetLength(), samples.size());
    EXPECT_EQ(std::memcmp(buffer.GetData(), samples.data(), samples.size()), 0);
    // A negative channel count is refused, and so is a null pointer when samples are announced.
    EXPECT_FALSE(buffer.CreateFromRawData(1, -2, 16, 48000, 480, samples.data()));
    EXPECT_FALSE(buffer.CreateFromRawData(1, 2, 16, 48000, 480, nullptr));
    EXPECT_TRUE(buffer.CreateFromRawData(3, 2, 16, 48000, 0, nullptr)) << "no samples need no data";
}

TEST(AudioBuffer, CopyNeedsAllFiveFormatFields)
{
    // Each refused row differs from the target in one field.
    struct Case {
        const char* source;
        bool copied;
    } const cases[] = {
        {"2,16,48000,1", true},  {"1,16,48000,1", false}, {"2,8,48000,1", false},
        {"2,16,44100,1", false}, {"2,16,48000,2", false}, {"2,16,48000,1,3", false},
    };
    for (const Case& c : cases) {
        const CAudioBufferInfo targetInfo = Info("2,16,48000,1");
        const CAudioBufferInfo sourceInfo = Info(c.source);
        CAudioBuffer target, source;
        ASSERT_TRUE(target.Create(&targetInfo, 8));
        target.SetLength(8);
        std::memset(target.GetData(), 0x11, 8);
        // With an explicit size even the format with a fifth field gets a buffer, so the refusal
        // is left to Copy.
        ASSERT_TRUE(source.Create(&sourceInfo, 100));
        // Create reserves space but leaves the length at 0, so the length has to be set before
        // there is anything to copy.
        source.SetLength(100);
        std::memset(source.GetData(), 0x22, 100);
        EXPECT_EQ(target.Copy(&source), c.copied) << c.source;
        // A copy that succeeds grows the target from 8 to 100 bytes; a refused one leaves its
        // length and bytes as they were.
        EXPECT_EQ(target.GetLength(), c.copied ? 100u : 8u) << c.source;
        EXPECT_EQ(target.GetData()[0], c.copied ? 0x22 : 0x11) << c.source;
    }
}

TEST(AudioBuffer, CopyDataOnlyFlushAndCreateCopy)
{
    CAudioBuffer buffer;
    const std::vector<uint8_t> samples(64, 0x7f);
    ASSERT_TRUE(buffer.CreateFromRawData(1, 1, 8, 22050, 64, samples.data()));
    CVideoBuffer video;
    const std::vector<uint8_t> bytes(10, 0x01);
    ASSERT_TRUE(video.OverwriteFromData(bytes.data(), bytes.size(), false));

    // Taken before the buffer is overwritten and flushed, so the last check can tell whether the
    // two share memory.
    const auto copy = buffer.CreateCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetInfo().ConvertToString(), "1,8,22050,1");
    EXPECT_EQ(copy->GetLength(), 64u);

    // No format is compared here, and the ten bytes replace all 64 instead of being appended.
    ASSERT_TRUE(buffer.CopyDataOnly(&video)) << "bytes of any kind";
    EXPECT_EQ(buffer.GetLength(), 10u);
    EXPECT_EQ(buffer.GetData()[9], 0x01);
    buffer.Flush();
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(copy->GetData()[63], 0x7f) << "the copy owns its own block";
}

} // namespace
