// Media and connection packets where a field's meaning depends on another: AV header
// flags, setup method strings, ping echoes and frame debug walks.
#include "HexBytes.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketMedia.h"
#include "log/CaptureDestination.h"
#include "log/KXLog.h"

#include <gtest/gtest.h>

namespace {

// Bit 0 of the flags decides whether a two-byte packet count follows the six fixed bytes, so the
// start of the data can be known only after the flags are read.
TEST(AVdata, DataStartsAfterTheHeaderTheFlagsDescribe)
{
    struct Case {
        const char* name;
        const char* hex;
        size_t dataOffset;
        unsigned packetIndex;
    } const cases[] = {
        {"bit 0 clear: data from offset 6", "01 00 02 00 00 00 aa bb cc", 6, 0},
        {"bit 0 set: count, data from offset 8", "01 00 02 00 01 00 03 00 aa bb cc", 8, 0},
        {"a later packet of the frame (flags 512)", "01 00 02 00 00 02 aa", 6, 1},
        {"header only", "01 00 02 00 01 00 03 00", 8, 0},
    };
    for (const Case& c : cases) {
        // The payload needs a name of its own because packet.data points into it. Hex(...) passed
        // directly would be destroyed at the end of the call and leave the view dangling.
        const std::vector<uint8_t> payload = Hex(c.hex);
        tKXPacketAVdata packet;
        ASSERT_TRUE(KXReadPacketAVdata(payload, packet)) << c.name;
        EXPECT_EQ(packet.header.WireSize(), c.dataOffset) << c.name;
        // Comparing addresses, not bytes, proves that the data is a view into the payload and that
        // it starts exactly behind the header.
        EXPECT_EQ(packet.data.data(), payload.data() + c.dataOffset) << c.name;
        EXPECT_EQ(packet.data.size(), payload.size() - c.dataOffset) << c.name;
        EXPECT_EQ(packet.header.PacketIndex(), c.packetIndex) << c.name;
    }
}

TEST(AVdata, FlagFields)
{
    // Three single flags fill bits 0 to 2, the stream id bits 3 to 5, the input index bits 6 to 8
    // and the packet index bits 9 to 15. That gives 0x07 + (7 << 3) + (5 << 6) + (127 << 9) =
    // 0xff7f. Bit 7 is clear only because 5 is binary 101.
    const uint16_t flags = KXMakeAVFlags(true, true, 7, 5, 127, true);
    EXPECT_EQ(flags, 0xff7f);
    tKXPacketAVdataHeader header{1, 0, flags, 1};
    EXPECT_TRUE(header.HasPacketCount());
    EXPECT_TRUE(header.FrameFlag());
    EXPECT_TRUE(header.IsKeyFrame());
    EXPECT_EQ(header.StreamId(), 7u);
    EXPECT_EQ(header.InputIndex(), 5u);
    EXPECT_EQ(header.PacketIndex(), 127u);

    // With all else zero, stream 2 alone gives 2 << 3 = 0x10, which shows that no field spills
    // into its neighbours.
    header.flags = KXMakeAVFlags(false, false, 2, 0, 0, false);
    EXPECT_EQ(header.flags, 0x0010);
    EXPECT_FALSE(header.FrameFlag());
    EXPECT_EQ(header.StreamId(), 2u);
}

TEST(SetupPackets, MethodIsTheTextUpToItsZero)
{
    // The tails with a zero in them are built with an explicit length. A std::string made from the
    // bare literal would stop at the first zero and the case would lose the bytes it is about.
    struct Case {
        const char* name;
        std::string tail;
        const char* method;
    } const cases[] = {
        {"terminated", std::string("[HD]\0", 5), "[HD]"},
        {"terminator missing", "[HD]", "[HD]"},
        {"empty", std::string("\0", 1), ""},
        {"bytes after the terminator are not method", std::string("[LZ]\0junk", 9), "[LZ]"},
    };
    for (const Case& c : cases) {
        // The method text begins after a fixed part, 18 bytes for video and 6 for audio. Its
        // content does not matter here, so it is left at zero.
        std::vector<uint8_t> video(18, 0);
        video.insert(video.end(), c.tail.begin(), c.tail.end());
        tKXPacketVideoSetup v;
        ASSERT_TRUE(KXReadPacketVideoSetup(video, v)) << c.name;
        EXPECT_EQ(v.method, c.method) << c.name;

        std::vector<uint8_t> audio(6, 0);
        audio.insert(audio.end(), c.tail.begin(), c.tail.end());
        tKXPacketAudioSetup a;
        ASSERT_TRUE(KXReadPacketAudioSetup(audio, a)) << c.name;
        EXPECT_EQ(a.method, c.method) << c.name;
    }

    std::vector<uint8_t> out;
    ByteWriter w(out);
    // The reader ends the method at the first zero, so "[H\0D]" would arrive as "[H". The writer
    // has to refuse it, since the receiver could not notice the loss.
    EXPECT_FALSE(KXWritePacketVideoSetup(w, {}, std::string("[H\0D]", 5)))
        << "a method with a zero inside would reach the client cut";
}

TEST(Ping, ReplyEchoesTheRequestForTheRoundTrip)
{
    // A request as a peer may send it, with bytes in the area that should be zero.
    std::vector<uint8_t> request(40);
    // The bytes run from 1 to 40, each different, so a block copied from or to the wrong offset
    // cannot match by accident.
    for (size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<uint8_t>(i + 1);
    tKXPacketPing req;
    ASSERT_TRUE(KXReadPacketPing(request, req));

    std::vector<uint8_t> reply;
    ByteWriter w(reply);
    // The three numbers become the first twelve bytes: 100 is 64, 200 is c8 and 300 is 2c 01. The
    // request's first twelve bytes move behind them, which means that request bytes 12 to 23 are
    // not sent back.
    ASSERT_TRUE(KXWritePacketPing(w, KXMakePingReply(req, 100, 200, 300)));
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(ToHex(std::span(reply).first(12)), "64 00 00 00 c8 00 00 00 2c 01 00 00");
    EXPECT_EQ(ToHex(std::span(reply).subspan(12, 12)), ToHex(std::span(request).first(12)))
        << "request bytes 0 to 11 at 12";
    EXPECT_EQ(ToHex(std::span(reply).subspan(24)), ToHex(std::span(request).subspan(24)))
        << "request bytes 24 to 39 unchanged";

    tKXPacketPing back;
    ASSERT_TRUE(KXReadPacketPing(reply, back, KX_PACKET_PING_REPLY));
    // Offset 20 in the reply holds request bytes 8 to 11, which are 09 0a 0b 0c, and low byte
    // first that reads 0x0c0b0a09.
    EXPECT_EQ(back.echoClock, 0x0c0b0a09u) << "the uint32 at offset 20 is the request's own clock";
}

TEST(IdPacket, ModeSaysWhatBytesSixAndSevenHold)
{
    // The mode byte is at offset 5. With 00 there, d2 04 is the RTP port 0x04d2 = 1234; with 01,
    // the 02 in the same place is a stream quality.
    tKXPacketID id;
    ASSERT_TRUE(KXReadPacketID(Hex("04 00 02 03 00 00 d2 04 03"), id));
    EXPECT_EQ(id.entityType, KX_ENTITY_GAME_SERVER);
    EXPECT_EQ(id.version.ToString(), "2.3.0");
    EXPECT_EQ(id.rtpPort, 1234);
    EXPECT_EQ(id.players, 3);

    ASSERT_TRUE(KXReadPacketID(Hex("05 00 02 03 00 01 02 00 01 ff"), id)) << "a longer payload is read";
    EXPECT_EQ(id.mode, KX_ID_MODE_STREAM_QUALITY);
    EXPECT_EQ(id.streamQuality, 2);
    // The struct still held port 1234 from the read above, so this also shows that a read clears
    // the fields its mode does not carry.
    EXPECT_EQ(id.rtpPort, 0);
}

struct WalkedItem {
    uint8_t type;
    std::vector<uint16_t> values; // first value and the rest, as the typed readers give them
    bool valid;
};

// Walks a payload the way a handler would: Next steps from item to item, and the typed reader for
// the item's type then judges its content. An item of another type, or one its reader refuses, is
// kept with valid false, so callers can count every item the walk passed.
std::vector<WalkedItem> Walk(const std::vector<uint8_t>& payload)
{
    std::vector<WalkedItem> items;
    CKXFrameDebugReader reader(payload);
    tKXFrameDebugItem item;
    while (reader.Next(item)) {
        WalkedItem walked{item.type, {}, false};
        uint16_t first = 0;
        CKXU16List rest;
        if (item.type == KX_FRAME_DEBUG_SHOWN_INPUTS)
            walked.valid = KXReadFrameDebugShownInputs(item, first, rest);
        else if (item.type == KX_FRAME_DEBUG_INPUT_TIMING)
            walked.valid = KXReadFrameDebugInputTiming(item, first, rest);
        if (walked.valid) {
            walked.values.push_back(first);
            for (size_t i = 0; i < rest.size(); ++i)
                walked.values.push_back(rest[i]);
        }
        items.push_back(walked);
    }
    return items;
}

TEST(FrameDebug, WalkStopsAtTheCountOrTheEnd)
{
    // The walk ends at whichever comes first, the announced count or the last whole item, and
    // earlier items stay handled. An item is a type, a length and that many bytes, so 00 09 0b 00
    // claims 9 bytes where 2 remain and stops the walk.
    struct Case {
        const char* name;
        const char* hex;
        size_t items;
    } const cases[] = {
        {"empty payload is ignored", "", 0},
        {"count only is ignored", "02", 0},
        {"three announced, two present: two handled", "03 00 02 0a 00 00 02 0b 00", 2},
        {"one announced, two present: one handled", "01 00 02 0a 00 00 02 0b 00", 1},
        {"two bytes left are no item", "02 00 02 0a 00 00 02", 1},
        {"an item past the end ends the walk", "02 00 02 0a 00 00 09 0b 00", 1},
        {"an unknown type is read and skipped", "02 07 01 ff 00 02 0a 00", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(Hex(c.hex)).size(), c.items) << c.name;
}

TEST(FrameDebug, TimingItemsMustBeEvenAndAtLeastFourBytes)
{
    CaptureDestination capture(LOG_LEVEL_WARNING);
    KXLogAddDestination(&capture);
    // A 5-byte timing item, then a good one, then a 2-byte one, then a good shown-inputs item.
    const auto items = Walk(Hex("04 01 05 03 00 01 00 02 01 06 04 00 05 00 06 00 01 02 04 00 00 04 0c 00 04 00"));
    // Taken off before the first ASSERT, because a failing ASSERT returns from the test and the
    // log would keep a pointer to a destroyed local object.
    KXLogRemoveDestination(&capture);

    // The bad items have lengths 5 and 2, the first odd and the second below four. Their length
    // bytes still frame them correctly, so the walk can go on to the item behind each.
    ASSERT_EQ(items.size(), 4u) << "the item after a bad one is still read";
    EXPECT_FALSE(items[0].valid);
    EXPECT_TRUE(items[1].valid);
    EXPECT_EQ(items[1].values, (std::vector<uint16_t>{4, 5, 6}));
    EXPECT_FALSE(items[2].valid);
    EXPECT_TRUE(items[3].valid);
    EXPECT_EQ(items[3].values, (std::vector<uint16_t>{12, 4}));

    int invalidLines = 0;
    // The comparison ends at the opening bracket, so the details printed after it are not pinned.
    // One line is expected for each of the two bad items.
    for (const std::string& line : capture.Texts())
        if (MessageOf(line).rfind("Frame debug packet contains an invalid item where length is too short/odd (", 0) == 0)
            ++invalidLines;
    EXPECT_EQ(invalidLines, 2);
}

TEST(FrameDebug, ComposerRefusesItemsThatDoNotFitTheirLengthByte)
{
    // 128 values of two bytes make 256 bytes, one more than a length byte can hold. Cut to a byte
    // the length would be 0 and the reader would lose its place.
    std::vector<uint16_t> values(128, 1);
    const tKXFrameDebugItemOut item{KX_FRAME_DEBUG_SHOWN_INPUTS, values};
    std::vector<uint8_t> out;
    ByteWriter w(out);
    EXPECT_FALSE(KXWritePacketFrameDebugInfo(w, std::span(&item, 1)));
}

} // namespace
