// The input, decimation, temporal XOR and move-to-front stages inside real decoders, fed
// data made by small encoders written here from the stream layouts.
#include "coder/AudioBuffer.h"
#include "coder/CoderStageDecMoveToFront.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A coder with no output buffer and one whose output has length zero both come back as an empty
// vector, so a test that must tell them apart has to check GetOutput itself.
Bytes OutputBytes(const CCoder& coder)
{
    const CDataBuffer* out = coder.GetOutput();
    if (!out || out->GetLength() == 0)
        return {};
    return Bytes(out->GetData(), out->GetData() + out->GetLength());
}

// Wraps the bytes in a video packet, so it suits video coders; the audio test builds its own
// packet. By default the packet is marked as the last piece, and CODE_FLAG_NONE leaves the frame
// open. Calling EndFrame is left to the caller.
eCoderResult Feed(CCoder& coder, const Bytes& data, eCodeFlags flags = CODE_FLAG_LAST_PIECE, bool frameFlag = false)
{
    CVideoBuffer packet;
    EXPECT_TRUE(packet.OverwriteFromData(data.data(), data.size(), frameFlag));
    return coder.Code(0, &packet, flags);
}

// The C++ standard fixes the sequence mt19937 gives for a seed, so a seed makes the same bytes on
// each platform and a failure can be repeated.
Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The sending side's temporal XOR: a key is marker 255 and the data, a difference marker 0
// and the data XOR the previous input.
Bytes TemporalXorEncode(const Bytes& data, const Bytes* previous)
{
    // The braces make a vector holding this one byte. Parentheses would take 255 as a length and
    // make 255 zeros.
    Bytes out{static_cast<uint8_t>(previous ? 0 : 255)};
    // With a previous input, data must not be longer than it, since the index into it is not
    // checked. For example 9 against 3 is sent as 10, and 10 XOR 3 gives 9 back.
    for (size_t i = 0; i < data.size(); ++i)
        out.push_back(previous ? static_cast<uint8_t>(data[i] ^ (*previous)[i]) : data[i]);
    return out;
}

// The sending side's move-to-front: each byte becomes its position in a table of recent
// values, and moves to the front.
Bytes MoveToFrontEncode(const Bytes& data)
{
    // Position i holds value i at the start of each call, and the decoder has to begin from the
    // same table. Coding 1, 0, 0 finds 1 at position 1, then 0 at position 1 behind it, then 0 at
    // the front, so the result is 1, 1, 0.
    Bytes table(256);
    for (int i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes out;
    for (uint8_t value : data) {
        size_t at = 0;
        // The table stays a permutation of the 256 byte values, so the search ends without a
        // bounds check.
        while (table[at] != value)
            ++at;
        out.push_back(static_cast<uint8_t>(at));
        // The erase has to come before the insert. Inserting first would shift the old entry to at
        // + 1, and the erase would then remove the wrong value.
        table.erase(table.begin() + static_cast<long>(at));
        table.insert(table.begin(), value);
    }
    return out;
}

TEST(InputStage, DeclaresTheFormatAndPassesDataIn)
{
    CDecoder coder;
    // The four numbers are read back below as width, height, pixel format and data format, before
    // any packet has been coded.
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]]"));
    const auto* out = dynamic_cast<const CVideoBuffer*>(coder.GetOutput());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInfo().width, 320);
    EXPECT_EQ(out->GetInfo().height, 240);
    EXPECT_EQ(out->GetInfo().format, KX_FORMAT_XRGB);
    EXPECT_EQ(out->GetInfo().dataFormat, KX_FORMAT_DATA);

    const Bytes data = {1, 2, 3, 4, 5};
    CVideoBuffer packet;
    packet.OverwriteFromData(data.data(), data.size(), true);
    packet.GetInfo().frameNumber = 77;
    // The bytes are at the output even though the frame is still open; the missing last-piece flag
    // shows in the result code.
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_NONE), CR_MOREDATA);
    EXPECT_EQ(OutputBytes(coder), data);
    // out was fetched before the first packet, so this check also relies on the coder keeping the
    // same output buffer and carrying the packet's frame information over to it.
    EXPECT_EQ(out->GetInfo().frameNumber, 77);
    EXPECT_TRUE(out->GetInfo().frameFlag);
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), CR_READY);
    EXPECT_EQ(coder.EndFrame(), CR_READY);
    // A null packet is an error even with the last-piece flag set.
    EXPECT_EQ(coder.Code(0, nullptr, CODE_FLAG_LAST_PIECE), CR_ERROR);
}

