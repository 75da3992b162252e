/*
 * Covers the containers that hold coded media for one coder: the owning packet list, the jitter
 * buffer queue and the coder record that combines both with a decoder. The tests concentrate on
 * ownership, that is, what a copy duplicates, what it leaves behind and what a move carries along.
 * The final test feeds frame timestamps and arrival times to the record and checks which gaps
 * enter its spacing statistics.
 */
#include "coder/Decoder.h"
#include "engine/AvJitterDataBuffer.h"
#include "engine/CoderInfo.h"
#include "engine/VideoBufferPtrList.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The byte vector dies when this returns, so the tests rely on the packet having its own copy of
// the data.
std::unique_ptr<CVideoBuffer> Packet(std::vector<uint8_t> bytes, int32_t index)
{
    auto packet = std::make_unique<CVideoBuffer>();
    EXPECT_TRUE(packet->OverwriteFromData(bytes.data(), bytes.size(), true));
    packet->GetInfo().frameNumber = index;
    return packet;
}

std::vector<uint8_t> BytesOf(const CVideoBuffer* buffer)
{
    // Returns a copy, so the result stays usable after the packet has been popped or deleted.
    return std::vector<uint8_t>(buffer->GetData(), buffer->GetData() + buffer->GetLength());
}

TEST(CVideoBufferPtrList, CopiesDuplicateEveryPacketAndDeletingEmpties)
{
    CVideoBufferPtrList list;
    list.push_back(Packet({1, 2, 3}, 0));
    list.push_back(Packet({4, 5}, 1));
    list.push_back(nullptr);
    // The null packet was not stored, so the list holds two entries and not three.
    ASSERT_EQ(list.size(), 2u);

    CVideoBufferPtrList copy = list;
    ASSERT_EQ(copy.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Different pointers with equal bytes show a deep copy; sharing packets would have both
        // lists delete the same ones.
        EXPECT_NE(copy.at(i), list.at(i));
        EXPECT_EQ(BytesOf(copy.at(i)), BytesOf(list.at(i)));
        EXPECT_EQ(copy.at(i)->GetInfo().frameNumber, static_cast<int32_t>(i));
        EXPECT_TRUE(copy.at(i)->GetInfo().frameFlag);
    }
    CVideoBufferPtrList other;
    other.push_back(Packet({9}, 5));
    other = list; // the old packet goes
    EXPECT_EQ(other.size(), 2u);
    // Self-assignment must not delete the packets before they are copied.
    other = other;
    EXPECT_EQ(other.size(), 2u);

    list.pop_front();
    EXPECT_EQ(BytesOf(list.front()), (std::vector<uint8_t>{4, 5}));
    list.DeletePackets();
    EXPECT_TRUE(list.empty());
    // Popping an empty list does nothing, and its front is null.
    list.pop_front();
    EXPECT_EQ(list.front(), nullptr);
    EXPECT_EQ(copy.size(), 2u);
}

TEST(CAvJitterDataBuffer, FirstInFirstOutWithTheSpacingOfWhatWasTaken)
{
    CAvJitterDataBuffer jitter;
    // The sevens are sentinels: a failed GetFrame must leave the timestamp as it was.
    uint32_t timestamp = 7, a = 7, b = 7;
    uint64_t c = 7;
    std::unique_ptr<CDataBuffer> taken;
    EXPECT_FALSE(jitter.GetFrame(timestamp, taken, a, b, c));
    EXPECT_EQ(timestamp, 7u);
    EXPECT_EQ(taken, nullptr);
    // A frame without data is refused.
    EXPECT_FALSE(jitter.AddFrame(1, nullptr, 0, 0, 0));

    EXPECT_TRUE(jitter.AddFrame(1000, Packet({1}, 0), 11, 12, 13));
    EXPECT_TRUE(jitter.AddFrame(1040, Packet({2}, 0), 21, 22, 23));
    EXPECT_EQ(jitter.GetFrameCount(), 2u);
    // Peeking lends a raw pointer while the buffer stays the owner. The GetFrame below hands over
    // the same object, and the count drops only then.
    CDataBuffer* peeked = nullptr;
    EXPECT_TRUE(jitter.PeekFrame(timestamp, peeked, a, b));
    EXPECT_EQ(timestamp, 1000u);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(jitter.GetFrameCount(), 2u);

    EXPECT_TRUE(jitter.GetFrame(timestamp, taken, a, b, c));
    EXPECT_EQ(taken.get(), peeked);
    EXPECT_EQ(c, 13u);
    EXPECT_TRUE(jitter.GetFrame(timestamp, taken, a, b, c));
    EXPECT_EQ(timestamp, 1040u);
    // Measured between the two frames taken, 1040 - 1000, not between frames added.
    EXPECT_EQ(jitter.GetLastSpacing(), 40u);

    // A copy keeps only the last timestamp and spacing.
    jitter.AddFrame(1080, Packet({3}, 0), 0, 0, 0);
    CAvJitterDataBuffer copy(jitter);
    // The frame stamped 1080 is still queued in the source, so neither the copy's count nor its
    // last timestamp reflects it.
    EXPECT_EQ(copy.GetFrameCount(), 0u);
    EXPECT_EQ(copy.GetLastTimestamp(), 1040u);
    EXPECT_EQ(copy.GetLastSpacing(), 40u);
    jitter.Clear();
    EXPECT_EQ(jitter.GetFrameCount(), 0u);
}

