/*
 * Checks ParseInputSpecs, which turns a configuration text into an InputMap, an error message and
 * log lines. The bulk is a table of texts: RunCase parses each one with recovery off and on, then
 * compares the game mappings as a list of differences from the default map, so that a case names
 * just the entries it changes. A case can add its own check for settings, delays, cycles and
 * typing mappings. Separate tests cover the exact log lines, the choice of blocks by player, and
 * the limits on nested delays and on the number of cycles.
 */
#include "connection/InputMap.h"

#include "log/CaptureDestination.h"
#include "log/KXLog.h"
#include "osa/KXKeyCode.h"
#include "osa/OSAString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace velmora;

// K, J and Axis build the codes the cases expect, with the casts from int in one place. Several
// cases spell codes in hex instead, which pins the bit layout itself and not just agreement with
// these builders.
uint32_t K(int key)
{
    return MapKeyCode(static_cast<uint32_t>(key));
}
// Joysticks count from 1, as in the text, but signal is a button index from 0 or a direction
// constant: J(1, 0) is the text's j1.b1, and j2 codes begin with 0x0201.
uint32_t J(int joystick, uint32_t signal)
{
    return MapJoystickCode(static_cast<uint32_t>(joystick), signal);
}
// Axes count from 0 here and from 1 in the text, so a1 is Axis(0). The code holds the axis above a
// 16-bit signed scale in which 0x1000 is one: a2*-1 becomes 0x0401F000 and a.left.x*0.5 becomes
// 0x04000800.
uint32_t Axis(int axis, int scale = MAP_ANALOGUE_UNIT_SCALE)
{
    return MapAnalogueCode(static_cast<uint32_t>(axis), scale);
}

// Marks a default source that has no entry at all.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// One source with its targets in the order they were added. The defaulted comparison makes that
// order count, so a test also fails when the right targets come in the wrong order.
struct Entry {
    uint32_t source;
    std::vector<uint32_t> targets;
    bool operator==(const Entry&) const = default;
};
using Entries = std::vector<Entry>;

// Formats the entries in hex, one source to a line, for the failure message of RunCase. The
// longest piece written to the buffer is 14 characters, well within its 32 bytes.
std::string Describe(const Entries& entries)
{
    std::string out;
    char buffer[32];
    for (const Entry& e : entries) {
        std::snprintf(buffer, sizeof buffer, "\n  %08x ->", e.source);
        out += buffer;
        for (uint32_t t : e.targets) {
            std::snprintf(buffer, sizeof buffer, " %08x", t);
            out += buffer;
        }
    }
    return out;
}

// Lists the sources that the default map holds. The list is built on the first call and shared
// afterwards, so callers get a const reference that stays valid. A change to the parser's default
// map has to be repeated here, or the differences computed from this list will show up in nearly
// every case.
const std::vector<uint32_t>& DefaultSources()
{
    static const std::vector<uint32_t> sources = [] {
        std::vector<uint32_t> s{MAP_CODE_START, MAP_CODE_COIN};
        // Both ends are included, so this adds KX_KEY_LAST + 1 keys, key 0 among them.
        for (int k = 0; k <= KX_KEY_LAST; ++k)
            s.push_back(K(k));
        for (int j = 1; j <= 3; ++j) {
            for (uint32_t b = 0; b < 8; ++b)
                s.push_back(J(j, b));
            for (uint32_t d : {MAP_JOY_UP, MAP_JOY_DOWN, MAP_JOY_LEFT, MAP_JOY_RIGHT})
                s.push_back(J(j, d));
        }
        for (int a = 0; a < 6; ++a)
            s.push_back(Axis(a));
        return s;
    }();
    return sources;
}

// Every entry that differs from the default map (each default source mapped to itself).
Entries ChangedFromDefault(const MappingTable& table)
{
    Entries changed;
    const std::set<uint32_t> defaults(DefaultSources().begin(), DefaultSources().end());
    for (uint32_t s : defaults)
        if (!table.count(s))
            changed.push_back({s, {kNoEntry}});
    for (const auto& [source, targets] : table)
        if (!defaults.count(source) || targets != std::vector<uint32_t>{source})
            changed.push_back({source, targets});
    // The missing sources were added before the changed ones, so the list needs sorting to line up
    // with the one from Expected.
    std::sort(changed.begin(), changed.end(), [](const Entry& a, const Entry& b) { return a.source < b.source; });
    return changed;
}

