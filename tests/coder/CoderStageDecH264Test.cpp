// The "HD" stage inside real decoders, [I:[W,H,1,3]][HD], fed H.264 made by libx264.
#include "coder/CoderStageDecH264.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "support/LogCapture.h"

#include "H264TestStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace h264test;
using Bytes = std::vector<uint8_t>;

// The fourth number, 3, marks the input as coded bytes and the third is the stream's format; the
// stage accepts only format 1. The result is a temporary, so callers use its c_str() within the
// same expression as Setup.
std::string Method(int width, int height)
{
    return "[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][HD]";
}

// One packet as the engine submits it: a coded-data buffer with the frame's number.
eCoderResult Feed(CCoder& coder, const Bytes& data, int frameNumber = 0)
{
    CVideoBuffer packet;
    EXPECT_TRUE(packet.OverwriteFromData(data.data(), data.size(), true));
    // The number is set on the input so that tests can follow it to the output picture.
    packet.GetInfo().frameNumber = frameNumber;
    // No piece is flagged as the last one, so the end of a frame is made known only by the later
    // EndFrame call. The packet itself is gone by then, as it lives only for this call.
    return coder.Code(0, &packet, CODE_FLAG_NONE);
}

// Gives a reference to the coder's own buffer, not a copy. The next frame changes what it shows,
// so a test that needs a picture later must copy the bytes out first.
const CVideoBuffer& Output(const CCoder& coder)
{
    const auto* out = dynamic_cast<const CVideoBuffer*>(coder.GetOutput());
    EXPECT_NE(out, nullptr);
    return *out;
}

// Both results are kept because they can differ: a corrupt packet gives CR_CORRUPTION from Code
// but CR_MOREDATA from EndFrame.
struct Decoded {
    eCoderResult code;
    eCoderResult endFrame;
};

// For frames that arrive in one piece. A frame in several pieces needs one Feed per piece and a
// single EndFrame after the last.
Decoded FeedFrame(CCoder& coder, const Bytes& data, int frameNumber = 0)
{
    const eCoderResult code = Feed(coder, data, frameNumber);
    return {code, coder.EndFrame()};
}

// Comparing names makes a failure print the result in words instead of a bare number.
std::string Name(eCoderResult result)
{
    return eCoderResultToString(result);
}

TEST(H264Stage, SetsUpOnlyBehindCodedFormatOneVideo)
{
    struct SetupCase {
        const char* method;
        eCoderClasses kind;
        bool accepted;
    };
    // Text after the colon of HD makes no difference to the outcome. The rejected rows each break
    // one condition: the kind of media, coded input, the stream format, or coded bytes coming from
    // the stage in front.
    const SetupCase cases[] = {
        {"[I:[64,48,1,3]][HD]", CODER_CLASS_VIDEO, true},
        {"[I:[64,48,1,3]][HD:anything at all]", CODER_CLASS_VIDEO, true},
        {"[I:[64,48,1,3]][HD:]", CODER_CLASS_VIDEO, true},
        {"[I:[2,16,48000,3]][HD]", CODER_CLASS_AUDIO, false},
        {"[I:[64,48,1]][HD]", CODER_CLASS_VIDEO, false},     // raw pixels, not coded bytes
        {"[I:[64,48,2,3]][HD]", CODER_CLASS_VIDEO, false},   // a stream of format 2
        {"[I:[64,48,6,3]][HD]", CODER_CLASS_VIDEO, false},   // a stream of format 6
        {"[I:[64,48,1,3]][HD][HD]", CODER_CLASS_VIDEO, false}, // its own output is not coded bytes
    };
    for (const SetupCase& c : cases) {
        CDecoder coder;
        // The class has to be set before Setup, which reads the numbers of the input description
        // according to it.
        coder.SetCoderClass(c.kind);
        EXPECT_EQ(coder.Setup(c.method), c.accepted) << c.method;
    }

    // First in a method string, nothing tells the stage its format: it sets up with no
    // output and decodes nothing.
    CDecoder first;
    ASSERT_TRUE(first.Setup("[HD]"));
    // A start code followed by 0x65, whose low five bits are 5, the type of a key picture's slice.
    // The input looks like the start of a picture, so the error comes from the missing format and
    // not from meaningless bytes.
    EXPECT_EQ(Name(Feed(first, {0, 0, 0, 1, 0x65, 0x88})), "CR_ERROR");
}

