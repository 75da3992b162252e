// Input payloads as the client builds them for old and new servers, as a server reads
// them, and the history that carries them over RTP.
#include "HexBytes.h"
#include "engine/KXInputHistory.h"
#include "engine/KXPacketInput.h"

#include <gtest/gtest.h>

namespace {

const tKXLibraryVersion kNew{2, 3, 0};
const tKXLibraryVersion kOld{2, 0, 0};
const tKXLibraryVersion kFirstWithExtras{2, 1, 2};
const tKXLibraryVersion kLastWithout{2, 1, 1};

tKXPacketInput Joystick(int player, int stick, uint16_t state)
{
    tKXPacketInput in;
    // The low bits name the player and the bits from 4 up name the stick. Player 0 with stick 1
    // gives 0x01 | 0x20 = 0x21, and player 3 with stick 0 gives 0x08 | 0x10 = 0x18.
    in.contents = static_cast<uint16_t>((1u << player) | (KX_INPUT_JOYSTICK_0 << stick));
    in.joystick[stick] = state;
    return in;
}

tKXPacketInput WithIndex(tKXPacketInput in, uint16_t index)
{
    // The flag has to be set along with the number, because 0 and 0xffff are ordinary index values
    // and neither can stand for "no index".
    in.hasInputIndex = true;
    in.inputIndex = index;
    return in;
}

tKXPacketInput Analogue()
{
    tKXPacketInput in;
    // Only announced axes are written, in rising order. Player 2, the buttons and axes 1 and 3
    // make 0x04 | 0x80 | 0x0200 | 0x0800 = 0x0a84, on the wire 84 0a. The values follow as 03 00,
    // fe ff (-2) and 2c 01 (300).
    in.contents = (1u << 2) | KX_INPUT_ANALOGUE_BUTTONS | (KX_INPUT_ANALOGUE_0 << 1) | (KX_INPUT_ANALOGUE_0 << 3);
    in.analogueButtons = 0x0003;
    in.axes[1] = -2;
    in.axes[3] = 300;
    return in;
}

tKXPacketInput Key(int player, uint16_t key, bool pressed)
{
    tKXPacketInput in;
    // Only the player bit is set here. Keys travel as extra items, and the writer adds the bit
    // that announces them, which is why the expected bytes start with 01 40 and not 01 00.
    in.contents = static_cast<uint16_t>(1u << player);
    in.keyCount = 1;
    in.keys[0] = {key, pressed};
    return in;
}

struct ComposeCase {
    const char* name;
    tKXPacketInput input;
    tKXLibraryVersion peer;
    const char* hex;
};

// From 2.1.2 on, a count byte comes before the extra items. For older peers the items follow the
// contents with no count, so key 5 is 01 40 00 01 05 00 there. The index item is 01 02 and then
// two bytes, and old peers do not get it at all.
const ComposeCase kCompose[] = {
    {"joystick, 2.0.0: nothing appended", WithIndex(Joystick(0, 1, 5), 0x10), kOld, "21 00 05 00"},
    {"joystick, 2.1.1: nothing appended", WithIndex(Joystick(0, 1, 5), 0x10), kLastWithout, "21 00 05 00"},
    {"joystick, 2.1.2: count 1 and the index item", WithIndex(Joystick(0, 1, 5), 0x10), kFirstWithExtras,
     "21 40 05 00 01 01 02 10 00"},
    {"coin on stick 0 of player 3", Joystick(3, 0, KX_JOY_COIN), kOld, "18 00 00 40"},
    {"analogue buttons and axes 1 and 3, 2.0.0", WithIndex(Analogue(), 7), kOld, "84 0a 03 00 fe ff 2c 01"},
    {"analogue buttons and axes 1 and 3, 2.3.0", WithIndex(Analogue(), 7), kNew,
     "84 4a 03 00 fe ff 2c 01 01 01 02 07 00"},
    {"key 107 released by player 0, 2.3.0", WithIndex(Key(0, 107, false), 0xffff), kNew,
     "01 40 02 00 01 6b 00 01 02 ff ff"},
    {"key 5 released by player 0, 2.0.0", Key(0, 5, false), kOld, "01 40 00 01 05 00"},
};

// GoogleTest finds this overload by the argument's type and uses it in failure messages. Without
// it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const ComposeCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputPayload : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(InputPayload, ComposesAndTheServerReadsItBack)
{
    const ComposeCase& c = GetParam();
    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    ASSERT_TRUE(KXWritePacketInput(w, c.input, c.peer));
    EXPECT_EQ(ToHex(bytes), c.hex);

    tKXPacketInput read;
    // The same version serves as receiver when writing and as sender when reading. It has to
    // match, since nothing in the payload itself says whether a count byte precedes the extras.
    ASSERT_TRUE(KXReadPacketInput(bytes, c.peer, read));
    // The writer sets the extras bit by itself, so it is masked out before comparing with the
    // contents the caller gave.
    EXPECT_EQ(read.contents & ~KX_INPUT_EXTRA, c.input.contents);
    EXPECT_EQ(read.Player(), c.input.Player());
    for (int stick = 0; stick < 2; ++stick)
        EXPECT_EQ(read.joystick[stick], c.input.joystick[stick]) << "stick " << stick;
    for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis)
        EXPECT_EQ(read.axes[axis], c.input.axes[axis]) << "axis " << axis;
    EXPECT_EQ(read.analogueButtons, c.input.analogueButtons);
    // This one must stop the test, because the loop below indexes both key arrays up to this
    // count.
    ASSERT_EQ(read.keyCount, c.input.keyCount);
    for (unsigned i = 0; i < read.keyCount; ++i) {
        EXPECT_EQ(read.keys[i].keyCode, c.input.keys[i].keyCode);
        EXPECT_EQ(read.keys[i].pressed, c.input.keys[i].pressed);
    }
    // An index given for an old peer is dropped without an error, so the read side must then
    // report that it has none.
    const bool indexTravels = c.input.hasInputIndex && KXPeerTakesInputExtras(c.peer);
    EXPECT_EQ(read.hasInputIndex, indexTravels);
    if (indexTravels) {
        EXPECT_EQ(read.inputIndex, c.input.inputIndex);
    }
}