// The same numbers can be right for one coder class and wrong for the other: the five-number audio
// format passes for audio and is refused for video. Among the video sizes, a width of 0 and one of
// 4097 are both refused.
TEST(InputStage, ParametersMustBeOneBracketedFormat)
{
    const struct {
        eCoderClasses kind;
        const char* method;
        bool ok;
    } cases[] = {
        {CODER_CLASS_VIDEO, "[I:[320,240,1]]", true},
        {CODER_CLASS_VIDEO, "[I:320,240,1]", false},
        {CODER_CLASS_VIDEO, "[I:[320,240,1]x]", false},
        {CODER_CLASS_VIDEO, "[I:[320,240,1][1]]", false},
        {CODER_CLASS_VIDEO, "[I:(320,240,1)]", false},
        {CODER_CLASS_VIDEO, "[I]", false},
        {CODER_CLASS_VIDEO, "[I:[0,240,1]]", false},
        {CODER_CLASS_VIDEO, "[I:[4097,10,1]]", false},
        {CODER_CLASS_VIDEO, "[I:[2,16,48000,3,1]]", false},
        {CODER_CLASS_AUDIO, "[I:[2,16,48000,3,1]]", true},
        {CODER_CLASS_AUDIO, "[I:[3,16,48000,1]]", false},
        {CODER_CLASS_AUDIO, "[I:[320,240,1]]", false},
        {static_cast<eCoderClasses>(3), "[I:[320,240,1]]", false},
    };
    // Each case gets a fresh decoder, so a refused Setup cannot affect the next case. The class is
    // set before Setup because the format is judged against it.
    for (const auto& c : cases) {
        CDecoder coder;
        coder.SetCoderClass(c.kind);
        EXPECT_EQ(coder.Setup(c.method), c.ok) << c.kind << " " << c.method;
    }
}

TEST(InputStage, AudioCoderHasOneAudioOutputOfTheFormat)
{
    CDecoder coder;
    coder.SetCoderClass(CODER_CLASS_AUDIO);
    // The five numbers are channels, bits per sample, sample rate, format and data format, in that
    // order.
    ASSERT_TRUE(coder.Setup("[I:[2,16,48000,3,1]]"));
    ASSERT_EQ(coder.GetPipeline().GetStepNumOutputs(0), 1);
    const auto* out = dynamic_cast<const CAudioBuffer*>(coder.GetOutput());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInfo().channels, 2);
    EXPECT_EQ(out->GetInfo().bitsPerSample, 16);
    EXPECT_EQ(out->GetInfo().sampleRate, 48000);
    EXPECT_EQ(out->GetInfo().format, 3);
    EXPECT_EQ(out->GetInfo().dataFormat, 1);

    CAudioBuffer packet;
    const Bytes data = {9, 8, 7};
    // Room is made before the copy, and the length is set after it, because memcpy writes through
    // the raw pointer and cannot tell the buffer how many bytes it now holds.
    ASSERT_TRUE(packet.CheckAlloc(data.size()));
    std::memcpy(packet.GetData(), data.data(), data.size());
    packet.SetLength(data.size());
    EXPECT_EQ(coder.Code(0, &packet, CODE_FLAG_LAST_PIECE), CR_READY);
    EXPECT_EQ(OutputBytes(coder), data);
}