TEST(H264Stage, HandsOnDeclaredSizePicturesOfFormatOneAsDataFormatSix)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[1280,720,1,3]][HD]"));
    // The output is described and sized by Setup alone; no packet has been fed yet. At four bytes
    // a pixel, 1280 x 720 gives 3,686,400 bytes.
    const CVideoBuffer& out = Output(coder);
    EXPECT_EQ(out.GetInfo().format, KX_FORMAT_XRGB);
    EXPECT_EQ(out.GetInfo().dataFormat, KX_FORMAT_JSXRGB);
    EXPECT_EQ(out.GetInfo().fullWidth, 1280);
    EXPECT_EQ(out.GetInfo().fullHeight, 720);
    EXPECT_EQ(out.GetLength(), 1280u * 720 * 4);
    // libavcodec's decoder cannot finish a picture whose last packets are missing.
    EXPECT_FALSE(coder.SupportsTruncatedFrames());
    EXPECT_TRUE(coder.SupportsCombinedPackets());
    EXPECT_EQ(coder.CreateReverseInstruction(), "");
    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
    // Other parts of the coder may add lines, so the test does not ask for an empty list, only
    // that no line mentions H264.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("H264"), std::string::npos) << "the stage has no statistics of its own: " << line;
}

TEST(H264Stage, SolidColoursAndAGradientDecodeToRgba)
{
    const int width = 96, height = 64;
    std::vector<Bytes> pictures;
    for (const Rgba& colour : {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}, Rgba{255, 0, 0, 255},
                               Rgba{0, 255, 0, 255}, Rgba{0, 0, 255, 255}, Rgba{200, 120, 40, 255}})
        pictures.push_back(KXMakeSolidPicture(width, height, colour));
    pictures.push_back(KXMakeGradientPicture(width, height));
    const std::vector<tH264Packet> packets = Encode(FaithfulSettings(width, height), pictures);
    // Packets and pictures are matched by index below, which holds only if the encoder makes
    // exactly one packet for each picture.
    ASSERT_EQ(packets.size(), pictures.size());

    CDecoder coder;
    ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
    for (size_t i = 0; i < packets.size(); ++i) {
        // Numbers start at 1, so a frame number that was left at 0 would not pass for the first
        // picture's.
        const Decoded result = FeedFrame(coder, packets[i].data, static_cast<int>(i) + 1);
        ASSERT_EQ(Name(result.code), "CR_READY") << "picture " << i;
        ASSERT_EQ(Name(result.endFrame), "CR_READY") << "picture " << i;
        const CVideoBuffer& out = Output(coder);
        // Differences gets bare pointers with the width and height, so the length must be right
        // before it reads the output.
        ASSERT_EQ(out.GetLength(), pictures[i].size());
        EXPECT_EQ(out.GetInfo().frameNumber, static_cast<int>(i) + 1);
        EXPECT_EQ(Differences(out.GetData(), pictures[i].data(), width, height, 2), "") << "picture " << i;
    }
}

