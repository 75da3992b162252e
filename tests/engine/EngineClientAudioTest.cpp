// The engine client's audio path driven packet by packet on the test's thread: which
// packets' audio reaches the audio target, what is counted, the setup that makes and
// replaces a stream's decoder, and packets that are short or have nowhere to go. Most
// streams run a decoder that hands each packet's bytes back as its block at once (as the
// CELT stage does), so that what arrives names the packet it came from; one runs raw
// samples, whose block is ready only when the next frame starts; one runs CELT.
#include "EngineClientHarness.h"
#include "LogCapture.h"
#include "TestEngine.h"

#include "coder/AudioBuffer.h"
#include "coder/CoderStage.h"
#include "encoders/AudioTone.h"
#include "encoders/CeltEncoder.h"
#include "engine/KXPacketMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using kxtest::ByteVector;

namespace {

// "[P:channels]": each packet's bytes are its block, ready at once.
constexpr const char* kStereo = "[P:2]";
constexpr const char* kMono = "[P:1]";

const tCoderStageInfo kPacketRows[] = {{1, "P", 0}};

class CPacketStage : public CCoderStage {
public:
    CPacketStage(eCoderClasses kind, const char* parameters) : CCoderStage(kind)
    {
        auto format = std::make_unique<CAudioBufferInfo>();
        const std::string channels = parameters && *parameters ? parameters : "2";
        EXPECT_TRUE(format->ConvertFromString(channels + ",16,48000,1"));
        m_outputFormats.push_back(std::move(format));
    }
    bool SetInputFormat(int count, const CDataBufferInfo* const*) override { return count == 0 || count == 1; }
    int Code(int, int, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs) override
    {
        return outputs[0]->CopyDataOnly(inputs[0]) ? STAGE_READY : STAGE_ERROR;
    }
};

class CPacketCoder : public CCoder {
public:
    CCoderStage* CreateStage(eCoderClasses kind, unsigned long, const char* parameters, uint64_t flags) override
    {
        auto* stage = new CPacketStage(kind, parameters);
        stage->SetTableFlags(flags);
        return stage;
    }
    const tCoderStageInfo* getCoderStage(unsigned index) const override
    {
        return index < 1 ? &kPacketRows[index] : nullptr;
    }
    unsigned getNumCoderStages() const override { return 1; }
};

// Method strings that start with "[P" get the packet coder, any other the real decoder.
class AudioTestClient : public kxtest::TestEngineClient {
public:
    std::unique_ptr<CCoder> createCoder() override
    {
        if (nextIsPacketCoder)
            return std::make_unique<CPacketCoder>();
        return kxtest::TestEngineClient::createCoder();
    }
    bool nextIsPacketCoder = true; // the test's thread only
};

// One block as the audio target got it.
struct tBlock {
    int stream = 0;
    int channels = 0;
    ByteVector bytes;
};

class BlockRecorder : public CKXAudioBase {
public:
    BlockRecorder() : CKXAudioBase(false) {}
    void Stop() override {}
    std::vector<tBlock> Blocks()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_blocks;
    }
    // The first byte of each block: the tests tag every packet with it.
    std::vector<int> Tags()
    {
        std::vector<int> tags;
        for (const tBlock& block : Blocks())
            tags.push_back(block.bytes.empty() ? -1 : block.bytes[0]);
        return tags;
    }

protected:
    // engine thread
    bool StreamAudioBody(int stream, const CAudioBuffer* block) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_blocks.push_back({stream, block->GetInfo().channels,
                            ByteVector(block->GetData(), block->GetData() + block->GetLength())});
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<tBlock> m_blocks; // guarded by m_mutex
};

ByteVector AudioSetupPayload(const std::string& method, unsigned stream = 0, uint8_t channels = 2)
{
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketAudioSetup(writer, tKXPacketAudioHeader{static_cast<uint16_t>(stream), channels, 16, 48000}, method);
    return payload;
}

// A packet of four samples a channel (16 bytes of stereo), every byte `tag`.
ByteVector AudioPacketPayload(uint16_t frame, unsigned index, uint8_t tag, unsigned stream = 0, size_t bytes = 16)
{
    tKXPacketAVdataHeader header;
    header.frameNumber = frame;
    header.flags = KXMakeAVFlags(false, index == 0, stream, 0, index, true);
    header.packetCount = 1;
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketAVdata(writer, header, ByteVector(bytes, tag));
    return payload;
}