TEST(CCoderInfo, DuplicateTakesThePacketsButNotTheCoder)
{
    auto decoder = std::make_unique<CDecoder>();
    ASSERT_TRUE(decoder->Setup("[I:[320,240,1,3]]"));
    CCoderInfo info(std::move(decoder));
    info.methodString = "[I:[320,240,1,3]]";
    info.currentFrameNumber = 42;
    info.videoSetup.width = 320;
    info.packets.push_back(Packet({1, 2}, 0));
    info.outputPackets.push_back(Packet({3}, 0));
    info.jitterBuffer.AddFrame(5, Packet({4}, 0), 0, 0, 0);

    // Packets and output packets are deep-copied along with the plain settings. The coder stays
    // with the source, the queued jitter frames are not copied, and the copy starts as if no frame
    // had been submitted.
    std::unique_ptr<CCoderInfo> copy = info.Duplicate();
    EXPECT_NE(info.coder, nullptr);
    EXPECT_EQ(copy->coder, nullptr);
    EXPECT_EQ(copy->methodString, info.methodString);
    EXPECT_EQ(copy->currentFrameNumber, 42);
    EXPECT_EQ(copy->videoSetup.width, 320);
    EXPECT_EQ(copy->lastSubmittedFrame, CCoderInfo::kNoFrameSubmitted);
    ASSERT_EQ(copy->packets.size(), 1u);
    EXPECT_NE(copy->packets.front(), info.packets.front());
    EXPECT_EQ(copy->outputPackets.size(), 1u);
    EXPECT_EQ(copy->jitterBuffer.GetFrameCount(), 0u);

    // A move takes the coder and the jitter buffer's frames along.
    CCoder* coder = info.coder.get();
    CCoderInfo moved(std::move(info));
    EXPECT_EQ(moved.coder.get(), coder);
    EXPECT_EQ(moved.jitterBuffer.GetFrameCount(), 1u);
    EXPECT_EQ(moved.packets.size(), 1u);
    // Assigning to the moved-from object makes it usable again, with the same coder instance it
    // started with.
    info = std::move(moved);
    EXPECT_EQ(info.coder.get(), coder);

    // Delete clears only the input packets; output packets need their own call.
    info.Delete();
    EXPECT_TRUE(info.packets.empty());
    EXPECT_EQ(info.outputPackets.size(), 1u);
    info.DeleteOutputPackets();
    EXPECT_TRUE(info.outputPackets.empty());
}

TEST(CCoderInfo, SpacingWindowsKeepOnlyTheGapsBelowTheirLimits)
{
    // Timestamp gaps count below 100 and arrival gaps below 150, each judged separately. From {0,
    // 0} to {100, 150} both are dropped; from there to {199, 299} the gaps 99 and 149 are both
    // kept.
    const struct {
        const char* name;
        std::vector<std::pair<uint16_t, uint32_t>> frames; // AV timestamp, receive time
        std::vector<int> stampSamples, arrivalSamples;
    } cases[] = {
        {"Steady", {{100, 5000}, {116, 5017}, {133, 5033}}, {16, 17}, {17, 16}},
        {"FirstFrameAddsNothing", {{50, 60}}, {}, {}},
        {"GapsAtTheLimitsAreLeftOut", {{0, 0}, {100, 150}, {199, 299}}, {99}, {149}},
        // The wrap-aware difference is off by half the range across a wrap, so the gap
        // that spans one is left out rather than counted wrongly.
        {"StampWrap", {{65530, 1000}, {10, 1016}}, {}, {16}},
        {"ArrivalClockWrap", {{1, 0xFFFFFFF0u}, {17, 0x10u}}, {16}, {}},
        {"StallLeftOut", {{10, 1000}, {1010, 2000}, {1026, 2016}}, {16}, {16}},
    };
    for (const auto& c : cases) {
        CCoderInfo info;
        for (const auto& [stamp, time] : c.frames)
            info.RecordFrameStart(stamp, time);
        EXPECT_EQ(info.timestampSpacing.GetCount(), c.stampSamples.size()) << c.name;
        EXPECT_EQ(info.arrivalSpacing.GetCount(), c.arrivalSamples.size()) << c.name;
        // An empty window has no last sample to compare, so only its count is checked.
        if (!c.stampSamples.empty()) {
            EXPECT_EQ(info.timestampSpacing.GetLast(), c.stampSamples.back()) << c.name;
        }
        if (!c.arrivalSamples.empty()) {
            EXPECT_EQ(info.arrivalSpacing.GetLast(), c.arrivalSamples.back()) << c.name;
        }
        // The last values advance even when a gap is left out. After the 1000 ms stall the next
        // gap is therefore 1026 - 1010 = 16 and counts again.
        EXPECT_EQ(info.lastAVTimestamp, c.frames.back().first) << c.name;
        EXPECT_EQ(info.lastArrivalTime, c.frames.back().second) << c.name;
    }
}

} // namespace