// Streams the converter must not read at the wrong plane size, each declared at its own
// size, larger and smaller; the output always has the declared size.
TEST(H264Stage, EveryLayoutAndDeclaredSizeStaysInBounds)
{
    struct StreamCase {
        const char* name;
        eH264Chroma chroma;
        int bitDepth;
        bool fullRange;
    };
    // The layouts differ in plane size. For a 48 x 32 picture a chroma plane is 24 x 16 in 4:2:0,
    // 24 x 32 in 4:2:2 and 48 x 32 in 4:4:4, and a 10-bit sample takes two bytes. A converter that
    // assumed one layout would read the others at the wrong offsets.
    const StreamCase streams[] = {
        {"4:2:0", eH264Chroma::YUV420, 8, false},       {"4:2:0 full range", eH264Chroma::YUV420, 8, true},
        {"4:2:2", eH264Chroma::YUV422, 8, false},       {"4:4:4", eH264Chroma::YUV444, 8, false},
        {"4:2:0 10-bit", eH264Chroma::YUV420, 10, false}, {"RGB", eH264Chroma::RGB, 8, false},
    };
    struct Declared {
        int width, height;
    };
    const int width = 48, height = 32;
    // In order: the stream's own size, larger both ways, smaller with odd sides, wider but
    // shorter, and a single pixel. Odd sides matter because halved chroma planes do not divide
    // evenly there.
    const Declared sizes[] = {{48, 32}, {80, 50}, {31, 17}, {64, 8}, {1, 1}};
    const Rgba red{255, 0, 0, 255};
    const Bytes picture = KXMakeSolidPicture(width, height, red);

    for (const StreamCase& stream : streams) {
        tH264EncoderSettings settings = FaithfulSettings(width, height);
        settings.chroma = stream.chroma;
        settings.bitDepth = stream.bitDepth;
        settings.fullRange = stream.fullRange;
        const std::vector<tH264Packet> packets = Encode(settings, {picture});
        ASSERT_EQ(packets.size(), 1u) << stream.name;
        for (const Declared& size : sizes) {
            const std::string name = std::string(stream.name) + " declared " + std::to_string(size.width) + "x" +
                                     std::to_string(size.height);
            // The declared size is part of the method string, so each size needs a decoder of its
            // own, fed the same key picture.
            CDecoder coder;
            ASSERT_TRUE(coder.Setup(Method(size.width, size.height).c_str())) << name;
            const Decoded result = FeedFrame(coder, packets[0].data);
            ASSERT_EQ(Name(result.code), "CR_READY") << name;
            ASSERT_EQ(Name(result.endFrame), "CR_READY") << name;
            const CVideoBuffer& out = Output(coder);
            ASSERT_EQ(out.GetLength(), static_cast<size_t>(size.width) * size.height * 4) << name;
            Bytes want(out.GetLength());
            for (int row = 0; row < size.height; ++row) {
                for (int col = 0; col < size.width; ++col) {
                    // The picture is neither scaled nor centred: it sits at the top left, is cut
                    // where the declared size is smaller, and is surrounded by opaque black where
                    // it is larger. Declared as 64 x 8, columns 0 to 47 are red and 48 to 63 black
                    // in all eight rows.
                    const Rgba p = col < width && row < height ? red : Rgba{0, 0, 0, 255};
                    std::copy(p.begin(), p.end(), want.begin() + (static_cast<size_t>(row) * size.width + col) * 4);
                }
            }
            EXPECT_EQ(Differences(out.GetData(), want.data(), size.width, size.height, 2), "") << name;
        }
    }
}

TEST(H264Stage, ADamagedFrameIsCorruptAndTheNextKeyFrameShowsAgain)
{
    // The second key frame is at 6, after each damaged packet (0, 2 or 3), so every case has
    // pictures 6 to 8 in which to recover.
    const int width = 160, height = 96, count = 9, key = 6;
    const auto pictures = MovingPictures(width, height, count);
    tH264EncoderSettings settings = FaithfulSettings(width, height);
    settings.qp = 20;
    const std::vector<tH264Packet> packets = Encode(settings, pictures, {key});
    ASSERT_EQ(packets.size(), pictures.size());

    std::vector<Bytes> reference;
    {
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(Name(FeedFrame(coder, packets[i].data).endFrame), "CR_READY") << "undamaged picture " << i;
            const CVideoBuffer& out = Output(coder);
            // Copied, because the decoder reuses its output for the following pictures.
            reference.emplace_back(out.GetData(), out.GetData() + out.GetLength());
        }
    }

    struct DamageCase {
        const char* name;
        int packet;
        Bytes replacement; // empty: the packet itself, damaged
        const char* line;  // the log line that names the fault
    };
    const DamageCase cases[] = {
        {"damaged P-frame", 2, {}, "bCorruptFrame, rept. corrupt. For H264 this can come from error logging."},
        {"damaged key frame", 0, {}, "bCorruptFrame, rept. corrupt. For H264 this can come from error logging."},
        // A start code with nothing after it: libavcodec refuses the packet itself.
        {"refused packet", 3, {0x00, 0x00, 0x00, 0x01}, "decoder result<0"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that a line logged by an earlier case cannot satisfy
        // the check of this one. It has to exist before the decoder starts logging.
        kxtest::LogCapture log;
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
        for (int i = 0; i < count; ++i) {
            // Works on a copy; damaging the shared packet would spoil the cases that follow.
            Bytes packet = packets[i].data;
            if (i == c.packet) {
                if (c.replacement.empty())
                    Damage(packet);
                else
                    packet = c.replacement;
            }
            const Decoded result = FeedFrame(coder, packet);
            if (i == c.packet) {
                EXPECT_EQ(Name(result.code), "CR_CORRUPTION");
                EXPECT_EQ(Name(result.endFrame), "CR_MOREDATA") << "a corrupt frame has nothing to show";
                EXPECT_TRUE(log.Contains(c.line)) << c.line;
            }
            // Pictures between the damaged packet and the key frame are left unchecked, since they
            // may be predicted from the broken one. With packet 2 damaged, 0 and 1 must be shown,
            // 3 to 5 are open, and 6 to 8 must be whole.
            if (i < c.packet) {
                EXPECT_EQ(Name(result.endFrame), "CR_READY") << "picture " << i;
            }
            if (i >= key) {
                // The stage never stops: from the key frame on every picture is whole again.
                ASSERT_EQ(Name(result.code), "CR_READY") << "picture " << i;
                ASSERT_EQ(Name(result.endFrame), "CR_READY") << "picture " << i;
                const CVideoBuffer& out = Output(coder);
                // The comparison is with an undamaged decode of the same packets, not with the
                // source pictures. H.264 decoding is exact, so the difference allowed is 0 here
                // and not the 2 used against source pictures.
                EXPECT_EQ(Differences(out.GetData(), reference[i].data(), width, height, 0), "") << "picture " << i;
            }
        }
    }
}

