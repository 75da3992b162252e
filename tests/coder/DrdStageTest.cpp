// "DRD" inside a real decoder: method strings that set it up or not, the coder's results
// for whole, short and broken frames, and encoded sequences split over packets.
#include "coder/CoderStageDecDiff.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "encoders/DiffFrameEncoder.h"
#include "encoders/TestPictures.h"
#include "engine/HexBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes OutputBytes(const CCoder& coder)
{
    const CDataBuffer* out = coder.GetOutput();
    return out ? Bytes(out->GetData(), out->GetData() + out->GetLength()) : Bytes{};
}

// One frame: its packets in turn, the last one marked, then the end of the frame. The
// result of the last packet, or of the first that was not CR_MOREDATA.
eCoderResult FeedFrame(CCoder& coder, const std::vector<Bytes>& packets, bool key)
{
    eCoderResult result = CR_MOREDATA;
    for (size_t i = 0; i < packets.size(); ++i) {
        CVideoBuffer packet;
        EXPECT_TRUE(packet.OverwriteFromData(packets[i].data(), packets[i].size(), true));
        uint32_t flags = i + 1 == packets.size() ? uint32_t{CODE_FLAG_LAST_PIECE} : 0u;
        if (key)
            flags |= CODE_FLAG_KEY_FRAME;
        result = coder.Code(0, &packet, static_cast<eCodeFlags>(flags));
        if (result != CR_MOREDATA)
            break;
    }
    coder.EndFrame();
    return result;
}

std::string Method(int format, int width, int height, const std::string& params)
{
    return "[I:[" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(format) + ",3]][DRD:" +
           params + "]";
}

TEST(DrdStage, SetsUpForCodedPicturesOfItsFormats)
{
    struct {
        const char* method;
        bool accepted;
        const char* output;
    } const cases[] = {
        {"[I:[320,240,1,3]][DRD:41(0:-1,1:0,0:-h)]", true, "320,240,1"},
        {"[I:[320,240,2,3]][DRD:42(0:-1)]", true, "320,240,2"},
        {"[I:[320,240,4,3]][DRD:43[S](0:-1,1:m3)]", true, "320,240,4"},
        {"[I:[16,8,5,3,4,2,320,240]][DRD:41(0:-1)]", true, "16,8,5,5,4,2,320,240"},
        {"[I:[320,240,6,3]][DRD:41(0:-1)]", false, nullptr}, // no pixel-run layout for format 6
        {"[I:[320,240,1]][DRD:41(0:-1)]", false, nullptr},   // raw pixels, not coded bytes
        {"[I:[320,240,3,3]][DRD:41(0:-1)]", false, nullptr},
        {"[I:[320,240,1,3]][DRD:51(0:1)]", false, nullptr},
        {"[I:[320,240,1,3]][DRD:44(0:1)]", false, nullptr},
        {"[I:[320,240,1,3]][DRD:41[X](0:1)]", false, nullptr},
        {"[I:[320,240,1,3]][DRD]", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        CDecoder coder;
        ASSERT_EQ(coder.Setup(c.method), c.accepted);
        if (!c.accepted)
            continue;
        const auto* out = dynamic_cast<const CVideoBuffer*>(coder.GetOutput());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetInfo().ConvertToString(), c.output);
    }
    CDecoder audio;
    audio.SetCoderClass(CODER_CLASS_AUDIO);
    EXPECT_FALSE(audio.Setup("[I:[2,16,48000,1,3]][DRD:41(0:-1)]"));
}

TEST(DrdStage, ReverseInstructionAndStatistics)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[4,1,2,3]][DRD:41(0:-1,1:0)]"));
    EXPECT_EQ(coder.CreateReverseInstruction(), "[DRE:41(0:-1,1:0)]");
    EXPECT_EQ(FeedFrame(coder, {Hex("00 aabbcc 09")}, true), CR_READY);
    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
    const std::string all = [&] {
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }();
    EXPECT_NE(all.find("   Fixed offset decoder results:\n\n"
                       "   * 000: Runs          1, Len          3, Avg. run       3.00   (0:-1)\n"
                       "   * 001: Runs          0, Len          0, Avg. run       0.00   (1:0)\n"),
              std::string::npos)
        << all;
}