// The expected changes in order, without entries that name the default; with the map
// rules, also what every map block's own rules do with their defaults: the arrows take
// joystick 1's directions and Z fires button 1.
Entries Expected(Entries entries, bool mapRules)
{
    const Entry rules[] = {
        {K(KX_KEY_UP), {J(1, MAP_JOY_UP)}},       {K(KX_KEY_DOWN), {J(1, MAP_JOY_DOWN)}},
        {K(KX_KEY_LEFT), {J(1, MAP_JOY_LEFT)}},   {K(KX_KEY_RIGHT), {J(1, MAP_JOY_RIGHT)}},
        {K(KX_KEY_Z), {J(1, MAP_JOY_BUTTON_A)}},
    };
    // A rule is added only when the case does not list that source itself, so an explicit entry
    // wins. In the case "key to a joystick button" Z is listed already, and just the four arrows
    // are added.
    for (const Entry& r : rules)
        if (mapRules && std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.source == r.source; }))
            entries.push_back(r);
    // ChangedFromDefault never reports a source mapped to itself alone, so such an entry could not
    // match. Since this runs after the rules are added, a case can cancel a rule by listing the
    // key as its own target.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry& e) { return e.targets == std::vector<uint32_t>{e.source}; }),
                  entries.end());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.source < b.source; });
    return entries;
}

// One text with all that is expected of it. The table uses designated initialisers, which must
// follow the order of declaration, so moving a field here breaks the entries that name it.
struct ParseCase {
    const char* name;
    const char* text;
    const char* error = "";              // with recovery off; empty: the text parses
    const char* recoveredError = nullptr; // with recovery on; null: the same as error
    bool mapRules = false;               // a map block ran its rules with their defaults
    Entries game = {};                   // every game entry that differs from the default map
    // Runs after the parse and the table comparison. For a text with an expected error it runs
    // just once, on the map that recovery produced.
    void (*check)(const InputMap&) = nullptr;
    // Counts from 0, while the prefixes in the text count from 1: the value 1 here reads the p2
    // blocks.
    int player = 0;
    // False leaves the game mappings to check, for texts such as all->none that change so many
    // entries that listing them would be unwieldy.
    bool exactGame = true;
};