// With 3, inputs 0, 3 and 6 pass and the two after each are dropped. The values 1 and -7 and a
// missing number all act like 2, and a number too large for an integer passes the first input and
// drops the three that follow.
TEST(FrameDecimateStage, PassesOneInputInN)
{
    const struct {
        const char* method;
        std::vector<eCoderResult> want; // per input
    } cases[] = {
        {"[I:[320,240,1,3]][FD:3]",
         {CR_MOREDATA, CR_DROPPED, CR_DROPPED, CR_MOREDATA, CR_DROPPED, CR_DROPPED, CR_MOREDATA}},
        {"[I:[320,240,1,3]][FD:2]", {CR_MOREDATA, CR_DROPPED, CR_MOREDATA, CR_DROPPED}},
        {"[I:[320,240,1,3]][FD:1]", {CR_MOREDATA, CR_DROPPED, CR_MOREDATA, CR_DROPPED}},
        {"[I:[320,240,1,3]][FD:-7]", {CR_MOREDATA, CR_DROPPED, CR_MOREDATA, CR_DROPPED}},
        {"[I:[320,240,1,3]][FD]", {CR_MOREDATA, CR_DROPPED, CR_MOREDATA, CR_DROPPED}},
        {"[I:[320,240,1,3]][FD:99999999999999999999]", {CR_MOREDATA, CR_DROPPED, CR_DROPPED, CR_DROPPED}},
    };
    for (const auto& c : cases) {
        CDecoder coder;
        ASSERT_TRUE(coder.Setup(c.method)) << c.method;
        for (size_t i = 0; i < c.want.size(); ++i) {
            // Each input has its own length and value, for example 13 bytes of 3 for input 3, so
            // output left over from an earlier input cannot pass for the right one.
            const Bytes data(10 + i, static_cast<uint8_t>(i));
            EXPECT_EQ(Feed(coder, data, CODE_FLAG_NONE), c.want[i]) << c.method << " input " << i;
            // A dropped input must leave the output empty instead of showing the last frame that
            // passed.
            EXPECT_EQ(OutputBytes(coder), c.want[i] == CR_DROPPED ? Bytes{} : data) << c.method << " input " << i;
            EXPECT_EQ(coder.EndFrame(), CR_READY) << c.method << " input " << i;
        }
    }
}

TEST(FrameDecimateStage, StatisticsLine)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][FD:3]"));
    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
    // The coder's own totals come first, so just the last seven lines are compared. Nothing has
    // been coded, which also covers the ratio line with zero bytes in.
    const std::vector<std::string> tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"", "  ---", "", "  Step 1 Stage 0 stats:", "",
                                              "   Decimate(3) enc: bytes in 0, bytes out 0, ratio 0.00 %", ""}));
}

TEST(TemporalXorStage, DecodesKeysAndDifferencesExactly)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][TXD:3]"));
    EXPECT_FALSE(coder.SupportsCombinedPackets());
    const Bytes a = RandomBytes(1000, 1), b = RandomBytes(1000, 2), c = RandomBytes(1000, 3);
    const Bytes d = RandomBytes(700, 4), e = RandomBytes(700, 5);
    const struct {
        Bytes sent, want;
    } frames[] = {
        {TemporalXorEncode(a, nullptr), a}, {TemporalXorEncode(b, &a), b}, {TemporalXorEncode(c, &b), c},
        // A new length comes as a key, and differences follow against it.
        {TemporalXorEncode(d, nullptr), d}, {TemporalXorEncode(e, &d), e},
        // Any marker but 0 is a key.
        {[&] { Bytes k = TemporalXorEncode(a, nullptr); k[0] = 1; return k; }(), a},
    };
    // The frames share one decoder and must run in this order: each difference is XORed with what
    // the decoder put out for the frame before, so moving one would break those after it.
    for (size_t i = 0; i < std::size(frames); ++i) {
        EXPECT_EQ(Feed(coder, frames[i].sent), CR_READY) << i;
        EXPECT_EQ(OutputBytes(coder), frames[i].want) << i;
        EXPECT_EQ(coder.EndFrame(), CR_READY) << i;
    }
}