// The instantiated suite is registered as ClientForms/InputPayload, so the plain test below can
// use the name InputPayload without clashing with it.
INSTANTIATE_TEST_SUITE_P(ClientForms, InputPayload, ::testing::ValuesIn(kCompose));

TEST(InputPayload, ServerRefusesWhatItCannotFrame)
{
    // An old sender gives no count, so its extras must fill the rest of the payload in whole
    // four-byte key items: eight bytes are two keys, five are refused. A new sender's count
    // decides instead, and its items must all be present. Unknown bits in the contents are refused
    // because the reader cannot tell how many bytes they would add.
    struct Case {
        const char* name;
        const char* hex;
        tKXLibraryVersion sender;
        bool accepted;
    } const cases[] = {
        {"no contents at all", "", kNew, false},
        {"contents only", "01 00", kNew, true},
        {"bit 6 announces nothing known", "41 00 00 00", kNew, false},
        {"bit 15 announces nothing known", "01 80", kNew, false},
        {"axis announced, value missing", "01 01 05", kNew, false},
        {"count byte promises two items, one present", "01 40 02 00 01 05 80", kNew, false},
        {"old sender: extras not a whole number of items", "01 40 00 01 05 80 00", kOld, false},
        {"old sender: two key items", "01 40 00 01 05 80 00 01 06 00", kOld, true},
        {"unknown item type is stepped over", "01 40 02 07 02 aa bb 00 01 05 80", kNew, true},
        {"bytes after the announced items are ignored", "11 00 01 00 ff", kNew, true},
        {"nine key items are more than a packet carries",
         "01 40 09 00 01 01 80 00 01 02 80 00 01 03 80 00 01 04 80 00 01 05 80 00 01 06 80 00 01 07 80 00 01 08 80 "
         "00 01 09 80",
         kNew, false},
    };
    for (const Case& c : cases) {
        tKXPacketInput in;
        EXPECT_EQ(KXReadPacketInput(Hex(c.hex), c.sender, in), c.accepted) << c.name;
    }

    // Acceptance alone does not show that the unknown item was skipped by the right distance. Item
    // 07 has length 2, so aa bb is passed over and the next item must come out as key 5; the 80 in
    // its high byte is not part of the code.
    tKXPacketInput in;
    ASSERT_TRUE(KXReadPacketInput(Hex("01 40 02 07 02 aa bb 00 01 05 80"), kNew, in));
    EXPECT_EQ(in.keyCount, 1);
    EXPECT_EQ(in.keys[0].keyCode, 5);
    EXPECT_FALSE(in.hasInputIndex);
}

