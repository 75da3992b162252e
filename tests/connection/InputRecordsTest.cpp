/*
 * Checks the plain value types that carry input: gamepad records and how two of them merge,
 * packet-numbered states, the set of input forms, key state words, typed indices and form names.
 * Most tests walk a table of cases in one loop and put the case into the failure message, so a
 * broken row can be told from its neighbours. Pad builds the gamepad records for the first two
 * tests, leaving a row to spell out only the leading fields it needs. The tests share no state and
 * can run in any order.
 */
#include "connection/VLInput.h"
#include "osa/KXKeyCode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

VLINPUT_GAMEPAD Pad(uint32_t buttons, uint8_t lt, uint8_t rt, int16_t lx, int16_t ly = 0, int16_t rx = 0,
                    int16_t ry = 0)
{
    VLINPUT_GAMEPAD p;
    p.buttons = buttons;
    p.leftTrigger = lt;
    p.rightTrigger = rt;
    p.thumbLX = lx;
    p.thumbLY = ly;
    p.thumbRX = rx;
    p.thumbRY = ry;
    return p;
}

struct CombineCase {
    const char* name;
    VLINPUT_GAMEPAD target;
    VLINPUT_GAMEPAD source;
    VLINPUT_GAMEPAD expected;
};

TEST(InputRecords, CombineGamepads)
{
    // Each axis keeps the value of larger magnitude, and a tie goes to the source: -15000 against
    // 15000 gives 15000. The magnitude of -32768 is 32768, which does not fit in int16_t, so a
    // merge that negated in 16 bits would get the two -32768 rows wrong.
    const CombineCase cases[] = {
        {"larger magnitude wins", Pad(0, 0, 0, 15000), Pad(0, 0, 0, -20000), Pad(0, 0, 0, -20000)},
        {"tie takes the source", Pad(0, 0, 0, -15000), Pad(0, 0, 0, 15000), Pad(0, 0, 0, 15000)},
        {"target kept when strictly larger", Pad(0, 0, 0, 20000), Pad(0, 0, 0, -100), Pad(0, 0, 0, 20000)},
        {"-32768 beats 32767", Pad(0, 0, 0, 32767), Pad(0, 0, 0, -32768), Pad(0, 0, 0, -32768)},
        {"-32768 kept against 32767", Pad(0, 0, 0, -32768), Pad(0, 0, 0, 32767), Pad(0, 0, 0, -32768)},
        {"each axis on its own", Pad(0, 0, 0, 1, -900, 30, 0), Pad(0, 0, 0, -2, 800, -30, 5),
         Pad(0, 0, 0, -2, -900, -30, 5)},
        {"larger trigger kept", Pad(0, 200, 10, 0), Pad(0, 10, 200, 0), Pad(0, 200, 200, 0)},
        {"buttons OR", Pad(0x1000, 0, 0, 0), Pad(0x0001, 0, 0, 0), Pad(0x1001, 0, 0, 0)},
    };
    for (const CombineCase& c : cases) {
        // The merge writes into its first argument, so it works on a copy of the const row.
        VLINPUT_GAMEPAD merged = c.target;
        CombineGamepads(merged, c.source);
        EXPECT_EQ(merged, c.expected) << c.name;
    }
}

TEST(InputRecords, Equality)
{
    const VLINPUT_GAMEPAD pad = Pad(0x2000, 1, 2, 3, 4, 5, 6);
    VLINPUT_STATE a{5, pad}, b{6, pad}, c{5, pad};
    EXPECT_NE(a, b) << "packet numbers 5 and 6";
    EXPECT_EQ(a, c);
    // Every field takes part.
    for (int field = 0; field < 7; ++field) {
        // A fresh copy each round leaves exactly one field different. If changes piled up, an
        // earlier one would hide a field that the comparison skips.
        VLINPUT_GAMEPAD other = pad;
        switch (field) {
        case 0: other.buttons ^= 1; break;
        case 1: ++other.leftTrigger; break;
        case 2: ++other.rightTrigger; break;
        case 3: ++other.thumbLX; break;
        case 4: ++other.thumbLY; break;
        case 5: ++other.thumbRX; break;
        case 6: ++other.thumbRY; break;
        }
        EXPECT_NE(pad, other) << "field " << field;
    }
    EXPECT_EQ(VLINPUT_GAMEPAD(), Pad(0, 0, 0, 0));
}