TEST(TemporalXorStage, EdgeCases)
{
    // The capture has to be in place before the refused packet, whose message is looked up in it.
    kxtest::LogCapture log;
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][TXD:3]"));
    // A difference before any reference gives zeros of the payload's length.
    EXPECT_EQ(Feed(coder, {0, 5, 6, 7}), CR_READY);
    // The three zeros also become the reference, but the key that follows replaces them.
    EXPECT_EQ(OutputBytes(coder), (Bytes{0, 0, 0}));
    EXPECT_EQ(Feed(coder, {255, 1, 2, 3}), CR_READY);
    EXPECT_EQ(Feed(coder, {0, 1, 1, 1}), CR_READY);
    // The key's 1, 2, 3 XOR 1, 1, 1 gives 0, 3, 2.
    EXPECT_EQ(OutputBytes(coder), (Bytes{0, 3, 2}));
    // A difference longer than the previous output is refused, and the reference stays.
    EXPECT_EQ(Feed(coder, {0, 1, 1, 1, 1}), CR_ERROR);
    // The message counts payload bytes without the marker, so a packet of five bytes is reported
    // as four.
    EXPECT_TRUE(log.Contains("Temporal XOR: difference of 4 bytes against a reference of 3"));
    EXPECT_EQ(Feed(coder, {0, 0, 3, 2}), CR_READY);
    // The payload 0, 3, 2 cancels out to zeros only if the reference is still the 0, 3, 2 from
    // before the refused packet.
    EXPECT_EQ(OutputBytes(coder), (Bytes{0, 0, 0}));
    // A shorter difference XORs its own length and becomes the reference.
    EXPECT_EQ(Feed(coder, {0, 9}), CR_READY);
    EXPECT_EQ(OutputBytes(coder), (Bytes{9}));
    // Marker only: an empty output. No marker at all: refused.
    EXPECT_EQ(Feed(coder, {255}), CR_READY);
    EXPECT_EQ(OutputBytes(coder), Bytes{});
    EXPECT_EQ(Feed(coder, {}), CR_ERROR);
    // Not the last piece: passed on but not ready.
    EXPECT_EQ(Feed(coder, {255, 4}, CODE_FLAG_NONE), CR_MOREDATA);
    EXPECT_EQ(coder.CreateReverseInstruction(), "[TXE:100]");
}

// One decoder takes all the cases in turn, while the encoder starts each from a fresh table, so
// this passes only if the decoder resets its table for each frame.
TEST(MoveToFrontStage, DecodesWhatTheEncoderMade)
{
    Bytes skewed(5000, 0);
    for (size_t i = 0; i < skewed.size(); ++i)
        skewed[i] = static_cast<uint8_t>((i / 37) % 3 == 0 ? i % 251 : 7);
    const struct {
        const char* name;
        Bytes plain;
    } cases[] = {
        {"Random", RandomBytes(4096, 9)}, {"Skewed", skewed}, {"Empty", {}}, {"EveryValue", [] {
             // Counting down from 255 finds each value at the very end of the table, since those
             // already sent have moved in front of it, so each code is 255.
             Bytes all;
             for (int i = 255; i >= 0; --i)
                 all.push_back(static_cast<uint8_t>(i));
             return all;
         }()},
    };
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][MFD:3]"));
    for (const auto& c : cases) {
        // The empty case sends a packet of no bytes and is still ready, unlike the temporal XOR
        // stage, which needs at least its marker.
        EXPECT_EQ(Feed(coder, MoveToFrontEncode(c.plain)), CR_READY) << c.name;
        EXPECT_EQ(OutputBytes(coder), c.plain) << c.name;
        EXPECT_EQ(coder.EndFrame(), CR_READY) << c.name;
    }
}

