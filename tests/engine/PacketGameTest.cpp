// Session packets whose inner lengths come from the wire: saves, save responses, game
// event chunks and HUD items.
#include "HexBytes.h"
#include "engine/KXPacketGame.h"
#include "log/CaptureDestination.h"
#include "log/KXLog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Messages of the lines logged while the scope lives.
class LogCapture {
public:
    // Hands the log the address of a member. The member is built before this body runs and
    // destroyed after the destructor's body, so the log never holds a dead destination.
    LogCapture() { KXLogAddDestination(&m_capture); }
    ~LogCapture() { KXLogRemoveDestination(&m_capture); }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        for (const std::string& line : m_capture.Texts())
            out.push_back(MessageOf(line));
        return out;
    }
    // Compares whole messages, not parts of them, so a test has to spell out the complete line.
    bool Has(const std::string& message)
    {
        const auto all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

private:
    CaptureDestination m_capture{LOG_LEVEL_WARNING};
};

// Seven bytes precede the JSON, so the longest request is 7 + 1407 = 1414 bytes, which still fits
// a packet. One byte more is refused by the writer itself, before anything reaches the payload.
TEST(SavePacket, JsonUpTo1407BytesIsSent)
{
    struct Case {
        size_t jsonLength;
        bool sent;
    } const cases[] = {{0, true}, {1407, true}, {1408, false}, {5000, false}};
    for (const Case& c : cases) {
        const std::string json(c.jsonLength, 'j');
        std::vector<uint8_t> payload;
        ByteWriter w(payload);
        EXPECT_EQ(KXWritePacketSave(w, 3, json), c.sent) << c.jsonLength;
        if (!c.sent) {
            EXPECT_TRUE(payload.empty()) << c.jsonLength << ": a refused request writes nothing";
            continue;
        }
        EXPECT_EQ(payload.size(), 7 + c.jsonLength);
        EXPECT_TRUE(KXTcpPacketFits(payload.size())) << c.jsonLength;
        _tKXPacketSave read;
        ASSERT_TRUE(KXReadPacketSave(payload, read));
        EXPECT_EQ(read.player, 3);
        EXPECT_EQ(read.json, json);
    }
}

TEST(SavePacket, ServerRefusesJsonRunningPastThePayload)
{
    _tKXPacketSave read;
    // The length 03 00 announces three bytes and only 7b 7d are there.
    EXPECT_FALSE(KXReadPacketSave(Hex("01 00 00 00 00 03 00 7b 7d"), read));
}

// In each of these cases the reader succeeds. When a failure's text is cut short, as with 05 00
// announced and four bytes present, the message stays empty, messageMissing is set and a line is
// logged. A success needs no more than its result byte.
TEST(SaveResponse, ResultsAndMessages)
{
    struct Case {
        const char* name;
        const char* hex;
        uint8_t result;
        const char* message;
        bool missing;
    } const cases[] = {
        {"success", "00 00 00 00", KX_SAVE_SUCCEEDED, "", false},
        {"success, result byte only", "00", KX_SAVE_SUCCEEDED, "", false},
        {"failure with its message", "01 00 04 00 66 75 6c 6c", KX_SAVE_FAILED, "full", false},
        {"failure announcing more than it holds", "01 00 05 00 66 75 6c 6c", KX_SAVE_FAILED, "", true},
        {"failure without its length", "01 00", KX_SAVE_FAILED, "", true},
        {"an unknown result is the handler's to judge", "07 00 00 00", 7, "", false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a line logged by an earlier one is not counted.
        LogCapture log;
        const std::vector<uint8_t> payload = Hex(c.hex); // the message is a view into it
        _tKXPacketSaveResponse read;
        ASSERT_TRUE(KXReadPacketSaveResponse(payload, read)) << c.name;
        EXPECT_EQ(read.result, c.result) << c.name;
        EXPECT_EQ(read.message, c.message) << c.name;
        EXPECT_EQ(read.messageMissing, c.missing) << c.name;
        EXPECT_EQ(log.Has("KX_PACKET_SAVE_RESPONSE too small for data stored within it!"), c.missing) << c.name;
    }
}

// The lengths sit on both sides of the chunk limit. An empty text still gives one chunk, so the
// receiver gets a final one even then.
TEST(GameEvent, LongTextsTravelInChunksThatJoinBack)
{
    struct Case {
        size_t length;
        size_t chunks;
    } const cases[] = {
        {0, 1},
        {1, 1},
        {KX_GAME_EVENT_MAX_CHUNK, 1},
        {KX_GAME_EVENT_MAX_CHUNK + 1, 2},
        {3 * KX_GAME_EVENT_MAX_CHUNK, 3},
    };
    for (const Case& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.length; ++i)
            text.push_back(static_cast<char>('a' + i % 26));
        const auto chunks = KXComposeGameEventChunks(2, text);
        ASSERT_EQ(chunks.size(), c.chunks) << c.length;
        std::string joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_TRUE(KXTcpPacketFits(chunks[i].size())) << c.length << " chunk " << i;
            tKXPacketGameEvent event;
            ASSERT_TRUE(KXReadPacketGameEvent(chunks[i], event)) << c.length << " chunk " << i;
            EXPECT_EQ(event.player, 2);
            // Only the last chunk is marked final, which tells the receiver when the joined text
            // is complete.
            EXPECT_EQ(event.final != 0, i + 1 == chunks.size()) << c.length << " chunk " << i;
            joined += event.chunk;
        }
        EXPECT_EQ(joined, text) << c.length;
    }
}

