// The control specification as the front end can send it (the "control" option, the
// bridge, the developer box): any bytes, any length, parsed for four players with
// recovery off and on. After each parse every code must be one the dispatch can act on:
// a valid kind, delay and cycle indices inside their lists, a delay naming only earlier
// delays, and no target list holding none or a repeat.
#include "connection/InputMap.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace velmora;

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool ValidJoystickSignal(uint32_t signal)
{
    return signal <= 0x19 || signal == 0x100 || signal == 0x200 || signal == 0x300 || signal == 0x400;
}

// A code as a target (or cycle item, or delay target) of the table whose lists are given.
void CheckTarget(uint32_t code, const std::vector<MapDelayItem>& delays, const std::vector<MapCycleItem>& cycles)
{
    Require((code >> 28) == 0);
    const uint32_t low16 = code & 0xFFFF;
    const uint32_t mid = (code >> 16) & 0xFF;
    switch (MapCodeKind(code)) {
    case MAP_KIND_SPECIAL:
        Require(code == MAP_CODE_NONE || code == MAP_CODE_START || code == MAP_CODE_COIN);
        break;
    case MAP_KIND_KEY:
        Require((code & 0xFFFFFF) <= 107);
        break;
    case MAP_KIND_JOYSTICK:
        Require(mid <= 2 && ValidJoystickSignal(low16));
        break;
    case MAP_KIND_VISUAL:
        Require(low16 <= 255);
        break;
    case MAP_KIND_ANALOGUE:
        Require(mid <= 5);
        break;
    case MAP_KIND_DELAY:
        Require((code & 0xFFFFFF) < delays.size());
        break;
    case MAP_KIND_CYCLE:
        Require(low16 < cycles.size() && mid <= 1);
        break;
    default:
        Require(false);
    }
}

void CheckTable(const MappingTable& table, const std::vector<MapDelayItem>& delays,
                const std::vector<MapCycleItem>& cycles, bool keysOnly)
{
    for (const auto& [source, targets] : table) {
        const uint32_t kind = MapCodeKind(source);
        Require(kind != MAP_KIND_DELAY && kind != MAP_KIND_CYCLE && source != MAP_CODE_ALL);
        CheckTarget(source, delays, cycles);
        Require(!keysOnly || kind == MAP_KIND_KEY);
        std::set<uint32_t> seen;
        for (uint32_t t : targets) {
            CheckTarget(t, delays, cycles);
            Require(t != MAP_CODE_NONE && seen.insert(t).second);
        }
    }
    for (size_t i = 0; i < delays.size(); ++i) {
        CheckTarget(delays[i].target, delays, cycles);
        Require(MapCodeKind(delays[i].target) != MAP_KIND_CYCLE);
        if (MapCodeKind(delays[i].target) == MAP_KIND_DELAY)
            Require((delays[i].target & 0xFFFFFF) < i);
    }
    for (const MapCycleItem& c : cycles) {
        Require(!c.targets.empty());
        for (uint32_t t : c.targets) {
            CheckTarget(t, delays, cycles);
            Require(MapCodeKind(t) != MAP_KIND_CYCLE);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text(data, data + size);
    // Every 16th byte above 0xF0 widens to a character outside one byte.
    for (size_t i = 0; i < text.size(); i += 16)
        if (static_cast<uint32_t>(text[i]) > 0xF0)
            text[i] = static_cast<wchar_t>(0x2600 + text[i]);
    for (int recover = 0; recover < 2; ++recover) {
        for (int player = 0; player < 4; ++player) {
            InputMap map;
            std::wstring error;
            const bool ok = ParseInputSpecs(text, map, error, recover != 0, player);
            Require(ok == (recover != 0 || error.empty()));
            CheckTable(map.gameMappings, map.delays, map.cycles, false);
            CheckTable(map.typingMappings, map.typingDelays, map.typingCycles, true);
            for (const auto& [axis, factor] : map.damping)
                Require(axis >= 0 && axis <= 5);
        }
    }
    return 0;
}
