// The H.264 decoder core and the picture converter on real streams made by libx264.
#include "coder/H264Decoder.h"
#include "coder/H264PictureConverter.h"

#include "H264TestStreams.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

using namespace h264test;

// Decodes a packet the way the stage hands it over: with the decoder's padding behind it.
tH264DecodeResult DecodePacket(CH264Decoder& decoder, const std::vector<uint8_t>& packet, int64_t number)
{
    std::vector<uint8_t> padded(packet);
    // libavcodec may read past the end of its input, so zeroed padding must follow the data. The
    // size passed to Decode leaves the padding out.
    padded.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return decoder.Decode(padded.data(), packet.size(), number);
}

// Says nothing about whether a picture came out: a packet whose picture is delayed is clean as
// well. Callers that need a picture test result.picture too.
bool Clean(const tH264DecodeResult& r)
{
    return r.error == 0 && !r.decodeErrorFlags && !r.frameCorrupt && !r.loggedCorrupt;
}

std::string Describe(const tH264DecodeResult& r)
{
    return "error " + std::to_string(r.error) + ", picture " + std::to_string(r.picture) + ", error flags " +
           std::to_string(r.decodeErrorFlags) + ", frame corrupt " + std::to_string(r.frameCorrupt) +
           ", logged corrupt " + std::to_string(r.loggedCorrupt);
}

// Width and height are the size asked of the converter, which may differ from the frame's own. The
// buffer starts as 0x5A, so pixels the converter leaves unwritten show up in the comparison.
// EXPECT is used because ASSERT cannot return from a function that has a result.
std::vector<uint8_t> Converted(CH264PictureConverter& converter, const AVFrame& frame, int width, int height)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0x5A);
    EXPECT_TRUE(converter.Convert(frame, width, height, out.data(), out.size()));
    return out;
}

struct StreamCase {
    const char* name;
    eH264Chroma chroma;
    int bitDepth;
    bool fullRange;
    AVPixelFormat decodedAs;
    bool checkGradient; // full-range samples are read as limited range, as the converter always has
};

// decodedAs is compared exactly. libavcodec reports 8-bit full-range streams as the YUVJ formats,
// so those rows differ from their limited-range twins in the format as well as in the samples.
const StreamCase kStreams[] = {
    {"4:2:0", eH264Chroma::YUV420, 8, false, AV_PIX_FMT_YUV420P, true},
    {"4:2:0 full range", eH264Chroma::YUV420, 8, true, AV_PIX_FMT_YUVJ420P, false},
    {"4:2:2", eH264Chroma::YUV422, 8, false, AV_PIX_FMT_YUV422P, true},
    {"4:4:4", eH264Chroma::YUV444, 8, false, AV_PIX_FMT_YUV444P, true},
    {"4:4:4 full range", eH264Chroma::YUV444, 8, true, AV_PIX_FMT_YUVJ444P, false},
    {"4:2:0 10-bit", eH264Chroma::YUV420, 10, false, AV_PIX_FMT_YUV420P10LE, true},
    {"4:4:4 10-bit", eH264Chroma::YUV444, 10, false, AV_PIX_FMT_YUV444P10LE, true},
    {"RGB as GBR planes", eH264Chroma::RGB, 8, false, AV_PIX_FMT_GBRP, true},
};

// Saturated colours come out the same whichever range the samples use.
const Rgba kSolids[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

TEST(H264Decoder, EveryLayoutDecodesToTheColoursEncoded)
{
    const int width = 64, height = 48;
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> pictures;
        for (const Rgba& colour : kSolids)
            pictures.push_back(KXMakeSolidPicture(width, height, colour));
        if (c.checkGradient)
            pictures.push_back(KXMakeGradientPicture(width, height));
        tH264EncoderSettings settings = FaithfulSettings(width, height);
        settings.chroma = c.chroma;
        settings.bitDepth = c.bitDepth;
        settings.fullRange = c.fullRange;
        const std::vector<tH264Packet> packets = Encode(settings, pictures);
        // Packets and pictures are paired by index below, so there must be exactly one packet for
        // each picture.
        ASSERT_EQ(packets.size(), pictures.size());

        // Each layout gets its own decoder and converter, so no state carries over from the stream
        // before.
        CH264Decoder decoder;
        ASSERT_TRUE(decoder.Open());
        CH264PictureConverter converter;
        for (size_t i = 0; i < packets.size(); ++i) {
            const tH264DecodeResult result = DecodePacket(decoder, packets[i].data, static_cast<int64_t>(i));
            // Requires the picture from the same call that took its packet, so these streams must
            // decode without delay. It also guards the dereference of Frame() that follows.
            ASSERT_TRUE(Clean(result) && result.picture) << "picture " << i << ": " << Describe(result);
            const AVFrame& frame = *decoder.Frame();
            EXPECT_EQ(frame.format, c.decodedAs)
                << "decoded as " << av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
            EXPECT_EQ(decoder.FrameNumber(), static_cast<int64_t>(i));
            const std::vector<uint8_t> out = Converted(converter, frame, width, height);
            // An empty text means no differences. The last argument is 2 here, where the picture
            // went through colour conversion and the encoder, and 0 where two decodes of the same
            // packets are compared.
            EXPECT_EQ(Differences(out.data(), pictures[i].data(), width, height, 2), "") << "picture " << i;
        }
    }
}