TEST(GameEvent, ChunkLongerThanThePayloadIsRefused)
{
    tKXPacketGameEvent event;
    EXPECT_FALSE(KXReadPacketGameEvent(Hex("03 00 01 00 68 69"), event));
    // ff ff is 65535 and no text follows at all.
    EXPECT_FALSE(KXReadPacketGameEvent(Hex("ff ff 01 00"), event));
}

TEST(DataDisplaySetup, TitlesAreUnsignedAndCutAt255)
{
    struct Case {
        size_t titleLength;
        size_t readLength;
        // At 255 characters the title is kept whole but already logged, while at 300 it is also
        // cut. Lengths of 200 and more would turn negative if the length byte were read as signed.
        bool logged;
    } const cases[] = {
        {0, 0, false}, {200, 200, false}, {254, 254, false}, {255, 255, true}, {300, 255, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string title(c.titleLength, 'T');
        const std::vector<uint8_t> payload = malloctKXPacketDataDisplaySetup(-1, -2, KX_DATA_DISPLAY_INTEGER, title);
        // Four bytes for player, item, type and length, then the title, then one spare byte: a
        // title of 200 gives 205.
        EXPECT_EQ(payload.size(), c.readLength + 5) << c.titleLength;
        EXPECT_EQ(payload.back(), 0) << c.titleLength << ": the spare byte stays zero";

        tKXPacketDataDisplaySetup read;
        ASSERT_TRUE(KXReadPacketDataDisplaySetup(payload, read)) << c.titleLength;
        EXPECT_EQ(read.player, -1);
        EXPECT_EQ(read.itemIndex, -2);
        EXPECT_EQ(read.itemType, KX_DATA_DISPLAY_INTEGER);
        EXPECT_EQ(read.titleLength, c.readLength) << c.titleLength;
        EXPECT_EQ(read.title, title.substr(0, c.readLength)) << c.titleLength;
        // The line quotes the title before the cut, with its original length.
        const std::string line = "Title ('" + title + "') is too long for HUD packet (" +
                                 std::to_string(c.titleLength) + " characters)";
        EXPECT_EQ(log.Has(line), c.logged) << c.titleLength;
    }
}

TEST(DataDisplaySetup, TitleRunningPastThePayloadIsRefused)
{
    tKXPacketDataDisplaySetup read;
    EXPECT_FALSE(KXReadPacketDataDisplaySetup(Hex("00 00 00 c8 41 42"), read)) << "200 announced, 2 present";
}

// Only the low byte of the value is the text's length, so 02 ff ff ff means two characters.
// Reading the update succeeds even when the text does not fit; that is found out by
// KXReadDataDisplayText, which then leaves the text empty.
TEST(DataDisplayUpdate, StringTextIsCountedByTheValuesLowByte)
{
    struct Case {
        const char* name;
        const char* hex;
        bool textFits;
        const char* text;
    } const cases[] = {
        {"three bytes", "00 02 00 03 00 00 00 61 62 63", true, "abc"},
        {"upper value bytes do not count", "00 02 00 02 ff ff ff 61 62 63", true, "ab"},
        {"empty text", "00 02 00 00 00 00 00", true, ""},
        {"length beyond the payload", "00 02 00 04 00 00 00 61 62 63", false, ""},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> payload = Hex(c.hex);
        tKXPacketDataDisplayUpdate update;
        ASSERT_TRUE(KXReadPacketDataDisplayUpdate(payload, update)) << c.name;
        std::string_view text;
        EXPECT_EQ(KXReadDataDisplayText(update, text), c.textFits) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }

    tKXPacketDataDisplayUpdate update;
    // The payload is a temporary that is gone after this line, so only number fields are looked at
    // below. The setup packet, by contrast, reads its player and index as signed.
    ASSERT_TRUE(KXReadPacketDataDisplayUpdate(Hex("80 ff 03 01 00 00 00"), update));
    EXPECT_EQ(update.player, 128) << "the update reads player and index unsigned";
    EXPECT_EQ(update.itemIndex, 255);
    EXPECT_EQ(update.flags, KX_DATA_DISPLAY_REMOVE | KX_DATA_DISPLAY_FINAL);

    std::vector<uint8_t> payload;
    ByteWriter w(payload);
    // 256 does not fit in the one byte that counts the text, so the writer refuses it.
    EXPECT_FALSE(KXWritePacketDataDisplayText(w, 0, 0, 0, std::string(256, 'x')));
}

} // namespace