// Positions in the messages count from 1 and come after skipped white space: in "map{k.A k.B}" the
// space is character 8, and the missing arrow is reported at 9. Version checks compare with 5, so
// version<5 fails and version<>4 passes.
const ParseCase kCases[] = {
    // The basics.
    {.name = "empty text", .text = ""},
    {.name = "only white space and comments", .text = " \t\r\n/* note */ / "},
    {.name = "key to a joystick button", .text = "map{k.Z->j1.b.a}", .mapRules = true,
     .game = {{K(KX_KEY_Z), {0x02000000}}}},
    {.name = "all to none silences every source but the fire key",
     .text = "map{all->none}",
     .check = [](const InputMap& m) {
         // Silencing keeps an entry with an empty list, so at() must find each source; a removed
         // entry would make it throw. The arrows stay silent as well, and only Z gets a target
         // back from the rules that run at the end of the block.
         for (uint32_t s : DefaultSources()) {
             const auto& t = m.gameMappings.at(s);
             if (s == K(KX_KEY_Z))
                 EXPECT_EQ(t, std::vector<uint32_t>{J(1, MAP_JOY_BUTTON_A)}) << "automapfire=1 maps Z again";
             else
                 EXPECT_TRUE(t.empty()) << std::hex << s;
         }
     },
     .exactGame = false},
    {.name = "default target is the source", .text = "map{k.Q->default}", .mapRules = true},
    {.name = "repeats and none removed", .text = "map{k.A->k.B+k.B+none}", .mapRules = true,
     .game = {{K(KX_KEY_A), {K(KX_KEY_B)}}}},
    {.name = "ASCII case folding", .text = "MAP{K.a->J1.UP}", .mapRules = true,
     .game = {{K(KX_KEY_A), {J(1, MAP_JOY_UP)}}}},
    {.name = "UTF-8 bytes never fold", .text = "map{k.\xc3\xa4->k.B}", .error = "Unknown key at position 7",
     .mapRules = true},

    // Players and versions.
    {.name = "player 2 block for player 2", .text = "p2:map{k.A->j1.up}", .mapRules = true,
     .game = {{K(KX_KEY_A), {J(1, MAP_JOY_UP)}}}, .player = 1},
    {.name = "player 2 block skipped by player 1", .text = "p2:map{k.A->j1.up}"},
    {.name = "player 2 block skipped by player 4", .text = "player2:map{k.A->j1.up}", .player = 3},
    {.name = "version < 5 fails", .text = "version<5?vj{count=2}",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 1); }},
    {.name = "version >= 5 passes", .text = "version>=5?vj{count=2}",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 2); }},
    {.name = "both prefixes pass", .text = "version<>4?p1:vj{count=3}",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 3); }},
    {.name = "both prefixes, player fails", .text = "version=5?p3:vj{count=3}",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 1); }},
    {.name = "prefixes on directives", .text = "map{version<5?k.A->k.B;p1:k.C->k.D;p2:k.E->k.F}",
     .mapRules = true, .game = {{K(KX_KEY_C), {K(KX_KEY_D)}}}},

    // Lexical traps.
    {.name = "F10 before F1", .text = "map{k.F10->k.F1}", .mapRules = true,
     .game = {{K(KX_KEY_F10), {K(KX_KEY_F1)}}}},
    {.name = "ESCAPE before ESC", .text = "map{k.escape->k.esc+k.ESCAPE}", .mapRules = true},
    {.name = "truex is true then x", .text = "map{stickykeys=truex}",
     .error = "Missing ; or } after directive at position 20", .mapRules = true,
     .check = [](const InputMap& m) { EXPECT_TRUE(m.stickyKeys); }},
    {.name = "boolean spellings", .text = "vj{autocenter0=off;autocenter1=0;sendthumb0=false;senddpad0=on}",
     .check = [](const InputMap& m) {
         // Covers the spellings off, 0, false and on; 1 and true appear in other cases.
         EXPECT_FALSE(m.autoCentreStick0);
         EXPECT_FALSE(m.autoCentreStick1);
         EXPECT_FALSE(m.sendThumb0);
         EXPECT_TRUE(m.sendDpad0);
     }},
    {.name = "semicolon between blocks", .text = "vj{count=2};map{k.A->k.B}",
     .error = "Unrecognised text in input configuration string at position 12",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 2); }},
    {.name = "text ending inside a comment", .text = "map{k.A->k.B} /* open", .mapRules = true,
     .game = {{K(KX_KEY_A), {K(KX_KEY_B)}}}},
    {.name = "block ending inside a comment", .text = "map{k.A->k.B /* open",
     .error = "Block missing } at position 21", .game = {{K(KX_KEY_A), {K(KX_KEY_B)}}}},
    {.name = "lone slashes are white space", .text = "map{k.A/->/k.B;/}", .mapRules = true,
     .game = {{K(KX_KEY_A), {K(KX_KEY_B)}}}},

    // Settings.
    {.name = "settings of a block restart from the defaults", .text = "vj{count=3}vj{autocenter0=off}",
     .check = [](const InputMap& m) {
         // The second block does not name count, so the 3 from the first block must go back to the
         // default of 1 and not carry over.
         EXPECT_EQ(m.virtualStickCount, 1);
         EXPECT_FALSE(m.autoCentreStick0);
     }},
    {.name = "swipe settings", .text = "swipe{tapandhold=1;mouseboost=2.5;mousetrackingspeed=-12.25;touchscaling=+3}",
     .check = [](const InputMap& m) {
         // The numbers cover a fraction, a minus sign and a plus sign. tapAndSwipe is not named in
         // the text and must not be switched on along with tapAndHold.
         EXPECT_TRUE(m.tapAndHold);
         EXPECT_FALSE(m.tapAndSwipe);
         EXPECT_FLOAT_EQ(m.mouseBoost, 2.5f);
         EXPECT_FLOAT_EQ(m.mouseTrackingSpeed, -12.25f);
         EXPECT_FLOAT_EQ(m.touchScaling, 3.0f);
     }},
    {.name = "a map block turns autowsadjoy off", .text = "map{diagonals=0}", .mapRules = true,
     .check = [](const InputMap& m) {
         EXPECT_FALSE(m.diagonals);
         EXPECT_FALSE(m.autoWSADJoy);
     }},
    {.name = "without a map block autowsadjoy stays on", .text = "vj{count=1}",
     .check = [](const InputMap& m) { EXPECT_TRUE(m.autoWSADJoy); }},
    {.name = "vkeymap setting", .text = "vkeymap{shifttoggles=false}",
     .check = [](const InputMap& m) {
         // A block that holds only a setting leaves the typing table empty. Compare the case
         // "typing map disables the other keys", where a single mapping fills it.
         EXPECT_FALSE(m.shiftToggles);
         EXPECT_TRUE(m.typingMappings.empty());
     }},
    {.name = "damping", .text = "map{damping a3=0.5;damping a.trig.l=2}", .mapRules = true,
     .check = [](const InputMap& m) {
         // The map is keyed by axis index from 0, so a3 is stored under 2 and the left trigger
         // under 4. Axes that the text does not name get no entry.
         EXPECT_EQ(m.damping, (std::map<int, float>{{2, 0.5f}, {4, 2.0f}}));
     }},

    // Mapping items.
    {.name = "negative scale keeps its axis", .text = "map{k.A->a2*-1}", .mapRules = true,
     .game = {{K(KX_KEY_A), {0x0401F000}}}},
    {.name = "axes and scales",
     .text = "map{k.A->a.left.x*0.5+a.right.y*-8+a.trig.r*7.999756+a6}", .mapRules = true,
     .game = {{K(KX_KEY_A), {0x04000800, 0x04038000, 0x04057FFF, 0x04051000}}}},
    {.name = "joystick signals",
     .text = "map{k.A->j2.trigger.l+j3.trig.right+j1.shoulder.r+j1.lstick.d+j1.rstick.press+j3.b26+j1.b.y+j2.left}",
     .mapRules = true,
     .game = {{K(KX_KEY_A), {0x02010010, 0x02020011, 0x02000005, 0x02000015, 0x02000007, 0x02020019, 0x02000003,
                             0x02010300}}}},
    {.name = "visual buttons", .text = "map{v1.1->v256.256;k.B->start+coin}", .mapRules = true,
     .game = {{0x03000000, {0x03FF00FF}}, {K(KX_KEY_B), {MAP_CODE_START, MAP_CODE_COIN}}}},
    {.name = "nested delays", .text = "map{k.A->delay(100,delay(200+50,k.A))}", .mapRules = true,
     .game = {{K(KX_KEY_A), {0x05000001}}},
     .check = [](const InputMap& m) {
         // The inner delay is finished first and takes index 0; the outer one takes index 1 and
         // points back to it with 0x05000000. Key A gets the outer one, 0x05000001. A duration
         // written as 200+50 is split into delay and pulse.
         ASSERT_EQ(m.delays.size(), 2u);
         EXPECT_EQ(m.delays[0].delay, 200u);
         EXPECT_EQ(m.delays[0].pulse, 50u);
         EXPECT_EQ(m.delays[0].target, K(KX_KEY_A));
         EXPECT_EQ(m.delays[1].delay, 100u);
         EXPECT_EQ(m.delays[1].target, 0x05000000u);
     }},
    {.name = "cycle", .text = "map{cycle k.Q,k.E->[j1.b1,j1.b2]}", .mapRules = true,
     .game = {{K(KX_KEY_Q), {0x06000000}}, {K(KX_KEY_E), {0x06010000}}},
     .check = [](const InputMap& m) {
         // Both keys refer to the same cycle. The low 16 bits of their codes hold its index and
         // bit 16 tells the second source, which steps backwards, from the first: Q gets
         // 0x06000000 and E gets 0x06010000.
         ASSERT_EQ(m.cycles.size(), 1u);
         EXPECT_EQ(m.cycles[0].targets, (std::vector<uint32_t>{0x02000000, 0x02000001}));
     }},
    {.name = "second cycle without a decrement", .text = "map{cycle k.Q,none->[k.A];cycle none,k.W->[delay(5,k.B),none]}",
     .mapRules = true, .game = {{K(KX_KEY_Q), {0x06000000}}, {K(KX_KEY_W), {0x06010001}}},
     .check = [](const InputMap& m) {
         // A cycle takes an index even if one of its sources is none, so W gets 0x06010001. Inside
         // the list none stays as a target of its own, unlike in a plain mapping, where it is
         // dropped.
         ASSERT_EQ(m.cycles.size(), 2u);
         EXPECT_EQ(m.cycles[1].targets, (std::vector<uint32_t>{0x05000000, MAP_CODE_NONE}));
     }},
    {.name = "auto ranges", .text = "map{all->none;automapfire=0;auto C-A,Z,F15-F15}",
     .check = [](const InputMap& m) {
         // C-A is written backwards and must still cover A, B and C, while F15-F15 is a range of
         // one key. automapfire=0 is needed for Z to keep its own code.
         for (int k : {KX_KEY_A, KX_KEY_B, KX_KEY_C, KX_KEY_Z, KX_KEY_F15})
             EXPECT_EQ(m.gameMappings.at(K(k)), std::vector<uint32_t>{K(k)}) << k;
         // D lies just outside the range, so it must still be silent from all->none.
         EXPECT_TRUE(m.gameMappings.at(K(KX_KEY_D)).empty());
     },
     .exactGame = false},
    {.name = "auto all keeps the arrows", .text = "map{auto all}",
     .check = [](const InputMap& m) {
         // Only keys are left after auto all: the size is one less than the number of key codes
         // from 0 to KX_KEY_LAST, and the start code has no entry. With joystick 1's directions
         // gone too, the up arrow keeps its own code, yet Z still becomes fire.
         EXPECT_EQ(m.gameMappings.size(), size_t(KX_KEY_LAST));
         EXPECT_EQ(m.gameMappings.at(K(KX_KEY_UP)), std::vector<uint32_t>{K(KX_KEY_UP)});
         EXPECT_EQ(m.gameMappings.at(K(KX_KEY_Z)), std::vector<uint32_t>{J(1, MAP_JOY_BUTTON_A)});
         EXPECT_FALSE(m.gameMappings.count(MAP_CODE_START));
     },
     .exactGame = false},
    {.name = "automapfire 3", .text = "map{automapfire=3}", .mapRules = true,
     .game = {{K(KX_KEY_X), {J(1, 1)}}, {K(KX_KEY_C), {J(1, 2)}}}},
    {.name = "automapfire 9 stops at COMMA", .text = "map{automapfire=9;autocursorjoy=0}",
     .game = {{K(KX_KEY_Z), {J(1, 0)}}, {K(KX_KEY_X), {J(1, 1)}}, {K(KX_KEY_C), {J(1, 2)}},
              {K(KX_KEY_V), {J(1, 3)}}, {K(KX_KEY_B), {J(1, 4)}}, {K(KX_KEY_N), {J(1, 5)}},
              {K(KX_KEY_M), {J(1, 6)}}, {K(KX_KEY_COMMA), {J(1, 7)}}}},
    {.name = "autocoinstart", .text = "map{autocoinstart=1;automapfire=0;autocursorjoy=0}",
     .game = {{MAP_CODE_START, {MAP_CODE_COIN, 0x05000000}}, {K(KX_KEY_1), {MAP_CODE_COIN, 0x05000000}}},
     .check = [](const InputMap& m) {
         // The start source and key 1 both send the coin at once and share this one delay, which
         // sends start after 500. A pulse of 0 is what a delay has when none is given.
         ASSERT_EQ(m.delays.size(), 1u);
         EXPECT_EQ(m.delays[0].delay, 500u);
         EXPECT_EQ(m.delays[0].target, MAP_CODE_START);
         EXPECT_EQ(m.delays[0].pulse, 0u);
     }},
    {.name = "autojoystick and autoanalogue append",
     .text = "map{j1.up->k.UP;a1->k.X;autojoystick=1;autoanalogue=1;automapfire=0}",
     .game = {{J(1, MAP_JOY_UP), {K(KX_KEY_UP), J(1, MAP_JOY_UP)}}, {Axis(0), {K(KX_KEY_X), Axis(0)}},
              {K(KX_KEY_UP), {K(KX_KEY_UP), J(1, MAP_JOY_UP)}}, {K(KX_KEY_DOWN), {J(1, MAP_JOY_DOWN)}},
              {K(KX_KEY_LEFT), {J(1, MAP_JOY_LEFT)}}, {K(KX_KEY_RIGHT), {J(1, MAP_JOY_RIGHT)}}}},
    {.name = "WSAD from the cursor, then from the joystick",
     .text = "map{j1.up->k.E;k.UP->k.Q;autocursorjoy=0;autowsadcursor=1;autowsadjoy=1;automapfire=0}",
     .game = {{J(1, MAP_JOY_UP), {K(KX_KEY_E)}}, {K(KX_KEY_UP), {K(KX_KEY_Q)}}, {K(KX_KEY_W), {K(KX_KEY_E)}},
              {K(KX_KEY_S), {J(1, MAP_JOY_DOWN)}}, {K(KX_KEY_A), {J(1, MAP_JOY_LEFT)}},
              {K(KX_KEY_D), {J(1, MAP_JOY_RIGHT)}}}},
    {.name = "typing map disables the other keys", .text = "vkeymap{k.A->k.B}",
     .check = [](const InputMap& m) {
         // One typing mapping gives an entry to each key but KX_KEY_NONE. Keys that the text does
         // not mention get KX_KEY_NONE as their target, not an empty list, so code that reads this
         // table must expect that value.
         EXPECT_EQ(m.typingMappings.size(), size_t(KX_KEY_LAST));
         EXPECT_EQ(m.typingMappings.at(K(KX_KEY_A)), std::vector<uint32_t>{K(KX_KEY_B)});
         EXPECT_EQ(m.typingMappings.at(K(KX_KEY_PRTSCR)), std::vector<uint32_t>{K(KX_KEY_NONE)});
         EXPECT_FALSE(m.typingMappings.count(K(KX_KEY_NONE)));
     }},

    // Errors, with what recovery keeps.
    {.name = "scale out of range", .text = "map{a1*9->a1}", .error = "Analogue scaling out of range at position 9",
     .mapRules = true},
    {.name = "typing sources are keys", .text = "vkeymap{j1.up->k.A}",
     .error = "Source must be keyboard only in this block at position 14"},
    {.name = "empty directive", .text = "map{;}", .error = "Unknown setting name or mapping source at position 5",
     .mapRules = true},
    {.name = "empty block", .text = "map{}", .error = "Unknown setting name or mapping source at position 5",
     .mapRules = true},
    {.name = "error just before the closing brace", .text = "map{k.A->k.B;k.C->j9.up}",
     .error = "Joystick number out of range at position 21", .mapRules = true,
     .game = {{K(KX_KEY_A), {K(KX_KEY_B)}}}},
    {.name = "recovery goes on after each error", .text = "map{k.A->k.;k.B->k.C;k.D->}",
     .error = "Unknown key at position 12", .recoveredError = "Missing mapping target after + at position 27",
     .game = {{K(KX_KEY_B), {K(KX_KEY_C)}}}},
    {.name = "missing arrow", .text = "map{k.A k.B}", .error = "Missing -> at position 9", .mapRules = true},
    {.name = "missing brace", .text = "map k.A->k.B}", .error = "Missing { at position 5"},
    {.name = "missing target after plus", .text = "map{k.A->k.B+}",
     .error = "Missing mapping target after + at position 14"},
    {.name = "none to all", .text = "map{none->all}", .error = "Cannot use default/all in this context at position 14",
     .mapRules = true},
    {.name = "unknown setting in vj", .text = "vj{cont=2;count=4}", .error = "Unknown setting name at position 4",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 4); }},
    {.name = "missing equals", .text = "vj{count 2}", .error = "Missing = at position 10"},
    {.name = "bad boolean", .text = "vj{sendthumb0=maybe}", .error = "Couldn't read boolean at position 15"},
    {.name = "integer overflow", .text = "vj{count=2147483648}", .error = "Couldn't read integer at position 20"},
    {.name = "largest integer", .text = "vj{count=2147483647}",
     .check = [](const InputMap& m) { EXPECT_EQ(m.virtualStickCount, 2147483647); }},
    {.name = "float that does not stay finite",
     .text = "swipe{mouseboost=1000000000000000000000000000000000000000000}",
     .error = "Couldn't read float at position 61",
     .check = [](const InputMap& m) { EXPECT_FLOAT_EQ(m.mouseBoost, 1.0f); }},
    {.name = "float without digits", .text = "swipe{mouseboost=-x}", .error = "Couldn't read float at position 18"},
    {.name = "end of text at an integer", .text = "vj{count=", .error = "Unexpected end-of-file at integer at position 10"},
    {.name = "missing version comparison", .text = "version!5?vj{count=2}",
     .error = "Missing version comparison at position 8",
     .recoveredError = "Unrecognised text in input configuration string at position 21"},
    {.name = "missing target version", .text = "map{version>x?k.A->k.B}",
     .error = "Couldn't read integer at position 13 (Couldn't read target version)", .mapRules = true},
    {.name = "missing question mark", .text = "map{version>4 k.A->k.B}",
     .error = "Missing ? after version check at position 15", .mapRules = true},
    {.name = "missing player number", .text = "map{p:k.A->k.B}", .error = "Missing player number at position 6",
     .mapRules = true},
    {.name = "player out of range", .text = "map{p5:k.A->k.B}", .error = "Player out of range at position 7",
     .mapRules = true},
    {.name = "missing colon", .text = "map{p1 k.A->k.B}", .error = "Missing : after player number at position 8",
     .mapRules = true},
    {.name = "skipped block never closed", .text = "p2:map{k.A->k.B",
     .error = "Missing } in block following version/player prefix at position 16"},
    {.name = "skipped directive never ended", .text = "map{p2:k.A->k.B",
     .error = "Missing ; or } after directive following version/player prefix at position 16"},
    {.name = "unknown left axis", .text = "map{k.A->a.left.z}", .error = "Unknown left axis at position 17",
     .mapRules = true},
    {.name = "axis out of range", .text = "map{k.A->a7}", .error = "Analogue axis out of range at position 12",
     .mapRules = true},
    {.name = "missing joystick number", .text = "map{k.A->j.up}",
     .error = "Couldn't read integer at position 11 (Missing joystick number)", .mapRules = true},
    {.name = "button out of range", .text = "map{k.A->j1.b27}", .error = "Button number out of range at position 16",
     .mapRules = true},
    {.name = "visual bank out of range", .text = "map{k.A->v257.1}",
     .error = "Visual bank number out of range at position 14", .mapRules = true},
    {.name = "missing pulse", .text = "map{k.A->delay(5+,k.B)}",
     .error = "Couldn't read integer at position 18 (Missing pulse duration)", .mapRules = true},
    {.name = "missing close of a delay", .text = "map{k.A->delay(5,k.B;k.C->k.D}", .error = "Missing ) at position 21",
     .mapRules = true, .game = {{K(KX_KEY_C), {K(KX_KEY_D)}}}},
    {.name = "all inside a delay", .text = "map{k.A->delay(5,all)}",
     .error = "Cannot use default/all in this context at position 21", .mapRules = true},
    {.name = "cycle of all", .text = "map{cycle all,k.E->[k.A]}",
     .error = "Cycle increment cannot be default/all at position 14", .mapRules = true},
    {.name = "cycle without items", .text = "map{cycle k.Q,k.E->[]}",
     .error = "Missing mapping item in cycle at position 21", .mapRules = true},
    {.name = "cycle list not closed", .text = "map{cycle k.Q,k.E->[k.A k.B]}",
     .error = "Missing , or ] at position 25", .mapRules = true},
    {.name = "typing cycle source", .text = "vkeymap{cycle j1.up,none->[k.A]}",
     .error = "Cycle increment must be keyboard only in this block at position 20"},
};