// The coder's result for each packet: ready once the frame's pixels are all there, more
// data before, an error for a run that does not fit.
TEST(DrdStage, ResultsFollowTheFrame)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[4,1,2,3]][DRD:41(0:-1,1:0)]"));
    EXPECT_EQ(FeedFrame(coder, {Hex("06 010101 020202"), Hex("030303 040404")}, true), CR_READY);
    EXPECT_EQ(OutputBytes(coder), Hex("010101 020202 030303 040404"));
    // Runs that end before the frame is full: more data, and the frame is still stored.
    EXPECT_EQ(FeedFrame(coder, {Hex("02 0a0a0a 0b0b0b")}, false), CR_MOREDATA);
    EXPECT_EQ(FeedFrame(coder, {Hex("0f")}, false), CR_READY); // copy 4 from the last frame
    EXPECT_EQ(OutputBytes(coder), Hex("0a0a0a 0b0b0b 030303 040404"));
    // A copy past the frame: an error for the frame, and the next frame decodes.
    EXPECT_EQ(FeedFrame(coder, {Hex("00 050505 0f")}, false), CR_ERROR);
    EXPECT_EQ(FeedFrame(coder, {Hex("06 010101 020202 030303 040404")}, false), CR_READY);
}

// The key flag zero-fills the stored frames before the frame's first run reads them.
TEST(DrdStage, KeyFlagClearsTheStore)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[2,1,2,3]][DRD:41(0:-1,1:0)]"));
    ASSERT_EQ(FeedFrame(coder, {Hex("02 010203 040506")}, false), CR_READY);
    EXPECT_EQ(FeedFrame(coder, {Hex("03"), Hex("03")}, true), CR_READY); // two one-pixel copies
    EXPECT_EQ(OutputBytes(coder), Hex("000000 000000"));
}

struct tSequenceFrame {
    eTestPicture kind;
    int index;
    bool key;
};
const tSequenceFrame kSequence[] = {{eTestPicture::Runs, 0, true},
                                    {eTestPicture::Temporal, 1, false},
                                    {eTestPicture::Temporal, 2, false},
                                    {eTestPicture::Literals, 0, false},
                                    {eTestPicture::Temporal, 3, true}};

struct tStageRoundTrip {
    const char* name;
    int format;
    const char* params;
};

void PrintTo(const tStageRoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class DrdStageRoundTrip : public testing::TestWithParam<tStageRoundTrip> {};

// Each frame of the sequence, split into two and into three packets at every offset, in a
// decoder that has decoded the frames before it whole.
TEST_P(DrdStageRoundTrip, EverySplitDecodesByteExact)
{
    const tStageRoundTrip& c = GetParam();
    const int width = 5, height = 3;
    CDiffFrameEncoder encoder;
    ASSERT_TRUE(encoder.Setup(c.params, c.format, width, height));
    encoder.SetMotionVectors(1, {-1, 1});
    std::vector<Bytes> streams, expected;
    for (const tSequenceFrame& f : kSequence) {
        Bytes picture = KXMakeTestPicture(f.kind, c.format, width, height, f.index);
        streams.push_back(encoder.Encode(picture.data(), f.key));
        if (c.format == 1)
            for (size_t i = 3; i < picture.size(); i += 4)
                picture[i] = 0;
        expected.push_back(picture);
    }
    const std::string method = Method(c.format, width, height, c.params);
    for (size_t k = 0; k < streams.size(); ++k) {
        const std::span<const uint8_t> s(streams[k]);
        auto trial = [&](const std::vector<Bytes>& packets, const std::string& split) {
            CDecoder coder;
            if (!coder.Setup(method.c_str()))
                return false;
            for (size_t j = 0; j < k; ++j)
                FeedFrame(coder, {streams[j]}, kSequence[j].key);
            const eCoderResult result = FeedFrame(coder, packets, kSequence[k].key);
            if (result == CR_READY && OutputBytes(coder) == expected[k])
                return true;
            ADD_FAILURE() << "frame " << k << ", split " << split << " of " << s.size() << " bytes: "
                          << eCoderResultToString(result);
            return false;
        };
        bool good = true;
        for (size_t i = 0; good && i <= s.size(); ++i) {
            good = trial({{s.begin(), s.begin() + i}, {s.begin() + i, s.end()}}, std::to_string(i));
            for (size_t j = i; good && j <= s.size(); ++j)
                good = trial({{s.begin(), s.begin() + i}, {s.begin() + i, s.begin() + j}, {s.begin() + j, s.end()}},
                             std::to_string(i) + "," + std::to_string(j));
        }
        if (!good)
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrdStageRoundTrip,
                         testing::Values(tStageRoundTrip{"Xrgb", 1, "41(0:-1,1:0,0:-h,1:m2)"},
                                         tStageRoundTrip{"Rgb", 2, "42(0:-1,1:0,0:-h,1:m2)"},
                                         tStageRoundTrip{"Rgb565", 4, "43(0:-1,1:0,0:-h,1:m2)"},
                                         tStageRoundTrip{"Rgb555", 5, "41(0:-1,1:0,0:-h,1:m2)"}),
                         [](const testing::TestParamInfo<tStageRoundTrip>& info) { return std::string(info.param.name); });

} // namespace