TEST(H264Decoder, OwnConverterReadsEightBitPlanarYUVAndLibswscaleTheRest)
{
    struct PathCase {
        AVPixelFormat format;
        bool swscale;
    };
    // The choice depends on the pixel format alone, so formats that no test stream produces can be
    // listed too. NV12 interleaves its chroma, GRAY8 has none and YUVA420P adds an alpha plane, so
    // these 8-bit formats go to libswscale as well.
    const PathCase paths[] = {
        {AV_PIX_FMT_YUV420P, false},     {AV_PIX_FMT_YUVJ420P, false},     {AV_PIX_FMT_YUV422P, false},
        {AV_PIX_FMT_YUV444P, false},     {AV_PIX_FMT_YUVJ444P, false},     {AV_PIX_FMT_YUV420P10LE, true},
        {AV_PIX_FMT_GBRP, true},         {AV_PIX_FMT_NV12, true},          {AV_PIX_FMT_GRAY8, true},
        {AV_PIX_FMT_YUVA420P, true},     {AV_PIX_FMT_YUV420P16BE, true},
    };
    for (const PathCase& p : paths)
        EXPECT_EQ(CH264PictureConverter::NeedsSwscale(p.format), p.swscale) << av_get_pix_fmt_name(p.format);
}

// A stream whose declared size differs from the coded one: only the area both cover is
// written from the picture, the rest is black, and no plane is read past its end.
TEST(H264Decoder, DeclaredSizeBoundsTheConversion)
{
    const int width = 48, height = 32;
    struct SizeCase {
        const char* name;
        eH264Chroma chroma;
        int bitDepth;
        int declaredWidth, declaredHeight;
    };
    // The coded picture is always 48x32. The 8-bit rows exercise the converter's own path and the
    // 10-bit rows the libswscale path, so both must keep to the same bounds. In 4:2:0 one chroma
    // sample serves two columns and two rows, so an odd size such as 31x17 ends in the middle of a
    // chroma sample.
    const SizeCase sizes[] = {
        {"4:2:0 declared larger", eH264Chroma::YUV420, 8, 80, 50},
        {"4:2:0 declared smaller and odd", eH264Chroma::YUV420, 8, 31, 17},
        {"4:2:0 wider, shorter", eH264Chroma::YUV420, 8, 64, 10},
        {"4:4:4 declared larger", eH264Chroma::YUV444, 8, 50, 40},
        {"10-bit declared larger", eH264Chroma::YUV420, 10, 64, 48},
        {"10-bit declared smaller and odd", eH264Chroma::YUV420, 10, 21, 13},
    };
    const std::vector<uint8_t> picture = KXMakeGradientPicture(width, height);
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.name);
        tH264EncoderSettings settings = FaithfulSettings(width, height);
        settings.chroma = c.chroma;
        settings.bitDepth = c.bitDepth;
        const std::vector<tH264Packet> packets = Encode(settings, {picture});
        ASSERT_EQ(packets.size(), 1u);
        CH264Decoder decoder;
        ASSERT_TRUE(decoder.Open());
        const tH264DecodeResult result = DecodePacket(decoder, packets[0].data, 0);
        ASSERT_TRUE(Clean(result) && result.picture) << Describe(result);

        CH264PictureConverter converter;
        // Only the converter is told the declared size; the decoder works from the stream alone.
        const std::vector<uint8_t> out = Converted(converter, *decoder.Frame(), c.declaredWidth, c.declaredHeight);
        std::vector<uint8_t> want(out.size());
        for (int row = 0; row < c.declaredHeight; ++row) {
            for (int col = 0; col < c.declaredWidth; ++col) {
                // With 80x50 declared, columns 48 to 79 and rows 32 to 49 are expected as opaque
                // black. With 64x10, columns 48 to 63 are black and the picture's rows from 10
                // down are dropped.
                const bool covered = col < width && row < height;
                const Rgba p = covered ? PixelAt(picture.data(), width, col, row) : Rgba{0, 0, 0, 255};
                // The two pictures have different row lengths: the source is read with the coded
                // width, the target written with the declared one. At a declared width of 80,
                // column 1 of row 2 starts at byte (2 * 80 + 1) * 4 = 644.
                std::copy(p.begin(), p.end(), want.begin() + (static_cast<size_t>(row) * c.declaredWidth + col) * 4);
            }
        }
        EXPECT_EQ(Differences(out.data(), want.data(), c.declaredWidth, c.declaredHeight, 2), "");
    }
}

