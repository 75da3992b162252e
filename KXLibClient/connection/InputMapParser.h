// The control-specification parser's parts, shared by its source files. Callers use
// ParseInputSpecs (InputMap.h); nothing outside this library includes this header.
#pragma once

#include "connection/InputMap.h"
#include "osa/ByteReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::inputmap {

enum eSettingType : int { SETTING_INTEGER = 0, SETTING_BOOLEAN = 1, SETTING_FLOAT = 2 };

struct SettingValue {
    int integer = 0;
    bool boolean = false;
    float real = 0.0f;
};

// One row of a block's settings table.
struct Setting {
    const char* name;
    eSettingType type;
    SettingValue defaultValue;
};

enum eBlock : int { BLOCK_VJ = 0, BLOCK_SWIPE = 1, BLOCK_MAP = 2, BLOCK_VKEYMAP = 3, BLOCK_NONE = -1 };

// The outcome of a reader that may find nothing of its kind at the cursor.
enum eRead : int {
    READ_OK,
    READ_ABSENT, // nothing of the kind here; nothing consumed, no error
    READ_FAILED, // an error is set
};

// How deep delay(...) targets may nest.
inline constexpr int kMaxDelayNesting = 16;

// The parser's cursor and error state.
struct ParseState {
    ParseState(const std::wstring& text, bool recover, int player) : text(text), recover(recover), player(player) {}

    TextReader text;       // position, from the start of the text
    std::string error;     // the text of the last error
    bool failed = false;   // an error is pending: the caller recovers from it or stops
    bool fatal = false;    // the pending error is one that always stops
    bool stopped = false;  // the parse ended on an error
    const bool recover;
    const int player; // 0 to 3
};

class InputSpecParser {
public:
    InputSpecParser(ParseState& state, InputMap& map) : m_state(state), m_map(map) {}
    // Parses the whole text into the map.
    void Run();

private:
    // The lists a block writes.
    struct BlockTarget {
        eBlock block;
        MappingTable& table;
        std::vector<MapDelayItem>& delays;
        std::vector<MapCycleItem>& cycles;
    };

    // Lexer (InputMapLexer.cpp).
    void SkipWhitespace();
    bool Token(std::string_view token);
    bool ReadInteger(int& value);
    bool ReadFloat(float& value);
    bool ReadBoolean(bool& value);
    // Sets the error; an error that does not stop may be recovered from.
    void Fail(const char* message, bool stops = false);
    // Adds context to the error just set.
    void FailAdditional(const char* message);
    // Moves to the next ';' or '}' (not consumed); false when the text ends first.
    bool SkipToDirectiveEnd();
    // After a failure: true when parsing may go on from the next ';' or '}'.
    bool Recover();
    int Position1() const;

    // Mapping items (InputMapItems.cpp).
    eRead ReadMappingItem(uint32_t& code, BlockTarget* delaysInto, int depth);
    eRead ReadKeyName(uint32_t& key);
    bool ReadKeyItem(uint32_t& code);
    bool ReadAnalogueAxis(uint32_t& axis);
    bool ReadAnalogueItem(uint32_t& code);
    bool ReadJoystickItem(uint32_t& code);
    bool ReadStickSignal(bool leftStick, uint32_t& signal);
    bool ReadVisualItem(uint32_t& code);
    bool ReadDelayItem(uint32_t& code, BlockTarget& target, int depth);
    // A target that must be present: a mapping item or a delay.
    bool ReadTarget(uint32_t& code, BlockTarget& target, int depth);

    // Blocks and directives (InputMapParser.cpp).
    enum eRound { ROUND_BLOCK, ROUND_NO_BLOCK, ROUND_STOP };
    eRound ScanKnownSettingBlock();
    bool ScanSettings(eBlock block);
    bool ParsePrefixes(bool& pass);
    bool ParseDirective(eBlock block, std::vector<SettingValue>& values);
    bool ParseSetting(eBlock block, std::vector<SettingValue>& values, bool& found);
    bool ParseCycle(BlockTarget& target);
    bool ParseAuto(BlockTarget& target);
    bool ParseDamping();
    bool ParseMapping(BlockTarget& target, bool& found);
    void ApplySettings(eBlock block, const std::vector<SettingValue>& values);
    void AfterMapBlock();
    void AfterVkeymapBlock();
    BlockTarget TargetOf(eBlock block);

    ParseState& m_state;
    InputMap& m_map;
};

// Key names in the order they are tried: NONE, then every other name in descending
// order of its text, so that a longer name comes before any name that is its prefix.
struct KeyName {
    const char* name;
    uint32_t code;
};
const std::vector<KeyName>& KeyNamesInSearchOrder();

// Every source of the default map, in ascending order: each is mapped to itself.
const std::vector<uint32_t>& DefaultMapSources();

// Every target list loses its none targets and every repeat, keeping the first.
void CleanUpTargets(MappingTable& table);

// The text as bytes for a log line; characters above 0xFF become '?'.
std::string NarrowForLog(const std::wstring& text);

} // namespace velmora::inputmap