// Records whose total is exactly the limit all stay; one byte more drops the oldest.
TEST(InputHistory, KeepsWithin1294BytesDroppingTheOldest)
{
    // Each record costs four bytes on top of its payload, two for the sequence and two for the
    // length. So 6 + 4 = 10 and 1280 + 4 = 1284 fill 1294 exactly. In the last row the empty first
    // record still takes 4 bytes, 4 + 1294 is too much, and it goes.
    struct Case {
        const char* name;
        size_t firstPayload, secondPayload;
        unsigned recordsKept;
        size_t size;
    } const cases[] = {
        {"10 + 1284 = 1294 bytes: both kept", 6, 1280, 2, 1294},
        {"10 + 1285 = 1295 bytes: the oldest goes", 6, 1281, 1, 1285},
        {"a record of exactly 1294 bytes alone", 0, 1290, 1, 1294},
    };
    for (const Case& c : cases) {
        CKXInputHistory history;
        uint16_t first = 0, second = 0;
        ASSERT_TRUE(history.Append(std::vector<uint8_t>(c.firstPayload, 0x11), &first)) << c.name;
        ASSERT_TRUE(history.Append(std::vector<uint8_t>(c.secondPayload, 0x22), &second)) << c.name;
        // The sum is computed as int, so the cast back to 16 bits is needed for the comparison to
        // hold when the sequence wraps from 65535 to 0.
        EXPECT_EQ(second, static_cast<uint16_t>(first + 1)) << c.name;
        EXPECT_EQ(history.RecordCount(), c.recordsKept) << c.name;
        EXPECT_EQ(history.Size(), c.size) << c.name;

        tKXPacketInputHistory read;
        ASSERT_TRUE(KXReadPacketInputHistory(history.Payload(), read)) << c.name;
        EXPECT_EQ(read.count, c.recordsKept) << c.name;
        // Records are stored oldest first, so whatever the last successful Next left behind is the
        // newest one.
        CKXInputHistoryIterator it(read);
        tKXInputHistoryRecord record;
        tKXInputHistoryRecord newest;
        while (it.Next(record))
            newest = record;
        EXPECT_EQ(newest.sequence, second) << c.name << ": the newest record always stays";
        EXPECT_EQ(newest.input.size(), c.secondPayload) << c.name;
    }
}

TEST(InputHistory, ManyInputsKeepTheLatestInOrder)
{
    CKXInputHistory history;
    // The payload is 11 bytes, and the record head adds 4. 1294 / 15 leaves room for 86 whole
    // records, 1290 bytes.
    const std::vector<uint8_t> key = Hex("02 40 02 00 01 05 80 01 02 01 02"); // 15 bytes a record
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(history.Append(key));
    EXPECT_EQ(history.RecordCount(), 1294u / 15u);
    EXPECT_LE(history.Size(), KX_INPUT_HISTORY_MAX_PAYLOAD);

    tKXPacketInputHistory read;
    ASSERT_TRUE(KXReadPacketInputHistory(history.Payload(), read));
    CKXInputHistoryIterator it(read);
    tKXInputHistoryRecord record;
    // Numbering starts at 0, so 1000 inputs end at 999. With 86 kept, the oldest survivor is 1000
    // - 86 = 914, and the walk must then climb by one without a gap.
    uint16_t expected = static_cast<uint16_t>(1000 - read.count);
    while (it.Next(record)) {
        EXPECT_EQ(record.sequence, expected++);
        tKXPacketInput in;
        EXPECT_TRUE(KXReadPacketInput(record.input, kNew, in));
    }
    EXPECT_EQ(expected, 1000);
}

TEST(InputHistory, RefusesAPayloadThatCannotFitAlone)
{
    CKXInputHistory history;
    ASSERT_TRUE(history.Append(Hex("11 00 01 00")));
    // 1291 + 4 = 1295 is one byte over the limit even with every older record dropped. The refusal
    // must come before anything is removed and before a sequence number is used up, so the next
    // number stays 1.
    EXPECT_FALSE(history.Append(std::vector<uint8_t>(1291)));
    EXPECT_EQ(history.RecordCount(), 1u) << "a refused payload changes nothing";
    EXPECT_EQ(history.NextSequence(), 1);
}

TEST(InputHistory, ServerRefusesBrokenFraming)
{
    // This checks the framing only: a four-byte head with sequence and length, then that many
    // bytes, repeated until the payload ends. In 07 00 03 00 01 00 the length says 3 but 2 bytes
    // remain. One bad record refuses the whole payload, even after a good one.
    struct Case {
        const char* name;
        const char* hex;
        bool accepted;
    } const cases[] = {
        {"empty", "", false},
        {"one record", "07 00 02 00 01 00", true},
        {"record length past the end", "07 00 03 00 01 00", false},
        {"a second record cut inside its head", "07 00 02 00 01 00 08 00 02", false},
        {"an empty record frames (its input is refused later)", "07 00 00 00", true},
    };
    for (const Case& c : cases) {
        tKXPacketInputHistory read;
        EXPECT_EQ(KXReadPacketInputHistory(Hex(c.hex), read), c.accepted) << c.name;
    }
}

} // namespace