std::string Narrow(const std::wstring& w)
{
    return toString(w);
}

// Parses one case in one mode and checks the message, the return value and, where the parse ran to
// its end, the map.
void RunCase(const ParseCase& c, bool recover)
{
    SCOPED_TRACE(std::string(c.name) + (recover ? " (recovery on)" : " (recovery off)") + ": " + c.text);
    InputMap map;
    // A text that parses must leave the message empty, and the initial value shows whether the
    // parser really clears it.
    std::wstring error = L"stale";
    const bool ok = ParseInputSpecs(toWstring(c.text), map, error, recover, c.player);
    // With recovery on, a later error replaces an earlier one. In "map{k.A->k.;k.B->k.C;k.D->}"
    // the message is first about position 12 and ends up about the missing target at 27.
    const std::string expected = recover && c.recoveredError ? c.recoveredError : c.error;
    EXPECT_EQ(Narrow(error), expected);
    // With recovery on, the parse reports success even after errors, so callers in that mode have
    // to look at the message to learn of them.
    EXPECT_EQ(ok, recover || expected.empty());
    if (!recover && !expected.empty())
        return; // a failed parse leaves the map as it stopped
    if (c.exactGame) {
        const Entries want = Expected(c.game, c.mapRules);
        const Entries got = ChangedFromDefault(map.gameMappings);
        EXPECT_EQ(got, want) << "got" << Describe(got) << "\nwant" << Describe(want);
    }
    if (c.check)
        c.check(map);
}