TEST(H264Decoder, APictureWithoutLumaOrRoomIsRefused)
{
    const std::vector<tH264Packet> packets = Encode(FaithfulSettings(32, 32), {KXMakeGradientPicture(32, 32)});
    ASSERT_EQ(packets.size(), 1u);
    CH264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    ASSERT_TRUE(DecodePacket(decoder, packets[0].data, 0).picture);
    CH264PictureConverter converter;
    std::vector<uint8_t> out(32 * 32 * 4, 0x5A);

    // Copies only the struct, so both frames point at the same planes. Clearing the pointer in the
    // copy leaves the decoder's frame whole for the calls below. The copy holds no reference of
    // its own and must not be unreferenced.
    AVFrame noLuma = *decoder.Frame();
    noLuma.data[0] = nullptr;
    EXPECT_FALSE(converter.Convert(noLuma, 32, 32, out.data(), out.size())) << "no luma plane";
    // The buffer holds 32 * 32 * 4 = 4096 bytes, and the call admits to 4092, one pixel too few.
    EXPECT_FALSE(converter.Convert(*decoder.Frame(), 32, 32, out.data(), out.size() - 4)) << "output too small";
    EXPECT_FALSE(converter.Convert(*decoder.Frame(), 0, 32, out.data(), out.size())) << "no width";
    // Checked once after all three refusals, so a write to the first byte by any of them would
    // show.
    EXPECT_EQ(out[0], 0x5A) << "a refused conversion wrote the output";
}

TEST(H264Decoder, ADamagedPacketIsCorruptAndTheNextKeyFrameRecovers)
{
    const int width = 160, height = 96, count = 8, key = 5;
    const auto pictures = MovingPictures(width, height, count);
    tH264EncoderSettings settings = FaithfulSettings(width, height);
    settings.qp = 20;
    const std::vector<tH264Packet> packets = Encode(settings, pictures, {key});
    ASSERT_EQ(packets.size(), pictures.size());
    // The recovery checks below start at this picture and would mean nothing if the encoder had
    // not made it a key frame.
    ASSERT_TRUE(packets[key].keyFrame) << "the requested key frame";

    // What the whole stream decodes to, picture by picture.
    std::vector<std::vector<uint8_t>> reference;
    {
        // The reference is the undamaged stream's decoded output, not the source pictures.
        // Encoding loss is then the same on both sides, and the later comparison can demand
        // equality.
        CH264Decoder decoder;
        ASSERT_TRUE(decoder.Open());
        CH264PictureConverter converter;
        for (int i = 0; i < count; ++i) {
            const tH264DecodeResult result = DecodePacket(decoder, packets[i].data, i);
            ASSERT_TRUE(Clean(result) && result.picture) << "undamaged picture " << i << ": " << Describe(result);
            reference.push_back(Converted(converter, *decoder.Frame(), width, height));
        }
    }

    struct Damaged {
        const char* name;
        int packet;
    };
    // Damages either a picture in the middle of the first group or the key frame that the group
    // starts from. Both must be repaired by the key frame at 5.
    for (const Damaged d : {Damaged{"P-frame", 2}, Damaged{"key frame", 0}}) {
        SCOPED_TRACE(d.name);
        CH264Decoder decoder;
        ASSERT_TRUE(decoder.Open());
        CH264PictureConverter converter;
        for (int i = 0; i < count; ++i) {
            // Works on a copy, because the next case needs the packets undamaged.
            std::vector<uint8_t> packet = packets[i].data;
            if (i == d.packet)
                Damage(packet);
            const tH264DecodeResult result = DecodePacket(decoder, packet, i);
            if (i == d.packet) {
                // Passes if the decoder reports a fault or gives no picture; which of the two
                // happens is left open.
                EXPECT_FALSE(Clean(result) && result.picture) << "the damaged packet decoded clean";
            }
            // Pictures between the damage and the key frame may be predicted from damaged ones, so
            // their results are not judged. With packet 2 damaged, 3 and 4 are only decoded, while
            // 5, 6 and 7 are compared.
            if (i >= key) {
                // From the key frame on, every picture is the undamaged stream's again.
                ASSERT_TRUE(Clean(result) && result.picture) << "picture " << i << ": " << Describe(result);
                const std::vector<uint8_t> out = Converted(converter, *decoder.Frame(), width, height);
                EXPECT_EQ(Differences(out.data(), reference[i].data(), width, height, 0), "") << "picture " << i;
            }
        }
    }
}