TEST(H264Stage, APictureHeldBackByTheDecoderEndsTheFrameWithMoreData)
{
    const int width = 64, height = 48, count = 8;
    std::vector<Bytes> pictures;
    // The red values run from 20 to 195 in steps of 25, so they fit in a byte and lie far enough
    // apart that a picture shown under the wrong number is noticed.
    for (int i = 0; i < count; ++i)
        pictures.push_back(KXMakeSolidPicture(width, height, {static_cast<uint8_t>(25 * i + 20), 100, 180, 255}));
    tH264EncoderSettings settings = FaithfulSettings(width, height);
    // Lets the encoder code pictures out of display order, which forces the decoder to hold some
    // back.
    settings.lowLatency = false;
    settings.qp = 10;
    const std::vector<tH264Packet> packets = Encode(settings, pictures);
    ASSERT_EQ(packets.size(), pictures.size());

    CDecoder coder;
    ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
    const Decoded first = FeedFrame(coder, packets[0].data, 100);
    EXPECT_EQ(Name(first.code), "CR_MOREDATA");
    EXPECT_EQ(Name(first.endFrame), "CR_MOREDATA");
    int shown = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        // Packets come in coding order, so the number is taken from the packet's picture index and
        // not from the loop counter.
        const Decoded result = FeedFrame(coder, packets[i].data, 100 + static_cast<int>(packets[i].index));
        ASSERT_NE(Name(result.code), "CR_CORRUPTION") << "packet " << i;
        // A held-back picture is not an error. Both calls report more data, or both report ready,
        // since the decoder either gave out a picture for this packet or did not.
        EXPECT_EQ(result.code, result.endFrame) << "packet " << i;
        if (result.endFrame != CR_READY)
            continue;
        ++shown;
        // The picture keeps the number of the packet it was coded in.
        const CVideoBuffer& out = Output(coder);
        // Taking off the 100 gives the index of the source picture, whatever order the pictures
        // come out in. The range is asserted first because the number is then used as an index.
        const int number = out.GetInfo().frameNumber - 100;
        ASSERT_GE(number, 0);
        ASSERT_LT(number, count);
        EXPECT_EQ(Differences(out.GetData(), pictures[number].data(), width, height, 2), "") << "picture " << number;
    }
    // Guards against a loop that skipped every packet. Not all eight are required, because nothing
    // drains the pictures still held back after the last packet.
    EXPECT_GT(shown, 0);
}

