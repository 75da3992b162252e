// Blocks, prefixes, directives and the building of one player's input map.
#include "connection/InputMapParser.h"

#include "log/KXLog.h"
#include "osa/KXKeyCode.h"
#include "osa/OSAString.h"

#include <algorithm>
#include <unordered_set>

namespace velmora::inputmap {

namespace {

// Int, Bool and Real each fill the one member that matches the setting's type and leave the others
// zero. ParseSetting and ApplySettings pick the member by that type.
constexpr SettingValue Int(int v)
{
    return SettingValue{v, false, 0.0f};
}
constexpr SettingValue Bool(bool v)
{
    return SettingValue{0, v, 0.0f};
}
constexpr SettingValue Real(float v)
{
    return SettingValue{0, false, v};
}

// The settings of each block, in the order their names are tried.
const std::vector<Setting> kVjSettings = {
    {"count", SETTING_INTEGER, Int(1)},          {"havetapzone", SETTING_BOOLEAN, Bool(true)},
    {"autocenter0", SETTING_BOOLEAN, Bool(true)}, {"autocenter1", SETTING_BOOLEAN, Bool(true)},
    {"sendthumb0", SETTING_BOOLEAN, Bool(true)},  {"senddpad0", SETTING_BOOLEAN, Bool(true)},
};
// These are positions in kVjSettings, which ApplySettings uses to index the block's values. A
// setting added or moved in the table must be added or moved here too, or values land in the wrong
// fields.
enum { VJ_COUNT, VJ_HAVETAPZONE, VJ_AUTOCENTER0, VJ_AUTOCENTER1, VJ_SENDTHUMB0, VJ_SENDDPAD0 };

// Names are tried in table order as prefixes, so a name that begins another one would have to
// stand after it.
const std::vector<Setting> kSwipeSettings = {
    {"tapandhold", SETTING_BOOLEAN, Bool(false)},      {"tapandswipe", SETTING_BOOLEAN, Bool(false)},
    {"mouseboost", SETTING_FLOAT, Real(1.0f)},         {"onlyifpressed", SETTING_BOOLEAN, Bool(false)},
    {"mousetrackingspeed", SETTING_FLOAT, Real(50.0f)}, {"touchscaling", SETTING_FLOAT, Real(1.0f)},
};
// Must keep the order of kSwipeSettings.
enum { SWIPE_TAPANDHOLD, SWIPE_TAPANDSWIPE, SWIPE_MOUSEBOOST, SWIPE_ONLYIFPRESSED, SWIPE_MOUSETRACKINGSPEED,
       SWIPE_TOUCHSCALING };

// These defaults take effect whenever a map block is applied, whatever InputMap starts with:
// autoWSADJoy starts true there, but a map block that does not mention autowsadjoy sets it to
// false.
const std::vector<Setting> kMapSettings = {
    {"diagonals", SETTING_BOOLEAN, Bool(true)},
    {"stickykeys", SETTING_BOOLEAN, Bool(false)},
    {"autowsadjoy", SETTING_BOOLEAN, Bool(false)},
    {"autocursorjoy", SETTING_BOOLEAN, Bool(true)},
    {"autowsadcursor", SETTING_BOOLEAN, Bool(false)},
    {"automapfire", SETTING_INTEGER, Int(1)},
    {"autocoinstart", SETTING_BOOLEAN, Bool(false)},
    {"autojoystick", SETTING_BOOLEAN, Bool(false)},
    {"autoanalogue", SETTING_BOOLEAN, Bool(false)},
    {"flipanaloguex", SETTING_BOOLEAN, Bool(false)},
    {"flipanaloguey", SETTING_BOOLEAN, Bool(false)},
    {"forceanalogue", SETTING_BOOLEAN, Bool(false)},
    {"analoguexscale", SETTING_FLOAT, Real(1.0f)},
    {"analogueyscale", SETTING_FLOAT, Real(1.0f)},
    {"separatedpad", SETTING_BOOLEAN, Bool(false)},
    {"separatetriggers", SETTING_BOOLEAN, Bool(false)},
    {"initialstart", SETTING_BOOLEAN, Bool(true)},
    {"analogueleftdeadzone", SETTING_FLOAT, Real(1.0f)},
    {"analoguerightdeadzone", SETTING_FLOAT, Real(1.0f)},
};
// Must keep the order of kMapSettings; ApplySettings reads all of these positions.
enum { MAP_DIAGONALS, MAP_STICKYKEYS, MAP_AUTOWSADJOY, MAP_AUTOCURSORJOY, MAP_AUTOWSADCURSOR, MAP_AUTOMAPFIRE,
       MAP_AUTOCOINSTART, MAP_AUTOJOYSTICK, MAP_AUTOANALOGUE, MAP_FLIPANALOGUEX, MAP_FLIPANALOGUEY,
       MAP_FORCEANALOGUE, MAP_ANALOGUEXSCALE, MAP_ANALOGUEYSCALE, MAP_SEPARATEDPAD, MAP_SEPARATETRIGGERS,
       MAP_INITIALSTART, MAP_ANALOGUELEFTDEADZONE, MAP_ANALOGUERIGHTDEADZONE };

const std::vector<Setting> kVkeymapSettings = {
    {"shifttoggles", SETTING_BOOLEAN, Bool(true)},
};
enum { VKEYMAP_SHIFTTOGGLES };

// ScanSettings sizes its values from this table and ParseSetting indexes them by position in it,
// so both must ask for the same block.
const std::vector<Setting>& SettingsOf(eBlock block)
{
    switch (block) {
    case BLOCK_VJ:
        return kVjSettings;
    case BLOCK_SWIPE:
        return kSwipeSettings;
    case BLOCK_MAP:
        return kMapSettings;
    default:
        return kVkeymapSettings;
    }
}

// Case-insensitive compare of ASCII names (the rest of the text's bytes compare as they are).
int _wcsicmp(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned, so those above 127 sort after ASCII whether or not char
        // is signed.
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With no difference in the common part, the shorter name sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The setting a matched name stands for, looked up by name.
const Setting* GetSetting(const std::vector<Setting>& settings, const std::string& written, size_t& index)
{
    for (size_t i = 0; i < settings.size(); ++i) {
        if (_wcsicmp(settings[i].name, written) == 0) {
            KXLogLine(LOG_LEVEL_INFO, " GetSetting: Found token '%s' because '%s'", settings[i].name, written.c_str());
            // index is written only on a match; it is the position both in the table and in the
            // block's values.
            index = i;
            return &settings[i];
        }
    }
    return nullptr;
}

// Lists the sources that start as themselves and that "all" stands for: start, coin, the keys from
// code 0, and for each joystick eight buttons and four directions, plus six axes at unit scale.
// Trigger, stick and visual signals are not among them, so a mapping from "all" gives those no
// entry.
std::vector<uint32_t> MakeDefaultSources()
{
    std::vector<uint32_t> sources;
    sources.push_back(MAP_CODE_START);
    sources.push_back(MAP_CODE_COIN);
    for (uint32_t k = 0; k <= KX_KEY_LAST; ++k)
        sources.push_back(MapKeyCode(k));
    for (uint32_t j = 1; j <= 3; ++j) {
        for (uint32_t b = 0; b < 8; ++b)
            sources.push_back(MapJoystickCode(j, b));
        for (uint32_t d : {MAP_JOY_UP, MAP_JOY_DOWN, MAP_JOY_LEFT, MAP_JOY_RIGHT})
            sources.push_back(MapJoystickCode(j, d));
    }
    for (uint32_t axis = 0; axis < 6; ++axis)
        sources.push_back(MapAnalogueCode(axis));
    std::sort(sources.begin(), sources.end());
    return sources;
}

// The current targets of one source given to another; nothing to give when the source has
// no entry (it then stands for itself, which the copy must not silence).
void CopyTargets(MappingTable& table, uint32_t to, uint32_t from)
{
    // Inserting into a std::map leaves its iterators valid, so found can still be read if
    // table[to] creates a new entry.
    const auto found = table.find(from);
    if (found != table.end())
        table[to] = found->second;
}

} // namespace

// Built once, on the first call; Run and ParseMapping walk the same list.
const std::vector<uint32_t>& DefaultMapSources()
{
    static const std::vector<uint32_t> sources = MakeDefaultSources();
    return sources;
}

// Compacts each list in place, keeping the first occurrence of a target and the order: {none, A,
// B, A} becomes {A, B}. A list holding only none becomes empty but its entry stays, because an
// empty entry silences the source while a removed one would let it stand for itself.
void CleanUpTargets(MappingTable& table)
{
    std::unordered_set<uint32_t> seen;
    for (auto& [source, targets] : table) {
        seen.clear();
        size_t kept = 0;
        for (uint32_t t : targets)
            if (t != MAP_CODE_NONE && seen.insert(t).second)
                targets[kept++] = t;
        targets.resize(kept);
    }
}

// Delay and cycle codes hold an index into the lists chosen here, so a code from a typing mapping
// is meaningful only with the typing lists, and one from a game mapping only with the game lists.
InputSpecParser::BlockTarget InputSpecParser::TargetOf(eBlock block)
{
    if (block == BLOCK_VKEYMAP)
        return BlockTarget{block, m_map.typingMappings, m_map.typingDelays, m_map.typingCycles};
    return BlockTarget{block, m_map.gameMappings, m_map.delays, m_map.cycles};
}

void InputSpecParser::Run()
{
    // Game mappings start with each default source mapped to itself, and typing mappings start
    // empty. The self entries also give AfterMapBlock something to copy, such as the target of the
    // first joystick's up for the UP key.
    m_map.gameMappings.clear();
    m_map.typingMappings.clear();
    for (uint32_t source : DefaultMapSources())
        m_map.gameMappings[source] = {source};

    for (;;) {
        const eRound round = ScanKnownSettingBlock();
        if (round == ROUND_STOP)
            break;
        // No block at the end of the text is the normal finish; anything left over is
        // unrecognised.
        if (round == ROUND_NO_BLOCK) {
            SkipWhitespace();
            if (!m_state.text.atEnd()) {
                if (m_state.recover) {
                    // Only a log line, but the text is still what the parse ended with.
                    KXLogLine(LOG_LEVEL_ERROR, "Input parser: Unrecognised text at position %d - parsing stopped early",
                              Position1());
                    m_state.error = "Unrecognised text in input configuration string at position " +
                                    std::to_string(Position1());
                } else {
                    // Sets stopped directly, as no call to Recover follows. The recovering branch
                    // sets only the error text, which ParseInputSpecs passes on while still
                    // returning true.
                    Fail("Unrecognised text in input configuration string", true);
                    m_state.stopped = true;
                }
            }
            break;
        }
    }
    // Also after an error, so that whatever was mapped holds no none and no repeat.
    CleanUpTargets(m_map.gameMappings);
    // Only the tables are cleaned. The target lists inside cycles keep their none items and
    // repeats, which count as steps.
    CleanUpTargets(m_map.typingMappings);
}

// Version check: "version", a comparison, an integer and "?". Player check: "player" or
// "p", an integer 1 to 4 and ":". Both are always read; pass says whether both held.
bool InputSpecParser::ParsePrefixes(bool& pass)
{
    // A check that does not hold is no failure: the method returns true with pass false, and the
    // caller skips the block or directive. It returns false only for malformed prefixes. The
    // version check must be written before the player check.
    pass = true;
    if (Token("version")) {
        // The two-character comparisons are tried before the single ones they begin with; testing
        // "<" first would read "<>" or "<=" as "<" and then fail on the number.
        enum { EQ, NE, GE, GT, LE, LT } comparison;
        if (Token("="))
            comparison = EQ;
        else if (Token("<>"))
            comparison = NE;
        else if (Token(">="))
            comparison = GE;
        else if (Token(">"))
            comparison = GT;
        else if (Token("<="))
            comparison = LE;
        else if (Token("<"))
            comparison = LT;
        else {
            Fail("Missing version comparison");
            return false;
        }
        int target = 0;
        if (!ReadInteger(target)) {
            FailAdditional("Couldn't read target version");
            return false;
        }
        if (!Token("?")) {
            Fail("Missing ? after version check");
            return false;
        }
        const int v = kInputParserVersion;
        // The parser's version stands on the left: with version 5, "version>=3?" tests 5 >= 3 and
        // holds, while "version<5?" does not.
        const bool holds = comparison == EQ   ? v == target
                           : comparison == NE ? v != target
                           : comparison == GE ? v >= target
                           : comparison == GT ? v > target
                           : comparison == LE ? v <= target
                                              : v < target;
        pass = pass && holds;
    }
    // "player" goes first, or "p" would match it and leave "layer". Since a bare "p" opens a
    // player check, a block, setting or source name starting with p could not be reached.
    if (Token("player") || Token("p")) {
        SkipWhitespace();
        if (!TextReader::isDigit(m_state.text.peek())) {
            Fail("Missing player number");
            return false;
        }
        int number = 0;
        if (!ReadInteger(number))
            return false;
        if (number < 1 || number > 4) {
            Fail("Player out of range");
            return false;
        }
        if (!Token(":")) {
            Fail("Missing : after player number");
            return false;
        }
        // Players are written from 1 but passed in from 0, so "p2:" holds when m_state.player is
        // 1.
        pass = pass && number == m_state.player + 1;
    }
    return true;
}

// One round: optional prefixes and one block, tried as vj, swipe, map, vkeymap.
InputSpecParser::eRound InputSpecParser::ScanKnownSettingBlock()
{
    SkipWhitespace();
    const size_t start = m_state.text.position();
    bool pass = true;
    // After a successful recovery the text stands at the ";" or "}" that was found, not past it,
    // and the next round starts from there.
    if (!ParsePrefixes(pass))
        return Recover() ? ROUND_BLOCK : ROUND_STOP;

    eBlock block = BLOCK_NONE;
    if (Token("vj"))
        block = BLOCK_VJ;
    else if (Token("swipe"))
        block = BLOCK_SWIPE;
    else if (Token("map"))
        block = BLOCK_MAP;
    else if (Token("vkeymap"))
        block = BLOCK_VKEYMAP;
    if (block == BLOCK_NONE) {
        // Prefixes without a block are part of the unrecognised rest.
        m_state.text.seek(start);
        return ROUND_NO_BLOCK;
    }
    if (!pass) {
        TextReader& t = m_state.text;
        // Skips to the first "}" outside a comment; blocks do not nest, so that one ends the
        // block. None of its settings, mappings or follow-up rules take effect.
        for (;;) {
            SkipWhitespace();
            if (t.atEnd()) {
                Fail("Missing } in block following version/player prefix", true);
                // The error is a stopping one, so Recover cannot resume here; the call is what
                // marks the parse as stopped.
                Recover();
                return ROUND_STOP;
            }
            const bool close = t.peek() == L'}';
            t.advance();
            if (close)
                break;
        }
        KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser: Version/player check skipped block to %d", Position1());
        return ROUND_BLOCK;
    }
    return ScanSettings(block) ? ROUND_BLOCK : ROUND_STOP;
}

// "{", directives each ended by ";" or "}" (";}" also closes), then the block's settings
// and its follow-up rules.
bool InputSpecParser::ScanSettings(eBlock block)
{
    if (!Token("{")) {
        Fail("Missing {", true);
        Recover();
        return false;
    }
    const std::vector<Setting>& settings = SettingsOf(block);
    // Each block starts from the table's defaults, not from an earlier block of the same kind:
    // "map{diagonals=false} map{stickykeys=true}" ends with diagonals true. Mappings, delays,
    // cycles and damping do carry over between blocks.
    std::vector<SettingValue> values;
    values.reserve(settings.size());
    for (const Setting& s : settings)
        values.push_back(s.defaultValue);

    bool closed = false;
    while (!closed) {
        // A failed directive either resumes at its ";" or "}", which the loop below consumes, or
        // ends the block here. In the latter case the settings read so far are not applied, though
        // mappings already made stay in the table.
        if (!ParseDirective(block, values) && !Recover())
            return false;
        for (;;) {
            SkipWhitespace();
            if (m_state.text.atEnd()) {
                Fail("Block missing }", true);
                Recover();
                return false;
            }
            if (Token("}")) {
                closed = true;
                break;
            }
            if (Token(";")) {
                // The loop expects a directive after each ";", so a "}" straight after it has to
                // be taken here; otherwise ParseDirective would report it as an unknown name.
                closed = Token("}");
                break;
            }
            // Something followed a directive that had parsed, as the x in "diagonals=truex". The
            // value already read is kept, and recovery moves on to the next ";" or "}" for this
            // loop to look at again.
            Fail("Missing ; or } after directive");
            if (!Recover())
                return false;
        }
    }
    // Must come before the follow-up rules, which read the auto switches from m_map.
    ApplySettings(block, values);
    if (block == BLOCK_MAP)
        AfterMapBlock();
    else if (block == BLOCK_VKEYMAP)
        AfterVkeymapBlock();
    return true;
}

// Tries the forms in a fixed order: setting, "cycle", "auto", "damping", then mapping. On success
// the text stands just after the directive, and ScanSettings consumes the ";" or "}".
bool InputSpecParser::ParseDirective(eBlock block, std::vector<SettingValue>& values)
{
    SkipWhitespace();
    if (m_state.text.atEnd()) {
        Fail("Block missing }", true);
        return false;
    }
    bool pass = true;
    if (!ParsePrefixes(pass))
        return false;
    if (!pass) {
        if (!SkipToDirectiveEnd()) {
            Fail("Missing ; or } after directive following version/player prefix", true);
            return false;
        }
        KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser: Version/player check skipped directive to %d", Position1());
        return true;
    }

    bool found = false;
    // Settings go before "auto", because "autojoystick" also begins with "auto" and would then be
    // read as a key range starting with the key J.
    if (!ParseSetting(block, values, found))
        return false;
    if (found)
        return true;
    if (block == BLOCK_VJ || block == BLOCK_SWIPE) {
        Fail("Unknown setting name");
        return false;
    }
    BlockTarget target = TargetOf(block);
    if (Token("cycle"))
        return ParseCycle(target);
    // Must be tried before ParseMapping, whose reader would take the "a" as the start of an
    // analogue axis.
    if (Token("auto"))
        return ParseAuto(target);
    if (block == BLOCK_MAP && Token("damping"))
        return ParseDamping();
    if (!ParseMapping(target, found))
        return false;
    if (!found) {
        Fail("Unknown setting name or mapping source");
        return false;
    }
    return true;
}

bool InputSpecParser::ParseSetting(eBlock block, std::vector<SettingValue>& values, bool& found)
{
    // Returning true with found false means that no setting name is here and only white space was
    // consumed, so the caller can try the other forms from the same place.
    found = false;
    SkipWhitespace();
    const std::vector<Setting>& settings = SettingsOf(block);
    TextReader& t = m_state.text;
    const size_t at = t.position();
    const Setting* matched = nullptr;
    for (const Setting& s : settings) {
        if (t.consumeNoCase(s.name)) {
            matched = &s;
            break;
        }
    }
    if (!matched)
        return true;
    // The name as written, for the lookup by name.
    std::string written;
    // Walks a copy of the reader, so the real one stays behind the name, ready for the "=".
    TextReader copy = t;
    copy.seek(at);
    while (copy.position() < t.position()) {
        written.push_back(static_cast<char>(copy.peek()));
        copy.advance();
    }
    size_t index = 0;
    const Setting* setting = GetSetting(settings, written, index);
    if (!setting) {
        Fail("Null pointer in settings", true);
        return false;
    }
    found = true;
    if (!Token("=")) {
        Fail("Missing =");
        return false;
    }
    // The readers store a value only on success, so after a bad value the default or an earlier
    // value stays. When a setting is written twice in a block, the last readable value wins.
    SettingValue& value = values[index];
    switch (setting->type) {
    case SETTING_INTEGER:
        return ReadInteger(value.integer);
    case SETTING_BOOLEAN:
        return ReadBoolean(value.boolean);
    case SETTING_FLOAT:
        return ReadFloat(value.real);
    }
    Fail("Unknown setting data type");
    return false;
}

// "cycle" increment "," decrement "->" "[" item { "," item } "]".
bool InputSpecParser::ParseCycle(BlockTarget& target)
{
    const bool keyboardOnly = target.block == BLOCK_VKEYMAP;
    uint32_t increment = 0, decrement = 0;
    // Passing no block for the increment and the decrement rules out delay(...) here, as for any
    // source.
    eRead read = ReadMappingItem(increment, nullptr, 0);
    if (read == READ_FAILED)
        return false;
    if (read == READ_ABSENT) {
        Fail("Missing increment in cycle");
        return false;
    }
    if (increment == MAP_CODE_ALL) {
        Fail("Cycle increment cannot be default/all");
        return false;
    }
    // none has to be let through separately, since its kind is special and not key; it leaves that
    // direction without a source. start and coin are of the special kind too and are refused in a
    // typing block.
    if (keyboardOnly && increment != MAP_CODE_NONE && MapCodeKind(increment) != MAP_KIND_KEY) {
        Fail("Cycle increment must be keyboard only in this block");
        return false;
    }
    if (!Token(",")) {
        Fail("Missing ,");
        return false;
    }
    read = ReadMappingItem(decrement, nullptr, 0);
    if (read == READ_FAILED)
        return false;
    if (read == READ_ABSENT) {
        Fail("Missing decrement in cycle");
        return false;
    }
    if (decrement == MAP_CODE_ALL) {
        Fail("Cycle decrement cannot be default/all");
        return false;
    }
    if (keyboardOnly && decrement != MAP_CODE_NONE && MapCodeKind(decrement) != MAP_KIND_KEY) {
        Fail("Cycle decrement must be keyboard only in this block");
        return false;
    }
    if (!Token("->")) {
        Fail("Missing ->");
        return false;
    }
    if (!Token("[")) {
        Fail("Missing [");
        return false;
    }
    MapCycleItem cycle;
    for (;;) {
        uint32_t item = 0;
        read = ReadMappingItem(item, &target, 0);
        if (read == READ_FAILED)
            return false;
        if (read == READ_ABSENT) {
            Fail("Missing mapping item in cycle");
            return false;
        }
        // A cycle can have two sources, so there is no single one that "all" could stand for.
        if (item == MAP_CODE_ALL) {
            Fail("Cannot use default/all in this context");
            return false;
        }
        cycle.targets.push_back(item);
        if (Token(","))
            continue;
        if (Token("]"))
            break;
        Fail("Missing , or ]");
        return false;
    }
    // The index has 16 bits because bit 16 carries the direction: 0xFFFF is the last that fits,
    // and a larger one would be cut to its low bits.
    if (target.cycles.size() > kMaxMapCycleIndex) {
        Fail("Too many cycles");
        return false;
    }
    // Both sources name the same cycle and differ only in the direction bit. For the first cycle,
    // "cycle k.1,k.2->[start,coin]" gives key 1 the code 0x06000000 and key 2 the code 0x06010000.
    // Each replaces whatever its source was mapped to before.
    const uint32_t index = static_cast<uint32_t>(target.cycles.size());
    target.cycles.push_back(std::move(cycle));
    if (increment != MAP_CODE_NONE)
        target.table[increment] = {MapCycleCode(index, false)};
    if (decrement != MAP_CODE_NONE)
        target.table[decrement] = {MapCycleCode(index, true)};
    return true;
}

// "auto" "all", or "auto" key-range { "," key-range } with a range "K" or "K1-K2".
bool InputSpecParser::ParseAuto(BlockTarget& target)
{
    // Tested before the key names, as "all" would otherwise match the key A. Clearing the table
    // drops every earlier mapping of this kind, so "auto all" belongs ahead of specific mappings.
    if (Token("all")) {
        target.table.clear();
        for (uint32_t k = 1; k <= KX_KEY_LAST; ++k)
            target.table[MapKeyCode(k)] = {MapKeyCode(k)};
        return true;
    }
    do {
        uint32_t first = 0, last = 0;
        if (ReadKeyName(first) != READ_OK) {
            Fail("Unknown key");
            return false;
        }
        last = first;
        if (Token("-") && ReadKeyName(last) != READ_OK) {
            Fail("Unknown key");
            return false;
        }
        // A range runs over key codes, not over the order of the names, and may be written from
        // either end. Without a "-" both ends are the same key and the loop runs once.
        for (uint32_t k = std::min(first, last); k <= std::max(first, last); ++k)
            target.table[MapKeyCode(k)] = {MapKeyCode(k)};
    } while (Token(","));
    return true;
}

// "damping" "a" axis "=" float.
bool InputSpecParser::ParseDamping()
{
    if (!Token("a")) {
        Fail("Missing analogue axis");
        return false;
    }
    uint32_t axis = 0;
    if (!ReadAnalogueAxis(axis))
        return false;
    if (!Token("=")) {
        Fail("Missing =");
        return false;
    }
    float factor = 0.0f;
    if (!ReadFloat(factor))
        return false;
    // The axis is stored from 0, so "damping a1=0.5" sets damping[0]. A later directive for the
    // same axis replaces the factor.
    m_map.damping[static_cast<int>(axis)] = factor;
    return true;
}

// source "->" target { "+" target }. found is false when no source is written here.
bool InputSpecParser::ParseMapping(BlockTarget& target, bool& found)
{
    found = false;
    uint32_t source = 0;
    const eRead read = ReadMappingItem(source, nullptr, 0);
    if (read == READ_ABSENT)
        return true;
    found = true;
    if (read == READ_FAILED)
        return false;
    // This also refuses none, start, coin and all/default as sources, whose kind is special. In a
    // typing block "auto all" is the form that covers all keys.
    if (target.block == BLOCK_VKEYMAP && MapCodeKind(source) != MAP_KIND_KEY) {
        Fail("Source must be keyboard only in this block");
        return false;
    }
    if (!Token("->")) {
        Fail("Missing ->");
        return false;
    }
    std::vector<uint32_t> targets;
    do {
        uint32_t code = 0;
        if (!ReadTarget(code, target, 0))
            return false;
        // "all" among the targets means the source itself, and none is no input that could be
        // passed on.
        if (code == MAP_CODE_ALL && source == MAP_CODE_NONE) {
            Fail("Cannot use default/all in this context");
            return false;
        }
        targets.push_back(code);
    } while (Token("+"));

    if (source != MAP_CODE_ALL) {
        // For one source "all" becomes that source: "k.A->all+start" stores {k.A, start}. The new
        // list replaces the old one instead of extending it.
        for (uint32_t& t : targets)
            if (t == MAP_CODE_ALL)
                t = source;
        target.table[source] = std::move(targets);
        return true;
    }
    // Mapping from "all" discards the whole table first, so it wipes specific mappings written
    // earlier. Then each default source gets its own copy of the targets, with "all" replaced by
    // that source; "all->none" thus ends with every default source silenced once CleanUpTargets
    // has run.
    target.table.clear();
    for (uint32_t s : DefaultMapSources()) {
        std::vector<uint32_t>& list = target.table[s];
        list = targets;
        for (uint32_t& t : list)
            if (t == MAP_CODE_ALL)
                t = s;
    }
    return true;
}

// Writes every setting of the block, including those the text did not mention, so values must hold
// an entry for each row of the block's table.
void InputSpecParser::ApplySettings(eBlock block, const std::vector<SettingValue>& v)
{
    InputMap& m = m_map;
    switch (block) {
    case BLOCK_VJ:
        m.virtualStickCount = v[VJ_COUNT].integer;
        (void)v[VJ_HAVETAPZONE]; // read, kept nowhere
        m.autoCentreStick0 = v[VJ_AUTOCENTER0].boolean;
        m.autoCentreStick1 = v[VJ_AUTOCENTER1].boolean;
        m.sendThumb0 = v[VJ_SENDTHUMB0].boolean;
        m.sendDpad0 = v[VJ_SENDDPAD0].boolean;
        break;
    case BLOCK_SWIPE:
        m.tapAndHold = v[SWIPE_TAPANDHOLD].boolean;
        m.tapAndSwipe = v[SWIPE_TAPANDSWIPE].boolean;
        m.mouseBoost = v[SWIPE_MOUSEBOOST].real;
        m.onlyIfPressed = v[SWIPE_ONLYIFPRESSED].boolean;
        m.mouseTrackingSpeed = v[SWIPE_MOUSETRACKINGSPEED].real;
        m.touchScaling = v[SWIPE_TOUCHSCALING].real;
        break;
    case BLOCK_MAP:
        m.diagonals = v[MAP_DIAGONALS].boolean;
        m.stickyKeys = v[MAP_STICKYKEYS].boolean;
        m.autoWSADJoy = v[MAP_AUTOWSADJOY].boolean;
        m.autoCursorJoy = v[MAP_AUTOCURSORJOY].boolean;
        m.autoWSADCursor = v[MAP_AUTOWSADCURSOR].boolean;
        m.autoMapFire = v[MAP_AUTOMAPFIRE].integer;
        m.autoCoinStart = v[MAP_AUTOCOINSTART].boolean;
        m.autoJoystick = v[MAP_AUTOJOYSTICK].boolean;
        m.autoAnalogue = v[MAP_AUTOANALOGUE].boolean;
        m.flipAnalogueX = v[MAP_FLIPANALOGUEX].boolean;
        m.flipAnalogueY = v[MAP_FLIPANALOGUEY].boolean;
        m.forceAnalogue = v[MAP_FORCEANALOGUE].boolean;
        m.analogueXScale = v[MAP_ANALOGUEXSCALE].real;
        m.analogueYScale = v[MAP_ANALOGUEYSCALE].real;
        m.separateDpad = v[MAP_SEPARATEDPAD].boolean;
        m.separateTriggers = v[MAP_SEPARATETRIGGERS].boolean;
        m.initialStart = v[MAP_INITIALSTART].boolean;
        m.analogueLeftDeadZone = v[MAP_ANALOGUELEFTDEADZONE].real;
        m.analogueRightDeadZone = v[MAP_ANALOGUERIGHTDEADZONE].real;
        break;
    case BLOCK_VKEYMAP:
        m.shiftToggles = v[VKEYMAP_SHIFTTOGGLES].boolean;
        break;
    case BLOCK_NONE:
        break;
    }
}

// Runs at the end of each map block and so has the last word over mappings written in it. With the
// defaults, automapfire=1 replaces the targets of Z and autocursorjoy those of the cursor keys; a
// block that maps these keys itself has to set automapfire=0 or autocursorjoy=false. The order of
// the steps matters, since later ones copy or replace what earlier ones made.
void InputSpecParser::AfterMapBlock()
{
    MappingTable& table = m_map.gameMappings;
    static constexpr uint32_t kDirections[] = {MAP_JOY_UP, MAP_JOY_DOWN, MAP_JOY_LEFT, MAP_JOY_RIGHT};
    // Adds the source itself to its current targets without replacing them: after "j1.up->k.UP"
    // the list is {k.UP, j1.up}. A source still mapped to itself gets a repeat, which
    // CleanUpTargets removes at the end of Run.
    if (m_map.autoJoystick) {
        for (uint32_t j = 1; j <= 3; ++j) {
            for (uint32_t d : kDirections)
                table[MapJoystickCode(j, d)].push_back(MapJoystickCode(j, d));
            for (uint32_t b = 0; b < 8; ++b)
                table[MapJoystickCode(j, b)].push_back(MapJoystickCode(j, b));
        }
    }
    if (m_map.autoAnalogue)
        for (uint32_t axis = 0; axis < 6; ++axis)
            table[MapAnalogueCode(axis)].push_back(MapAnalogueCode(axis));
    if (m_map.autoCoinStart) {
        // With a full delay list the rule is skipped, as the index of a new item would not fit its
        // code.
        if (m_map.delays.size() <= kMaxMapDelayIndex) {
            const uint32_t delay = MapDelayCode(static_cast<uint32_t>(m_map.delays.size()));
            // Key 1 and start send coin at once and start 500 ms later; both entries share this
            // one delay item.
            m_map.delays.push_back(MapDelayItem{500, MAP_CODE_START, 0});
            table[MapKeyCode(KX_KEY_1)] = {MAP_CODE_COIN, delay};
            table[MAP_CODE_START] = {MAP_CODE_COIN, delay};
        }
    }
    static constexpr uint32_t kFireKeys[] = {KX_KEY_Z, KX_KEY_X, KX_KEY_C, KX_KEY_V,
                                             KX_KEY_B, KX_KEY_N, KX_KEY_M, KX_KEY_COMMA};
    // Capped at the eight keys in kFireKeys, each paired with the button at the same position:
    // automapfire=3 maps Z, X and C to buttons A, B and X of the first joystick. Zero maps none.
    const int fire = std::min(m_map.autoMapFire, 8);
    for (int i = 0; i < fire; ++i)
        table[MapKeyCode(kFireKeys[i])] = {MapJoystickCode(1, static_cast<uint32_t>(i))};
    // cursor, wsad and kDirections must all run up, down, left, right, because the loops below
    // pair them by index.
    const uint32_t cursor[] = {MapKeyCode(KX_KEY_UP), MapKeyCode(KX_KEY_DOWN), MapKeyCode(KX_KEY_LEFT),
                               MapKeyCode(KX_KEY_RIGHT)};
    const uint32_t wsad[] = {MapKeyCode(KX_KEY_W), MapKeyCode(KX_KEY_S), MapKeyCode(KX_KEY_A),
                             MapKeyCode(KX_KEY_D)};
    for (int i = 0; i < 4; ++i) {
        // Copies what the first joystick's direction is mapped to now, not the direction itself,
        // so a remapped "j1.up" takes the UP key with it.
        if (m_map.autoCursorJoy)
            CopyTargets(table, cursor[i], MapJoystickCode(1, kDirections[i]));
    }
    // Runs after the cursor loop, so W receives the targets that UP may just have been given.
    for (int i = 0; i < 4; ++i) {
        if (m_map.autoWSADCursor)
            CopyTargets(table, wsad[i], cursor[i]);
    }
    // Comes last, so with both WSAD switches on the joystick's targets win wherever that direction
    // has an entry.
    for (int i = 0; i < 4; ++i) {
        if (m_map.autoWSADJoy)
            CopyTargets(table, wsad[i], MapJoystickCode(1, kDirections[i]));
    }
}

// A typing map that maps anything disables every other key for typing.
void InputSpecParser::AfterVkeymapBlock()
{
    MappingTable& table = m_map.typingMappings;
    // A typing block without mappings leaves the table empty, so each key goes on standing for
    // itself.
    if (table.empty())
        return;
    // try_emplace leaves keys that have an entry alone, including those let through by "auto". The
    // filler is the NONE key, not MAP_CODE_NONE, so CleanUpTargets keeps it and the list does not
    // become empty.
    for (uint32_t k = 1; k <= KX_KEY_LAST; ++k)
        table.try_emplace(MapKeyCode(k), std::vector<uint32_t>{MapKeyCode(KX_KEY_NONE)});
}

} // namespace velmora::inputmap

namespace velmora {

// main thread (session start) or input thread (a reset of the mapper)
bool ParseInputSpecs(const std::wstring& text, InputMap& map, std::wstring& error, bool recover, int player)
{
    using namespace inputmap;
    // The check avoids building the narrowed copy of the whole text when the line would not be
    // logged.
    if (KXLogIsWorthLogging(LOG_LEVEL_IMPORTANT))
        KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser: Version %d player %d parsing \"%s\"", kInputParserVersion,
                  player, NarrowForLog(text).c_str());
    // Resets the caller's map before parsing, so nothing from an earlier specification survives,
    // even if this parse fails early.
    map = InputMap();
    // Kept as a named object because its error and stopped flag are read after the parser itself
    // is gone.
    ParseState state(text, recover, player);
    InputSpecParser(state, map).Run();

    error = toWstring(state.error);
    if (state.error.empty() && KXLogIsWorthLogging(LOG_LEVEL_INFO))
        KXLogLine(LOG_LEVEL_INFO, "Parsed input map '%s'", NarrowForLog(text).c_str());
    // With recovery the result is true even if the parse stopped early, so a caller that wants to
    // know about errors has to look at the error text.
    if (recover)
        return true;
    return !state.stopped && state.error.empty();
}

} // namespace velmora