TEST(H264Decoder, GarbageNeverCrashesAndTheStreamStillDecodes)
{
    const int width = 64, height = 48;
    const std::vector<tH264Packet> packets = Encode(FaithfulSettings(width, height), {KXMakeGradientPicture(width, height)});
    ASSERT_EQ(packets.size(), 1u);

    struct GarbageCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated(packets[0].data.begin(), packets[0].data.begin() + packets[0].data.size() / 2);
    std::vector<uint8_t> repeated(4096);
    // A fixed pattern keeps the test repeatable: the bytes start 7, 138, 13 and repeat every 256.
    for (size_t i = 0; i < repeated.size(); ++i)
        repeated[i] = static_cast<uint8_t>(i * 131 + 7);
    const GarbageCase cases[] = {
        {"one zero byte", {0}},
        {"a start code alone", {0, 0, 0, 1}},
        {"a start code and a forbidden bit", {0, 0, 0, 1, 0xFF, 0xFF}},
        {"a half key frame", truncated},
        {"noise", repeated},
    };
    // One decoder takes all the cases and then the good packet without being reopened, so whatever
    // state the garbage leaves behind is part of the test.
    CH264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    // The results are dropped on purpose, as the cases may fail in different ways; what counts is
    // that each call returns.
    for (const GarbageCase& c : cases)
        DecodePacket(decoder, c.bytes, 0);
    // After all that, a whole key frame decodes.
    const tH264DecodeResult result = DecodePacket(decoder, packets[0].data, 1);
    // Asks for a picture but not for a clean result; the comparison below judges its content.
    ASSERT_TRUE(result.picture) << Describe(result);
    CH264PictureConverter converter;
    const std::vector<uint8_t> out = Converted(converter, *decoder.Frame(), width, height);
    EXPECT_EQ(Differences(out.data(), KXMakeGradientPicture(width, height).data(), width, height, 2), "");
}

TEST(H264Decoder, DelayedPicturesKeepTheirOwnFrameNumbers)
{
    const int width = 64, height = 48, count = 10;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(KXMakeSolidPicture(width, height, {static_cast<uint8_t>(20 * i + 20), 128, 60, 255}));
    tH264EncoderSettings settings = FaithfulSettings(width, height);
    settings.lowLatency = false;
    settings.qp = 10; // lossless coding would turn the B-frames off
    const std::vector<tH264Packet> packets = Encode(settings, pictures);
    // Equal counts let packet indexes stand for pictures, though the packets may come in coding
    // order.
    ASSERT_EQ(packets.size(), pictures.size());

    CH264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    CH264PictureConverter converter;
    // Numbers start at 100, so a decoder that counted its pictures from zero would give -100 after
    // the subtraction below and fail the range check.
    const tH264DecodeResult first = DecodePacket(decoder, packets[0].data, 100);
    EXPECT_TRUE(Clean(first));
    EXPECT_FALSE(first.picture) << "with B-frames the first picture waits for the next";
    // Frame() is null while no picture is ready, so callers must test result.picture before using
    // it.
    EXPECT_EQ(decoder.Frame(), nullptr);
    int pictures_out = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        // The encoder numbers its packets by picture; the decoder must hand each number back
        // with the picture made from it, whatever order they were coded in.
        const tH264DecodeResult result = DecodePacket(decoder, packets[i].data, 100 + packets[i].index);
        ASSERT_TRUE(Clean(result)) << "packet " << i << ": " << Describe(result);
        // A clean packet without a picture is normal here, since the decoder may hold pictures
        // back to put them in display order.
        if (!result.picture)
            continue;
        ++pictures_out;
        const int64_t number = decoder.FrameNumber() - 100;
        // Both bounds must hold before number is used as an index into pictures.
        ASSERT_GE(number, 0);
        ASSERT_LT(number, count);
        const std::vector<uint8_t> out = Converted(converter, *decoder.Frame(), width, height);
        EXPECT_EQ(Differences(out.data(), pictures[number].data(), width, height, 2), "") << "picture " << number;
    }
    // The decoder is not drained after the last packet, so fewer than ten pictures may come out.
    // This check only makes sure that the loop compared at least one.
    EXPECT_GT(pictures_out, 0);
}

TEST(H264Decoder, AClosedDecoderRefusesInput)
{
    CH264Decoder decoder;
    const std::vector<uint8_t> bytes{0, 0, 0, 1, 0x65};
    // Open is never called here, so Decode must report a negative error instead of using a codec
    // that was not set up.
    EXPECT_LT(DecodePacket(decoder, bytes, 0).error, 0);
    EXPECT_EQ(decoder.Frame(), nullptr);
}

} // namespace
