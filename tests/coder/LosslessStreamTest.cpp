// Whole lossless streams as a server sends them: the sending side of a method string makes
// each frame's bytes, which go in packets of at most 1400 bytes through a real decoder set
// up from the same string, and every frame comes out pixel-exact.
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "encoders/BlockContainerEncoder.h"
#include "encoders/LosslessFrameEncoder.h"
#include "encoders/TestPictures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct tStreamCase {
    const char* name;
    const char* method;
    int frames;
};

void PrintTo(const tStreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class LosslessStream : public testing::TestWithParam<tStreamCase> {};

TEST_P(LosslessStream, FramesArrivePixelExact)
{
    const tStreamCase& c = GetParam();
    CLosslessFrameEncoder encoder;
    ASSERT_TRUE(encoder.Setup(c.method));
    CDecoder decoder;
    ASSERT_TRUE(decoder.Setup(c.method));
    for (int i = 0; i < c.frames; ++i) {
        // Ten frames of each kind in turn, and a key frame every hundred.
        const auto kind = static_cast<eTestPicture>((i / 10) % 3);
        const bool key = i % 100 == 0;
        Bytes picture = KXMakeTestPicture(kind, encoder.Format(), encoder.Width(), encoder.Height(), i);
        const auto packets = KXSplitEvery(encoder.Encode(picture.data(), key), 1400);
        eCoderResult result = CR_ERROR;
        for (size_t p = 0; p < packets.size(); ++p) {
            CVideoBuffer packet;
            ASSERT_TRUE(packet.OverwriteFromData(packets[p].data(), packets[p].size(), true));
            uint32_t flags = p + 1 == packets.size() ? uint32_t{CODE_FLAG_LAST_PIECE} : 0u;
            if (key)
                flags |= CODE_FLAG_KEY_FRAME;
            result = decoder.Code(0, &packet, static_cast<eCodeFlags>(flags));
        }
        const CDataBuffer* out = decoder.GetOutput();
        Bytes decoded(out->GetData(), out->GetData() + out->GetLength());
        // Format 1's fourth byte is unused: pixel runs send none and decode it as 0.
        if (encoder.Format() == 1)
            for (size_t b = 3; b < picture.size() && b < decoded.size(); b += 4)
                picture[b] = decoded[b] = 0;
        ASSERT_EQ(result, CR_READY) << "frame " << i;
        ASSERT_EQ(decoded, picture) << "frame " << i;
        ASSERT_EQ(decoder.EndFrame(), CR_READY) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, LosslessStream,
    testing::Values(tStreamCase{"PixelRuns", "[I:[160,120,1,3]][DRD:41(0:-1,1:0,0:-h,1:1)]", 300},
                    tStreamCase{"LZ4Packed", "[I:[160,120,1,3]][LZD:1]", 300},
                    tStreamCase{"ZstandardPacked", "[I:[160,120,2,3]][ZSD:2]", 60},
                    tStreamCase{"DeflateStream", "[I:[160,120,1,3]][ZD:1]", 60},
                    tStreamCase{"LZ4PackedPixelRuns", "[I:[160,120,4,3]][LZD:3][DRD:42(0:-1,1:0,0:-h)]", 60},
                    tStreamCase{"DeflatedPixelRuns", "[I:[160,120,5,3]][ZD:3][DRD:43[S](0:-1,1:0,1:m2)]", 60}),
    [](const testing::TestParamInfo<tStreamCase>& info) { return std::string(info.param.name); });

TEST(LosslessStream, SetupRefusesWhatItCannotEncode)
{
    CLosslessFrameEncoder encoder;
    for (const char* method : {"[LZD:1]", "[I:[160,120,1]][LZD:1]", "[I:[160,120,1,3]][HD]",
                               "[I:[160,120,1,3]][LZD:0]", "[I:[160,120,1,3]][DRD:51(0:1)]"})
        EXPECT_FALSE(encoder.Setup(method)) << method;
    EXPECT_TRUE(encoder.Setup("[I:[160,120,1,3]][DRD:41(0:-1)]"));
    EXPECT_EQ(encoder.FrameBytes(), 160u * 120u * 4u);
}

} // namespace