// Splits an access unit before its first slice: the parameter sets come in one input and
// the picture in the next, as when the engine hands over a frame packet by packet.
std::pair<Bytes, Bytes> SplitBeforeSlice(const Bytes& unit)
{
    // Written as i + 4 < size, not i < size - 4, because the unsigned subtraction would wrap for
    // units shorter than four bytes.
    for (size_t i = 0; i + 4 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            // The low five bits of the byte after the start code are the unit type: 1 is a slice
            // of an ordinary picture and 5 one of a key picture. Parameter sets have other types,
            // such as 0x67 & 0x1F = 7, and are passed over.
            const int type = unit[i + 3] & 0x1F;
            if (type == 1 || type == 5) {
                // A start code may have a fourth, leading zero, which belongs with the slice. In
                // 00 00 00 01 65 the match is at index 1, and the cut moves back to 0.
                const size_t start = i > 0 && unit[i - 1] == 0 ? i - 1 : i;
                return {Bytes(unit.begin(), unit.begin() + static_cast<long>(start)),
                        Bytes(unit.begin() + static_cast<long>(start), unit.end())};
            }
        }
    }
    // Without a slice the second part is empty, which the caller's assertion turns into a failure.
    return {unit, {}};
}

TEST(H264Stage, AFrameInPiecesDecodesWhenItsLastPieceArrives)
{
    const int width = 64, height = 48;
    const Bytes picture = KXMakeGradientPicture(width, height);
    const std::vector<tH264Packet> packets = Encode(FaithfulSettings(width, height), {picture});
    ASSERT_EQ(packets.size(), 1u);
    const auto [headers, slice] = SplitBeforeSlice(packets[0].data);
    ASSERT_FALSE(headers.empty());
    ASSERT_FALSE(slice.empty());

    CDecoder coder;
    ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
    // Parameter sets alone hold no picture. EndFrame is not called between the pieces, because
    // both belong to one frame.
    EXPECT_EQ(Name(Feed(coder, headers)), "CR_MOREDATA");
    // Code already reports ready once the slice is in, without a last-piece flag; EndFrame then
    // confirms it.
    EXPECT_EQ(Name(Feed(coder, slice)), "CR_READY");
    EXPECT_EQ(Name(coder.EndFrame()), "CR_READY");
    EXPECT_EQ(Differences(Output(coder).GetData(), picture.data(), width, height, 2), "");
}

// Each stage keeps its own state: two streams decode side by side on two threads, and the
// damage in one marks nothing in the other.
TEST(H264Stage, TwoStreamsOnTwoThreadsKeepTheirOwnState)
{
    const int width = 96, height = 64, count = 30;
    tH264EncoderSettings settings = FaithfulSettings(width, height);
    settings.qp = 20;
    const auto pictures = MovingPictures(width, height, count);
    const std::vector<tH264Packet> packets = Encode(settings, pictures);
    ASSERT_EQ(packets.size(), pictures.size());

    std::vector<Bytes> damaged;
    // Packets 1, 4, 7 and so on up to 28 are damaged, ten of the thirty. The list is finished
    // before the thread starts and not changed afterwards, so the thread can read it without a
    // lock.
    for (int i = 0; i < count; ++i) {
        damaged.push_back(packets[i].data);
        if (i % 3 == 1)
            Damage(damaged.back());
    }

    int cleanReady = 0;
    // The results are ignored, since errors are expected here; the thread exists to keep a failing
    // decoder busy beside the good one. It captures the locals by reference and must be joined
    // before they go.
    std::thread noisy([&] {
        CDecoder coder;
        if (!coder.Setup(Method(width, height).c_str()))
            return;
        for (int round = 0; round < 4; ++round)
            for (const Bytes& packet : damaged)
                FeedFrame(coder, packet);
    });
    {
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(Method(width, height).c_str()));
        // Each round begins again at packet 0, the key frame the stream opens with, so the same
        // decoder can go from picture 29 back to 0 without being set up anew.
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < count; ++i) {
                const Decoded result = FeedFrame(coder, packets[i].data);
                // The counter is touched only by the main thread and needs no lock. Both results
                // must be ready, so corruption leaking over from the other stream would lower the
                // count.
                if (result.code == CR_READY && result.endFrame == CR_READY)
                    ++cleanReady;
                else
                    ADD_FAILURE() << "round " << round << " picture " << i << ": " << Name(result.code) << ", "
                                  << Name(result.endFrame);
            }
        }
    }
    noisy.join();
    // Four rounds of thirty pictures, so 120 frames must have come out ready.
    EXPECT_EQ(cleanReady, 4 * count);
}

} // namespace