// A client on no thread with a record and (unless told otherwise) the recorder as its target.
struct AudioPath {
    BlockRecorder audio;
    AudioTestClient client;
    std::shared_ptr<tEngineConnectInfo> record;

    explicit AudioPath(bool withTarget = true)
    {
        if (withTarget)
            client.SetAudioTarget(&audio);
        record = kxtest::AddIdleRecord(client);
    }
    int Setup(const std::string& method, unsigned stream = 0, uint8_t channels = 2)
    {
        client.nextIsPacketCoder = method.rfind("[P", 0) == 0;
        return client.Deliver(record->Connection(), KX_PACKET_AUDIO_SETUP, AudioSetupPayload(method, stream, channels));
    }
    int Packet(uint16_t frame, unsigned index, uint8_t tag, unsigned stream = 0)
    {
        return client.Deliver(record->Connection(), KX_PACKET_AUDIO, AudioPacketPayload(frame, index, tag, stream));
    }
};

struct tSequenceCase {
    const char* name;
    std::vector<std::pair<uint16_t, unsigned>> packets; // (frame, packet index); packet i is tagged i + 1
    std::vector<int> played;                             // the tags that reach the target
    const char* logged;                                  // a line that must appear, or null
};

void PrintTo(const tSequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioSequence : public testing::TestWithParam<tSequenceCase> {};

TEST_P(AudioSequence, OnlyAudioInSequenceIsPlayed)
{
    const tSequenceCase& c = GetParam();
    LogCapture log;
    AudioPath path;
    ASSERT_EQ(path.Setup(kStereo), 1);
    for (size_t i = 0; i < c.packets.size(); ++i)
        path.Packet(c.packets[i].first, c.packets[i].second, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(path.audio.Tags(), c.played);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    // Every packet was counted, with the setup.
    EXPECT_EQ(path.client.GetPacketsReceivedTotal(), c.packets.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, AudioSequence,
    testing::Values(
        tSequenceCase{"FramesInOrder", {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}, nullptr},
        tSequenceCase{"PacketsOfOneFrame", {{1, 0}, {1, 1}, {1, 2}}, {1, 2, 3}, nullptr},
        tSequenceCase{"APacketSkipped", {{1, 0}, {1, 1}, {1, 3}, {2, 0}}, {1, 2, 4},
                      "Audio subframe sequence bad. (Got 3, expected 2 or 0.)"},
        tSequenceCase{"NextFrame", {{1, 0}, {40, 0}, {41, 0}}, {1, 3}, "Audio frame number bad. (Got 40, expected 2.)"},
        tSequenceCase{"AFrameSkipped", {{1, 0}, {2, 0}, {4, 0}, {5, 0}}, {1, 2, 4},
                      "Audio frame number bad. (Got 4, expected 3.)"},
        tSequenceCase{"ALaterPacketOfAnotherFrame", {{1, 0}, {3, 1}}, {1}, "Audio frame number bad. (Got 3, expected 1.)"},
        // The next frame is computed without the wrap: the first frame after it is not played.
        tSequenceCase{"Wrap", {{1, 0}, {65535, 0}, {1, 0}, {2, 0}}, {1, 4},
                      "Audio frame number bad. (Got 1, expected 65536.)"},
        tSequenceCase{"TheFirstFrameIsOne", {{7, 0}, {8, 0}}, {2}, "Audio frame number bad. (Got 7, expected 1.)"}),
    [](const testing::TestParamInfo<tSequenceCase>& info) { return std::string(info.param.name); });

TEST(AudioPath, WithoutATargetPacketsAreNeitherCountedNorDecoded)
{
    AudioPath path(false);
    ASSERT_EQ(path.Setup(kStereo), 1);
    EXPECT_EQ(path.client.GetPacketsReceivedTotal(), 1u) << "the setup counts";
    EXPECT_EQ(path.Packet(1, 0, 1), 1);
    EXPECT_EQ(path.client.GetPacketsReceivedTotal(), 1u);
    EXPECT_EQ(path.client.GetPacketsReceivedRecent(), 1u);
    // The dropped packet left the stream where it was: with a target, frame 1 is the next.
    path.client.SetAudioTarget(&path.audio);
    EXPECT_EQ(path.Packet(1, 0, 2), 1);
    EXPECT_EQ(path.audio.Tags(), std::vector<int>{2});
}

// Raw samples are a frame's block only once the frame is over: its end is the next
// frame's first packet.
TEST(AudioPath, ADecoderThatEndsFramesPlaysEachWhenTheNextStarts)
{
    AudioPath path;
    ASSERT_EQ(path.Setup("[I:[2,16,48000,1]]"), 1);
    ASSERT_EQ(path.Packet(1, 0, 1), 1);
    EXPECT_TRUE(path.audio.Tags().empty());
    ASSERT_EQ(path.Packet(2, 0, 2), 1);
    ASSERT_EQ(path.Packet(3, 0, 3), 1);
    EXPECT_EQ(path.audio.Tags(), (std::vector<int>{1, 2}));
    const std::vector<tBlock> blocks = path.audio.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].bytes, ByteVector(16, 1));
    EXPECT_EQ(blocks[0].channels, 2);
}

TEST(AudioPath, ASecondSetupForAStreamReplacesItsDecoder)
{
    AudioPath path;
    ASSERT_EQ(path.Setup(kStereo, 2), 1);
    ASSERT_EQ(path.Packet(1, 0, 1, 2), 1);
    ASSERT_EQ(path.Setup(kMono, 2, 1), 1);
    EXPECT_EQ(path.client.GetCoderCount(), 1u) << "the old decoder went";
    ASSERT_EQ(path.record->audioDecoders.size(), 1u);
    EXPECT_EQ(path.record->audioDecoders[0]->audioSetup.channels, 1);
    // The new decoder starts from frame 1.
    ASSERT_EQ(path.Packet(1, 0, 2, 2), 1);
    const std::vector<tBlock> blocks = path.audio.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].channels, 2);
    EXPECT_EQ(blocks[1].channels, 1);
    for (const tBlock& block : blocks)
        EXPECT_EQ(block.stream, 2);
}