TEST(InputMap, ParseTable)
{
    for (const ParseCase& c : kCases) {
        RunCase(c, false);
        RunCase(c, true);
    }
}

// Returns the level and message of each line logged during one parse. Both the result and the
// error text of the parse are ignored, so texts that fail can be passed too.
std::vector<std::pair<KXLogLevel, std::string>> ParseAndCapture(const char* text, bool recover, int player)
{
    CaptureDestination capture;
    // The log is given the address of a local object, so the destination has to be removed again
    // before this function returns. Registering it just around the parse also keeps other lines
    // out.
    KXLogAddDestination(&capture);
    InputMap map;
    std::wstring error;
    ParseInputSpecs(toWstring(text), map, error, recover, player);
    KXLogRemoveDestination(&capture);
    std::vector<std::pair<KXLogLevel, std::string>> lines;
    for (const LogLine& l : capture.Lines())
        lines.emplace_back(l.level, MessageOf(l.text));
    return lines;
}

// Compares whole sequences of lines, so a line added, dropped, reordered or logged at another
// level fails here. The player number in the lines counts from 0.
TEST(InputMap, LogLines)
{
    using Lines = std::vector<std::pair<KXLogLevel, std::string>>;
    // The text is an argument of the lines, never their format.
    EXPECT_EQ(ParseAndCapture("p2:map{k.A->k.;k.B->k.C}%s%n", true, 1),
              (Lines{{LOG_LEVEL_IMPORTANT, "Input parser: Version 5 player 1 parsing \"p2:map{k.A->k.;k.B->k.C}%s%n\""},
                     {LOG_LEVEL_ERROR, "Input parser error: Unknown key at position 15"},
                     {LOG_LEVEL_IMPORTANT, "Input parser: resuming from next ';' (position 15)"},
                     {LOG_LEVEL_ERROR, "Input parser: Unrecognised text at position 25 - parsing stopped early"}}));
    // The text has 24 characters, so a skip to 25 means just past the closing brace. The bad key
    // inside the block raises no error, since a skipped block is not parsed for its contents.
    EXPECT_EQ(ParseAndCapture("p2:map{k.A->k.;k.B->k.C}", false, 0),
              (Lines{{LOG_LEVEL_IMPORTANT, "Input parser: Version 5 player 0 parsing \"p2:map{k.A->k.;k.B->k.C}\""},
                     {LOG_LEVEL_IMPORTANT, "Input parser: Version/player check skipped block to 25"},
                     {LOG_LEVEL_INFO, "Parsed input map 'p2:map{k.A->k.;k.B->k.C}'"}}));
    EXPECT_EQ(ParseAndCapture("vj{COUNT=2}", false, 0),
              (Lines{{LOG_LEVEL_IMPORTANT, "Input parser: Version 5 player 0 parsing \"vj{COUNT=2}\""},
                     {LOG_LEVEL_INFO, " GetSetting: Found token 'count' because 'COUNT'"},
                     {LOG_LEVEL_INFO, "Parsed input map 'vj{COUNT=2}'"}}));
    // An error with a detail gives two lines here, while the error string joins them as "Couldn't
    // read integer at position 11 (Missing joystick number)".
    EXPECT_EQ(ParseAndCapture("map{k.A->j.up}", false, 0),
              (Lines{{LOG_LEVEL_IMPORTANT, "Input parser: Version 5 player 0 parsing \"map{k.A->j.up}\""},
                     {LOG_LEVEL_ERROR, "Input parser error: Couldn't read integer at position 11"},
                     {LOG_LEVEL_ERROR, "Input parser error (additional): Missing joystick number"},
                     {LOG_LEVEL_IMPORTANT, "Input parser couldn't recover from this error."}}));
    EXPECT_EQ(ParseAndCapture("map{k.A->k.B;k.C->j1.bx", true, 0).back(),
              std::make_pair(LOG_LEVEL_IMPORTANT, std::string("Input parser: hit end of string during recovery")));
}