TEST(InputRecords, InputFormSetVisitsInAscendingOrder)
{
    struct Case {
        uint16_t bits;
        std::vector<INPUT_FORM> visited;
    };
    // Bit n stands for the form with value n: 0x0018 has bits 3 and 4, gamepad and TV remote, and
    // 126 has bits 1 to 6. 0x8001 shows that the top bit of the 16-bit storage is visited as well.
    const Case cases[] = {
        {0x0018, {INPUT_FORM_GAMEPAD, INPUT_FORM_TV_REMOTE}},
        {126, {INPUT_FORM_TOUCH, INPUT_FORM_KEYBOARD, INPUT_FORM_GAMEPAD, INPUT_FORM_TV_REMOTE, INPUT_FORM_MOUSE,
               INPUT_FORM_PEN}},
        {0x8001, {INPUT_FORM_NONE, static_cast<INPUT_FORM>(15)}},
        {0, {}},
    };
    for (const Case& c : cases) {
        std::vector<INPUT_FORM> seen;
        InputFormSet(c.bits).forEach([&](INPUT_FORM f) { seen.push_back(f); });
        EXPECT_EQ(seen, c.visited) << "bits 0x" << std::hex << c.bits;
    }
    EXPECT_EQ(kAllRealInputForms.value(), 126);
    // Touch is 1 and pen is 6, so the bits are 0x02 and 0x40.
    EXPECT_EQ((InputFormSet{INPUT_FORM_TOUCH, INPUT_FORM_PEN}).value(), 0x42);
    InputFormSet set;
    set.insert(static_cast<INPUT_FORM>(16)); // outside the storage: ignored
    set.insert(static_cast<INPUT_FORM>(-1));
    EXPECT_TRUE(set.empty());
    // The lookup needs its own range check, because shifting by a negative count is undefined.
    EXPECT_FALSE(set.contains(static_cast<INPUT_FORM>(-1)));
}

TEST(InputRecords, KeyStateWords)
{
    struct Case {
        int key;
        size_t word;
        uint64_t bits;
    };
    // A key lives in word key / 64 at bit key % 64: key 100 is 64 + 36, so bit 36 of word 1. Keys
    // 128 and -1 lie outside the two words and must leave both at zero.
    const Case cases[] = {
        {KX_KEY_ESC, 0, 0x2},
        {KX_KEY_A, 0, uint64_t(1) << 36},
        {63, 0, uint64_t(1) << 63},
        {64, 1, 0x1},
        {KX_KEY_END, 1, uint64_t(1) << 36}, // key 100
        {127, 1, uint64_t(1) << 63},
        {128, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        KXKeyStates states;
        states.set(static_cast<eKXKeyCode>(c.key));
        EXPECT_EQ(states.word(c.word), c.bits) << "key " << c.key;
        // 1 - c.word picks the other word, which must stay untouched.
        EXPECT_EQ(states.word(1 - c.word), 0u) << "key " << c.key;
        EXPECT_EQ(states.test(static_cast<eKXKeyCode>(c.key)), c.bits != 0) << "key " << c.key;
    }
    // The exclusive or keeps the keys whose state differs. End is held in both sets and drops out,
    // leaving A as released and PrtScr as pressed.
    KXKeyStates before, after;
    before.set(KX_KEY_A);
    before.set(KX_KEY_END);
    after.set(KX_KEY_END);
    after.set(KX_KEY_PRTSCR);
    std::vector<int> changed;
    (before ^ after).forEach([&](eKXKeyCode k) { changed.push_back(k); });
    EXPECT_EQ(changed, (std::vector<int>{KX_KEY_A, KX_KEY_PRTSCR}));
}

TEST(InputRecords, TypedIndices)
{
    // The default index holds -1 and is not valid as a slot, yet -1 is part of the walk order
    // below, so it must still compare and hash like the others.
    EXPECT_FALSE(GamepadIndex().isValid());
    EXPECT_EQ(GamepadIndex().get(), -1);
    EXPECT_EQ(FireButtonIndex().get(), 0u);
    EXPECT_LT(GamepadIndex(-1), GamepadIndex(0));
    std::map<GamepadIndex, int> ordered;
    std::unordered_map<GamepadIndex, int> hashed;
    for (GamepadIndex g : kGamepadIndicesInWalkOrder) {
        ordered[g] = g.get();
        hashed[g] = g.get();
    }
    std::vector<int> walked;
    // std::map iterates by operator<, so the result is ascending whatever order the indices were
    // inserted in.
    for (const auto& [g, v] : ordered)
        walked.push_back(v);
    EXPECT_EQ(walked, (std::vector<int>{-1, 0, 1, 2, 3}));
    EXPECT_EQ(hashed.at(GamepadIndex(2)), 2);
}

TEST(InputRecords, InputFormNames)
{
    const std::pair<int, const char*> cases[] = {
        {0, "INPUT_FORM_NONE"},       {1, "INPUT_FORM_TOUCH"},   {3, "INPUT_FORM_GAMEPAD"},
        {5, "INPUT_FORM_MOUSE"},      {6, "INPUT_FORM_PEN"},     {7, "NUM_INPUT_FORMS"},
        {8, "INPUT_FORM_UNKNOWN"},    {9, "INPUT_FORM_UNKNOWN"}, {-1, "INPUT_FORM_UNKNOWN"},
    };
    for (const auto& [value, name] : cases)
        EXPECT_EQ(toString(static_cast<INPUT_FORM>(value)), name) << value;
}

} // namespace
