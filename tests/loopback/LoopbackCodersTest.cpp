// The loopback server's lossy coders on their own: which method strings each takes, and
// what the client's own decoders make of what they code.
#include "LoopbackFrameEncoder.h"
#include "MediaChecks.h"

#include "coder/AudioBuffer.h"
#include "coder/Decoder.h"
#include "coder/KXVideoFormats.h"
#include "coder/VideoBuffer.h"
#include "encoders/AudioTone.h"
#include "encoders/H264Pictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the method-string table. The last two fields are compared only when taken is true and
// only for the matching kind, so refused rows and the other kind leave them 0.
struct CoderCase {
    const char* method;
    eCoderClasses kind;
    bool taken;
    int sourceFormat;  // video: the layout the coder codes from
    int blockSamples;  // audio: sample frames a block
};

TEST(LoopbackCoders, TakeTheMethodStringsTheyCodeFor)
{
    // A video row passes its layout on to the check: a bare or LZD string expects XRGB, while one
    // ending in HD expects JSXRGB. For ACD rows the expected block is the first number of the
    // step, for instance 128 in [ACD:128,60].
    const CoderCase cases[] = {
        {"[I:[64,48,1,3]][HD]", CODER_CLASS_VIDEO, true, KX_FORMAT_JSXRGB, 0},
        {"[I:[64,48,1,3]][HD:anything]", CODER_CLASS_VIDEO, true, KX_FORMAT_JSXRGB, 0},
        {"[I:[64,48,2,3]][HD]", CODER_CLASS_VIDEO, false, 0, 0},        // H.264 is carried as format 1
        {"[I:[64,48,1,3]][HD][LZD:1]", CODER_CLASS_VIDEO, false, 0, 0}, // nothing follows HD
        {"[I:[64,48,1,3]][LZD:1]", CODER_CLASS_VIDEO, true, KX_FORMAT_XRGB, 0},
        {"[I:[64,48,1]]", CODER_CLASS_VIDEO, true, KX_FORMAT_XRGB, 0},
        {"[I:[2,16,48000,1,3]][ACD:256,180]", CODER_CLASS_AUDIO, true, 0, 256},
        {"[I:[1,16,32000,1,3]][ACD:128,60]", CODER_CLASS_AUDIO, true, 0, 128},
        {"[I:[2,16,48000,1,3]][ACD:480,200]", CODER_CLASS_AUDIO, true, 0, 480},
        {"[I:[2,16,48000,1,3]][ACD:256,1400]", CODER_CLASS_AUDIO, false, 0, 0}, // more than a packet holds
        {"[I:[2,16,48000,1,3]][ACD:266,180]", CODER_CLASS_AUDIO, false, 0, 0},  // a mode libopus refuses
        {"[I:[2,16,48000,1,3]][ACD:256]", CODER_CLASS_AUDIO, false, 0, 0},
        {"[I:[2,8,48000,1,3]][ACD:256,180]", CODER_CLASS_AUDIO, false, 0, 0},
        {"[I:[2,16,48000,1]][ACD:256,180]", CODER_CLASS_AUDIO, false, 0, 0}, // samples, not coded bytes
        {"[I:[2,16,48000,1]]", CODER_CLASS_AUDIO, true, 0, 64},
    };
    for (const CoderCase& c : cases) {
        SCOPED_TRACE(c.method);
        tLoopbackSourceFormat format;
        // The source format must be found even for the rows that are refused; the refusal is
        // expected from the encoder factory further down, as a null pointer.
        ASSERT_TRUE(KXLoopbackSourceFormat(c.method, c.kind, 64, format));
        tLoopbackCodingSettings settings;
        // The same 64 goes to the format call and to the settings. Only the plain PCM row ends
        // with 64, because its string names no block size; the ACD rows must end with their own
        // number instead.
        settings.audioBlockSamples = 64;
        const auto encoder = KXMakeLoopbackFrameEncoder(c.method, settings, format);
        EXPECT_EQ(encoder != nullptr, c.taken);
        // A refused row has no coder to compare a format for. If a row that should be taken gives
        // no encoder, the check before has already reported it, and the remaining rows still run.
        if (!encoder)
            continue;
        if (c.kind == CODER_CLASS_VIDEO)
            EXPECT_EQ(format.format, c.sourceFormat);
        else
            EXPECT_EQ(format.blockSamples, c.blockSamples);
    }
}

// Builds a decoder for one method string, setting the class before Setup is called. A failed Setup
// is recorded with EXPECT, since a fatal ASSERT cannot be used in a function that returns a value,
// so the decoder is returned either way.
std::unique_ptr<CDecoder> MakeDecoder(const std::string& method, eCoderClasses kind)
{
    auto decoder = std::make_unique<CDecoder>();
    decoder->SetCoderClass(kind);
    EXPECT_TRUE(decoder->Setup(method.c_str())) << method;
    return decoder;
}

// One frame's bytes into a decoder as the engine client hands them over.
eCoderResult DecodeVideo(CCoder& decoder, const Bytes& coded, bool key)
{
    CVideoBuffer packet;
    EXPECT_TRUE(packet.OverwriteFromData(coded.data(), coded.size(), true));
    // The whole frame goes in with one call, so the last-piece flag is set every time and the key
    // flag is added to it when asked. The conditional binds more loosely than the |, so the key
    // case passes both flags.
    const eCoderResult result =
        decoder.Code(0, &packet, key ? CODE_FLAG_LAST_PIECE | CODE_FLAG_KEY_FRAME : CODE_FLAG_LAST_PIECE);
    // The frame is ended before the caller looks at the picture, so the tests rely on GetOutput
    // still holding it after EndFrame.
    decoder.EndFrame();
    return result;
}