TEST(InputMap, EachPlayerReadsItsOwnBlocks)
{
    // The first block has no prefix and applies to each player, so the 9 has to be overwritten by
    // the player's own block. Were foreign blocks not skipped, the last one would win and all
    // would end with 4. The prefixes also mix short, long and upper-case forms.
    const std::wstring text = L"vj{count=9}p1:vj{count=1}player2:vj{count=2}p3:vj{count=3}P4:vj{count=4}";
    for (int player = 0; player < 4; ++player) {
        InputMap map;
        std::wstring error;
        EXPECT_TRUE(ParseInputSpecs(text, map, error, false, player));
        EXPECT_EQ(map.virtualStickCount, player + 1) << "player " << player;
    }
}

TEST(InputMap, DelaysNestSixteenDeep)
{
    // Builds a mapping with the given number of delays inside each other: a depth of 2 gives
    // "map{k.A->delay(1,delay(1,k.B))}".
    const auto nested = [](int depth) {
        std::string text = "map{k.A->";
        for (int i = 0; i < depth; ++i)
            text += "delay(1,";
        text += "k.B";
        text += std::string(depth, ')');
        return text + "}";
    };
    InputMap map;
    std::wstring error;
    EXPECT_TRUE(ParseInputSpecs(toWstring(nested(16)), map, error, false, 0));
    EXPECT_EQ(map.delays.size(), 16u);
    // Indexes are given from the inside out, so the outermost of sixteen delays is number 15, and
    // that is the one the key refers to.
    EXPECT_EQ(map.gameMappings.at(K(KX_KEY_A)), std::vector<uint32_t>{MapDelayCode(15)});
    // A delay names only earlier ones.
    for (size_t i = 1; i < map.delays.size(); ++i)
        EXPECT_EQ(map.delays[i].target, MapDelayCode(static_cast<uint32_t>(i - 1)));

    // The expected position is 143: 9 characters up to the arrow, 16 times the 8 of "delay(1,", 5
    // for the word "delay", and 1 because positions count from 1.
    EXPECT_FALSE(ParseInputSpecs(toWstring(nested(17)), map, error, false, 0));
    // At the "(" of the seventeenth.
    EXPECT_EQ(Narrow(error), "Delays nested more than 16 deep at position " + std::to_string(9 + 16 * 8 + 5 + 1));
    // Far deeper than any stack allows, had it recursed without a bound.
    EXPECT_TRUE(ParseInputSpecs(toWstring(nested(200000)), map, error, true, 0));
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves its position open.
    EXPECT_EQ(Narrow(error).rfind("Delays nested more than 16 deep", 0), 0u) << Narrow(error);
}

// A cycle's index has 16 bits in its code. One more, 0x10000, would spill into the bit that marks
// the backward step: the code for stepping cycle 65536 forwards would equal 0x06010000, which
// steps cycle 0 backwards.
TEST(InputMap, CycleIndexMustFitItsField)
{
    std::string text = "map{";
    // The inclusive bound writes 65537 cycles, one more than fit. Both sources are none, so the
    // cycles are stored without any key being mapped to them.
    for (int i = 0; i <= 0x10000; ++i)
        text += "cycle none,none->[k.A];";
    text += "}";
    InputMap map;
    std::wstring error;
    EXPECT_FALSE(ParseInputSpecs(toWstring(text), map, error, false, 0));
    // The 65536 cycles that fit are kept and the one too many is not added. The error comes after
    // that cycle has been read in full: 4 characters of "map{", 23 for each earlier cycle with its
    // semicolon, and 22 for the last one without it.
    EXPECT_EQ(map.cycles.size(), 0x10000u);
    EXPECT_EQ(Narrow(error), "Too many cycles at position " + std::to_string(4 + 0x10000 * 23 + 22 + 1));
}

} // namespace