// For 2, 0, 2 the table starts 0, 1, 2: code 2 gives 2 and makes it 2, 0, 1, code 0 gives 2 again,
// and code 2 then gives 1.
TEST(MoveToFrontStage, KnownVectors)
{
    const struct {
        Bytes coded, plain;
    } cases[] = {
        {{1, 1, 0}, {1, 0, 0}},
        {{2, 0, 2}, {2, 2, 1}},
        {{255, 255}, {255, 254}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes out(c.coded.size());
        MoveToFrontDecode(c.coded.data(), out.data(), out.size());
        EXPECT_EQ(out, c.plain);
    }
}

// The stage's number replaces the data format from the input stage, so MFD:1 after an input format
// of 3 gives 1. The value 4294967299 is 2 to the power 32 plus 3 and would pass as 3 if it were
// cut to 32 bits.
TEST(ByteStages, OutputFormatTakesTheParametersDataFormat)
{
    const struct {
        eCoderClasses kind;
        const char* method;
        bool ok;
        int dataFormat;
    } cases[] = {
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][MFD:3]", true, 3},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][MFD:1]", true, 1},
        {CODER_CLASS_VIDEO, "[I:[320,240,2,3]][TXD:2]", true, 2},
        {CODER_CLASS_AUDIO, "[I:[2,16,48000,3]][MFD:1]", true, 1},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][MFD:0]", false, 0},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][MFD:7]", false, 0},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][MFD]", false, 0},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][TXD:x]", false, 0},
        {CODER_CLASS_VIDEO, "[I:[320,240,1,3]][TXD:4294967299]", false, 0},
    };
    for (const auto& c : cases) {
        CDecoder coder;
        coder.SetCoderClass(c.kind);
        ASSERT_EQ(coder.Setup(c.method), c.ok) << c.method;
        if (!c.ok)
            continue;
        const CDataBuffer* out = coder.GetOutput();
        ASSERT_NE(out, nullptr) << c.method;
        EXPECT_EQ(out->IsAudio(), c.kind == CODER_CLASS_AUDIO) << c.method;
        // Audio and video buffers keep the data format in different info types, so the cast has to
        // follow IsAudio.
        const int dataFormat = out->IsAudio() ? static_cast<const CAudioBuffer*>(out)->GetInfo().dataFormat
                                              : static_cast<const CVideoBuffer*>(out)->GetInfo().dataFormat;
        EXPECT_EQ(dataFormat, c.dataFormat) << c.method;
    }
}

TEST(ThreeStagePipeline, ReverseInstructionAndStatistics)
{
    CDecoder coder;
    ASSERT_TRUE(coder.Setup("[I:[320,240,1,3]][TXD:3][MFD:3]"));
    // The encoders come in the opposite order to the decoders, and the input stage has no
    // counterpart in the text.
    EXPECT_EQ(coder.CreateReverseInstruction(), "[MFE][TXE:100]");
    const Bytes plain = RandomBytes(2000, 11);
    // The sender applies the stages in reverse: move-to-front, then the temporal key.
    EXPECT_EQ(Feed(coder, TemporalXorEncode(MoveToFrontEncode(plain), nullptr)), CR_READY);
    EXPECT_EQ(OutputBytes(coder), plain);
    EXPECT_EQ(coder.EndFrame(), CR_READY);

    std::vector<std::string> lines;
    coder.GetStatisticsText(lines);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 7);
    // The 2001 input bytes are the 2000 of the plain data plus the temporal marker, and 2001 /
    // 1024 gives the 1.95 KB per frame.
    EXPECT_EQ(head, (std::vector<std::string>{"Coder statistics", "", "Input bytes: 2001, Output bytes: 0",
                                              "Fps: 0.0, avg. code time 0.000 ms, max. code time 0.000 ms",
                                              "Input:  Avg KB/f:   1.95, Max frame bytes: 2001",
                                              "Output: Avg B/f:    0.0, Max frame bytes: 0", ""}));
    // Compares whole lines, so the indentation has to match as well.
    const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("   TXOR dec: bytes in 2001, bytes out 2001, ratio 100.00 %"));
    EXPECT_TRUE(has("   MTF dec: bytes in 2000, bytes out 2000, ratio 100.00 %"));
    EXPECT_TRUE(has("  Step 2 Stage 0 stats:"));
}

} // namespace