TEST(LoopbackCoders, H264PicturesDecodeCloseToTheSourceAndAKeyFrameStartsAfresh)
{
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 40;
    constexpr int kAskedKey = 25;
    // The size in the string has to agree with kWidth and kHeight, because the encoder is made
    // from the string and the pictures from the constants.
    const std::string method = "[I:[320,240,1,3]][HD]";
    tLoopbackSourceFormat format;
    ASSERT_TRUE(KXLoopbackSourceFormat(method, CODER_CLASS_VIDEO, 0, format));
    tLoopbackCodingSettings settings;
    settings.frameRate = 60;
    settings.videoBitRate = 4'000'000;
    const auto encoder = KXMakeLoopbackFrameEncoder(method, settings, format);
    ASSERT_NE(encoder, nullptr);

    // All frames are coded and kept first, so that a second decoder can later be fed from the
    // middle of the very same stream.
    std::vector<Bytes> coded(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const Bytes picture = KXMakeMovingPicture(kWidth, kHeight, i);
        ASSERT_TRUE(encoder->Encode(picture.data(), picture.size(), i == 0 || i == kAskedKey, coded[i])) << i;
    }

    // From the start, every picture decodes as soon as its frame is in, close to its source.
    const auto decoder = MakeDecoder(method, CODER_CLASS_VIDEO);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(DecodeVideo(*decoder, coded[i], i == 0 || i == kAskedKey), CR_READY);
        const CDataBuffer* out = decoder->GetOutput();
        ASSERT_NE(out, nullptr);
        // The source is made again from the same size and index rather than stored, which works
        // only as long as KXMakeMovingPicture gives equal pictures for equal arguments.
        const Bytes source = KXMakeMovingPicture(kWidth, kHeight, i);
        // A fatal check, because the comparison after it reads source.size() bytes from both
        // buffers.
        ASSERT_EQ(out->GetLength(), source.size());
        EXPECT_GT(kxtest::PictureSnr(out->GetData(), source.data(), source.size()), kxtest::kH264MinSnrDb);
    }

    // A client that joins at the asked-for key frame decodes from there.
    const auto joiner = MakeDecoder(method, CODER_CLASS_VIDEO);
    // This decoder never sees frames 0 to 24. If frame 25 or a later one leant on a picture from
    // before the key frame, it could not come out close to its source here.
    for (int i = kAskedKey; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(DecodeVideo(*joiner, coded[i], i == kAskedKey), CR_READY);
        const Bytes source = KXMakeMovingPicture(kWidth, kHeight, i);
        EXPECT_GT(kxtest::PictureSnr(joiner->GetOutput()->GetData(), source.data(), source.size()),
                  kxtest::kH264MinSnrDb);
    }
    // A key frame carries a whole picture, so frame 25 must be more than twice the size of frame
    // 24: after a frame of 1000 bytes it would need at least 2001.
    EXPECT_LT(coded[kAskedKey - 1].size() * 2, coded[kAskedKey].size()) << "the asked-for frame is an IDR";
}

TEST(LoopbackCoders, CeltBlocksDecodeToTheTone)
{
    const std::string method = "[I:[2,16,48000,1,3]][ACD:256,180]";
    tLoopbackSourceFormat format;
    // The 100 given here must lose to the 256 in the method string, which is what the block size
    // check after the encoder is made confirms.
    ASSERT_TRUE(KXLoopbackSourceFormat(method, CODER_CLASS_AUDIO, 100, format));
    const auto encoder = KXMakeLoopbackFrameEncoder(method, tLoopbackCodingSettings{}, format);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(format.blockSamples, 256);
    // 256 sample frames of 2 channels at 2 bytes a sample make 1024 bytes, the size of each block
    // coded and decoded in this test.
    ASSERT_EQ(format.FrameBytes(), 256u * 2 * 2);

    const auto decoder = MakeDecoder(method, CODER_CLASS_AUDIO);
    CToneGenerator tone(440.0, 48000, 2, 8000.0);
    std::vector<int16_t> decoded;
    // 200 blocks of 256 sample frames are 51200, a little over one second at 48000 Hz. One encoder
    // and one decoder run through all of them, so state carried between blocks is tested too.
    for (int i = 0; i < 200; ++i) {
        std::vector<int16_t> block;
        tone.Next(256, block);
        Bytes packet;
        ASSERT_TRUE(encoder->Encode(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2, i == 0, packet));
        // Each packet has exactly the size given by the second number of the ACD step, whatever
        // the block holds.
        ASSERT_EQ(packet.size(), 180u);
        CAudioBuffer buffer;
        ASSERT_TRUE(buffer.CheckAlloc(packet.size()));
        std::memcpy(buffer.GetData(), packet.data(), packet.size());
        buffer.SetLength(packet.size());
        ASSERT_EQ(decoder->Code(0, &buffer, i == 0 ? CODE_FLAG_KEY_FRAME : CODE_FLAG_NONE), CR_READY) << i;
        CDataBuffer* out = decoder->GetOutput();
        // The fatal length check keeps the copy in bounds: 1024 bytes fill exactly the 512 samples
        // added to decoded.
        ASSERT_EQ(out->GetLength(), 256u * 2 * 2);
        const size_t at = decoded.size();
        decoded.resize(at + 512);
        std::memcpy(&decoded[at], out->GetData(), out->GetLength());
        // The samples are copied out before the output is flushed and the frame ended, so nothing
        // reads the buffer after that point.
        out->Flush();
        decoder->EndFrame();
    }
    // The frequency and amplitude are those given to the generator, and the 2 says that decoded
    // holds interleaved stereo.
    kxtest::ExpectTone(decoded, 2, 48000, 440.0, 8000.0);
}

} // namespace