TEST(AudioPath, StreamsAreKeptApartByTheirIds)
{
    AudioPath path;
    ASSERT_EQ(path.Setup(kStereo, 0), 1);
    ASSERT_EQ(path.Setup(kMono, 1, 1), 1);
    ASSERT_EQ(path.Packet(1, 0, 10, 1), 1);
    ASSERT_EQ(path.Packet(1, 0, 20, 0), 1);
    const std::vector<tBlock> blocks = path.audio.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].stream, 1);
    EXPECT_EQ(blocks[0].channels, 1);
    EXPECT_EQ(blocks[1].stream, 0);
    EXPECT_EQ(blocks[1].channels, 2);
}

struct tRefusedCase {
    const char* name;
    uint16_t type;
    ByteVector payload;
    const char* logged;
};

void PrintTo(const tRefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedAudio : public testing::TestWithParam<tRefusedCase> {};

// Refused with a log line, nothing played, no decoder made; clean under ASan.
TEST_P(RefusedAudio, IsLoggedAndDropped)
{
    const tRefusedCase& c = GetParam();
    LogCapture log;
    AudioPath path;
    if (c.type == KX_PACKET_AUDIO) {
        ASSERT_EQ(path.Setup(kStereo), 1);
    }
    const size_t coders = path.client.GetCoderCount();
    EXPECT_EQ(path.client.Deliver(path.record->Connection(), c.type, c.payload), 0);
    EXPECT_TRUE(path.audio.Blocks().empty());
    EXPECT_EQ(path.client.GetCoderCount(), coders);
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
}

ByteVector Bytes(std::initializer_list<uint8_t> bytes)
{
    return ByteVector(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RefusedAudio,
    testing::Values(
        // By TCP nothing but the dispatch checks a packet's length against its AV header.
        tRefusedCase{"OneByte", KX_PACKET_AUDIO, Bytes({0x01}), "KX_PACKET_AUDIO payload of"},
        tRefusedCase{"FiveBytes", KX_PACKET_AUDIO, Bytes({0x01, 0x00, 0x00, 0x00, 0x04}), "KX_PACKET_AUDIO payload of"},
        tRefusedCase{"SixBytesWithTheCountBit", KX_PACKET_AUDIO, Bytes({0x01, 0x00, 0x00, 0x00, 0x05, 0x00}),
                     "KX_PACKET_AUDIO payload of"},
        tRefusedCase{"SevenBytesWithTheCountBit", KX_PACKET_AUDIO, Bytes({0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01}),
                     "KX_PACKET_AUDIO payload of"},
        tRefusedCase{"AStreamWithoutASetup", KX_PACKET_AUDIO, AudioPacketPayload(1, 0, 1, 3),
                     "KXEngine: Could not find an audio decoder. There should be one."},
        tRefusedCase{"ASetupShorterThanItsHeader", KX_PACKET_AUDIO_SETUP, Bytes({0x00, 0x00, 0x02, 0x10, 0x80}),
                     "KX_PACKET_AUDIO_SETUP payload of"},
        tRefusedCase{"ASetupWithAMethodNoDecoderRuns", KX_PACKET_AUDIO_SETUP, AudioSetupPayload("[I:[2,16,48000,1,3]][XX]"),
                     "No coder was available"}),
    [](const testing::TestParamInfo<tRefusedCase>& info) { return std::string(info.param.name); });

TEST(AudioPath, AnAudioPacketWithoutItsRecordIsDropped)
{
    LogCapture log;
    BlockRecorder audio;
    AudioTestClient client;
    client.SetAudioTarget(&audio);
    CKXConnection stranger;
    EXPECT_EQ(client.Deliver(&stranger, KX_PACKET_AUDIO, AudioPacketPayload(1, 0, 1)), 0);
    EXPECT_TRUE(log.Contains("No audio connection info found - there really should be"));
}

// The real CELT decoder behind the path: packets the encoder made from a tone, one a
// frame as a game server sends them, come out as the tone.
TEST(AudioPath, CeltPacketsPlayAsTheToneTheyWereMadeOf)
{
    constexpr int kFrame = 256;
    constexpr int kBlocks = 100;
    AudioPath path;
    ASSERT_EQ(path.Setup("[I:[2,16,48000,1,3]][ACD:256,180]"), 1);
    CCeltEncoder encoder;
    ASSERT_TRUE(encoder.Create(48000, 2, kFrame, 180));
    CToneGenerator tone(440.0, 48000, 2, 8000.0);
    for (int i = 0; i < kBlocks; ++i) {
        std::vector<int16_t> pcm;
        tone.Next(kFrame, pcm);
        ByteVector packet;
        ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size(), packet));
        tKXPacketAVdataHeader header;
        header.frameNumber = static_cast<uint16_t>(i + 1);
        header.flags = KXMakeAVFlags(false, i == 0, 0, 0, 0, true);
        header.packetCount = 1;
        ByteVector payload;
        ByteWriter writer(payload);
        KXWritePacketAVdata(writer, header, packet);
        ASSERT_EQ(path.client.Deliver(path.record->Connection(), KX_PACKET_AUDIO, payload), 1) << "packet " << i;
    }
    // Each packet is played as it is decoded, not a frame later.
    const std::vector<tBlock> blocks = path.audio.Blocks();
    ASSERT_EQ(blocks.size(), static_cast<size_t>(kBlocks));
    std::vector<int16_t> samples;
    for (size_t i = 10; i < blocks.size(); ++i) { // past the decoder's start-up
        ASSERT_EQ(blocks[i].bytes.size(), kFrame * 2 * sizeof(int16_t));
        const auto* pcm = reinterpret_cast<const int16_t*>(blocks[i].bytes.data());
        samples.insert(samples.end(), pcm, pcm + kFrame * 2);
    }
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(DominantFrequency(samples, 2, channel, 48000, 100.0, 4000.0, 5.0), 440.0, 5.0);
        EXPECT_NEAR(ChannelRms(samples, 2, channel), 8000.0 / std::sqrt(2.0), 8000.0 / std::sqrt(2.0) / 5.0);
    }
}

} // namespace
