// Mapping items of the control specification: none, start, coin, all/default, keys,
// analogue axes, joystick signals, visual buttons and delayed actions.
#include "connection/InputMapParser.h"

#include "log/KXLog.h"
#include "osa/KXKeyCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::inputmap {

namespace {

// Names are matched as case-insensitive prefixes of the text, and one code may have several names,
// as ESC and ESCAPE do. Only the first row's place matters: MakeSearchOrder keeps it in front and
// sorts the others, so a new name can go anywhere after NONE.
const KeyName kKeyNames[] = {
    {"NONE", KX_KEY_NONE}, {"ESC", KX_KEY_ESC}, {"ESCAPE", KX_KEY_ESC}, {"PAUSE", KX_KEY_PAUSE},
    {"LCONTROL", KX_KEY_LCONTROL}, {"RCONTROL", KX_KEY_RCONTROL}, {"LEFTALT", KX_KEY_LEFTALT},
    {"RIGHTALT", KX_KEY_RIGHTALT}, {"LEFT", KX_KEY_LEFT}, {"RIGHT", KX_KEY_RIGHT}, {"UP", KX_KEY_UP},
    {"DOWN", KX_KEY_DOWN}, {"0", KX_KEY_0}, {"1", KX_KEY_1}, {"2", KX_KEY_2}, {"3", KX_KEY_3}, {"4", KX_KEY_4},
    {"5", KX_KEY_5}, {"6", KX_KEY_6}, {"7", KX_KEY_7}, {"8", KX_KEY_8}, {"9", KX_KEY_9}, {"MINUS", KX_KEY_MINUS},
    {"PLUS", KX_KEY_PLUS}, {"EQUALS", KX_KEY_EQUALS}, {"NUMPAD0", KX_KEY_NUMPAD0}, {"NUMPAD1", KX_KEY_NUMPAD1},
    {"NUMPAD2", KX_KEY_NUMPAD2}, {"NUMPAD3", KX_KEY_NUMPAD3}, {"NUMPAD4", KX_KEY_NUMPAD4},
    {"NUMPAD5", KX_KEY_NUMPAD5}, {"NUMPAD6", KX_KEY_NUMPAD6}, {"NUMPAD7", KX_KEY_NUMPAD7},
    {"NUMPAD8", KX_KEY_NUMPAD8}, {"NUMPAD9", KX_KEY_NUMPAD9}, {"NUMPADMINUS", KX_KEY_NUMPADMINUS},
    {"NUMPADPLUS", KX_KEY_NUMPADPLUS}, {"A", KX_KEY_A}, {"B", KX_KEY_B}, {"C", KX_KEY_C}, {"D", KX_KEY_D},
    {"E", KX_KEY_E}, {"F", KX_KEY_F}, {"G", KX_KEY_G}, {"H", KX_KEY_H}, {"I", KX_KEY_I}, {"J", KX_KEY_J},
    {"K", KX_KEY_K}, {"L", KX_KEY_L}, {"M", KX_KEY_M}, {"N", KX_KEY_N}, {"O", KX_KEY_O}, {"P", KX_KEY_P},
    {"Q", KX_KEY_Q}, {"R", KX_KEY_R}, {"S", KX_KEY_S}, {"T", KX_KEY_T}, {"U", KX_KEY_U}, {"V", KX_KEY_V},
    {"W", KX_KEY_W}, {"X", KX_KEY_X}, {"Y", KX_KEY_Y}, {"Z", KX_KEY_Z}, {"F1", KX_KEY_F1}, {"F2", KX_KEY_F2},
    {"F3", KX_KEY_F3}, {"F4", KX_KEY_F4}, {"F5", KX_KEY_F5}, {"F6", KX_KEY_F6}, {"F7", KX_KEY_F7},
    {"F8", KX_KEY_F8}, {"F9", KX_KEY_F9}, {"F10", KX_KEY_F10}, {"F11", KX_KEY_F11}, {"F12", KX_KEY_F12},
    {"F13", KX_KEY_F13}, {"F14", KX_KEY_F14}, {"F15", KX_KEY_F15}, {"DELETE", KX_KEY_DELETE},
    {"BACKSPACE", KX_KEY_BACKSPACE}, {"TAB", KX_KEY_TAB}, {"PERIOD", KX_KEY_PERIOD}, {"COMMA", KX_KEY_COMMA},
    {"SLASH", KX_KEY_SLASH}, {"BACKSLASH", KX_KEY_BACKSLASH}, {"QUOTE", KX_KEY_QUOTE},
    {"BACKQUOTE", KX_KEY_BACKQUOTE}, {"HASH", KX_KEY_HASH}, {"SEMICOLON", KX_KEY_SEMICOLON},
    {"LSHIFT", KX_KEY_LSHIFT}, {"RSHIFT", KX_KEY_RSHIFT}, {"CAPSLOCK", KX_KEY_CAPSLOCK},
    {"SCROLLLOCK", KX_KEY_SCROLLLOCK}, {"BREAK", KX_KEY_BREAK}, {"LBRACKET", KX_KEY_LBRACKET},
    {"RBRACKET", KX_KEY_RBRACKET}, {"SPACE", KX_KEY_SPACE}, {"NUMLOCK", KX_KEY_NUMLOCK},
    {"PAGEUP", KX_KEY_PAGEUP}, {"PAGEDOWN", KX_KEY_PAGEDOWN}, {"HOME", KX_KEY_HOME}, {"END", KX_KEY_END},
    {"INSERT", KX_KEY_INSERT}, {"ENTER", KX_KEY_ENTER}, {"NUMPADMUL", KX_KEY_NUMPADMUL},
    {"NUMPADDIV", KX_KEY_NUMPADDIV}, {"NUMPADENTER", KX_KEY_NUMPADENTER}, {"NUMPADPERIOD", KX_KEY_NUMPADPERIOD},
    {"PRTSCR", KX_KEY_PRTSCR},
};

// Descending strcmp order puts a longer name ahead of any name that is its prefix, which the
// first-match search in ReadKeyName depends on: F15 comes before F1, and LEFTALT before LEFT. In
// ascending order "F15" would match F1 and leave the 5 unread.
std::vector<KeyName> MakeSearchOrder()
{
    std::vector<KeyName> names(std::begin(kKeyNames), std::end(kKeyNames));
    std::stable_sort(names.begin() + 1, names.end(),
                     [](const KeyName& a, const KeyName& b) { return std::strcmp(a.name, b.name) > 0; });
    return names;
}

} // namespace

// The sorted list is built on the first call and then shared. Initialisation of a local static is
// thread-safe in C++, which matters because a parse may run on the main thread or the input
// thread.
const std::vector<KeyName>& KeyNamesInSearchOrder()
{
    static const std::vector<KeyName> names = MakeSearchOrder();
    return names;
}

// The first name that fits wins, with no check of what follows it: "F16" gives F1 and leaves "6"
// for the caller to trip over. When no name fits, key is left alone and no error is recorded, so
// the caller must report it.
eRead InputSpecParser::ReadKeyName(uint32_t& key)
{
    SkipWhitespace();
    for (const KeyName& k : KeyNamesInSearchOrder()) {
        if (m_state.text.consumeNoCase(k.name)) {
            key = k.code;
            return READ_OK;
        }
    }
    return READ_ABSENT;
}

// Runs after "k." has been consumed. "k.NONE" yields a code of the key kind, which differs from
// MAP_CODE_NONE, so CleanUpTargets does not drop it from a target list.
bool InputSpecParser::ReadKeyItem(uint32_t& code)
{
    uint32_t key = 0;
    if (ReadKeyName(key) != READ_OK) {
        Fail("Unknown key");
        return false;
    }
    code = MapKeyCode(key);
    return true;
}

// After "a": a number 1 to 6 right after it, or ".left.x", ".left.y", ".right.x",
// ".right.y", ".trig.l", ".trig.r". Gives the axis 0 to 5.
bool InputSpecParser::ReadAnalogueAxis(uint32_t& axis)
{
    // Peeks without skipping white space, so the digit must touch the "a": "a1" is an axis, while
    // "a 1" goes on to the "." forms and fails there.
    if (TextReader::isDigit(m_state.text.peek())) {
        int n = 0;
        // A digit is known to be here, so ReadInteger can fail only on overflow. It has already
        // recorded its error, and FailAdditional appends the context in brackets instead of
        // replacing it.
        if (!ReadInteger(n)) {
            FailAdditional("Missing analogue axis");
            return false;
        }
        if (n < 1 || n > 6) {
            Fail("Analogue axis out of range");
            return false;
        }
        axis = static_cast<uint32_t>(n - 1);
        return true;
    }
    if (!Token(".")) {
        Fail("Missing analogue axis");
        return false;
    }
    // "right" is tried only when "left" did not match, so exactly one side is consumed.
    const bool left = Token("left");
    if (left || Token("right")) {
        if (!Token(".")) {
            Fail("Missing .");
            return false;
        }
        // Each stick owns two neighbouring axes, x then y, so the named and numbered forms meet:
        // ".right.y" is 2 + 1 = 3, the same axis as "a4". The triggers below take 4 and 5, the
        // same as "a5" and "a6".
        const uint32_t base = left ? 0 : 2;
        if (Token("x")) {
            axis = base;
        } else if (Token("y")) {
            axis = base + 1;
        } else {
            Fail(left ? "Unknown left axis" : "Unknown right axis");
            return false;
        }
        return true;
    }
    if (Token("trig")) {
        if (!Token(".")) {
            Fail("Missing .");
            return false;
        }
        if (Token("l")) {
            axis = 4;
        } else if (Token("r")) {
            axis = 5;
        } else {
            Fail("Unknown trigger");
            return false;
        }
        return true;
    }
    Fail("Unknown analogue axis type");
    return false;
}

// After "a": the axis, then optionally "*" and a scale in -8 to 7.999756, kept as the
// whole part of scale x 4096 in the low 16 bits.
bool InputSpecParser::ReadAnalogueItem(uint32_t& code)
{
    uint32_t axis = 0;
    if (!ReadAnalogueAxis(axis))
        return false;
    int scale = MAP_ANALOGUE_UNIT_SCALE;
    if (Token("*")) {
        float factor = 0.0f;
        if (!ReadFloat(factor))
            return false;
        // The bounds are those of a signed 16-bit value: -8 x 4096 = -32768 and 7.999756 x 4096 =
        // 32767. A scale of 8 would give 32768, which MapAnalogueScale would read back as -32768.
        if (factor < -8.0f || factor > 7.999756f) {
            Fail("Analogue scaling out of range");
            return false;
        }
        // The cast truncates towards zero: 0.3 x 4096 = 1228.8 is kept as 1228, which reads back
        // as about 0.2998. Within the accepted range the loss stays below 1/4096.
        scale = static_cast<int>(factor * 4096.0f);
        const float kept = static_cast<float>(scale) / 4096.0f;
        if (std::fabs(kept - factor) > 0.01f)
            KXLogLine(LOG_LEVEL_ERROR, "Input map float value our of range: Original: %f : Recovered : %f",
                      static_cast<double>(factor), static_cast<double>(kept));
    }
    // The scale is part of the code, so "a1" and "a1*0.5" are different codes: as sources they
    // have separate table entries, and as targets both survive the removal of repeats. Without "*"
    // the code equals the one DefaultMapSources lists for that axis.
    code = MapAnalogueCode(axis, scale);
    return true;
}

namespace {
// SIDE_NONE means that no side was written and nothing but white space was consumed.
enum eSide { SIDE_NONE, SIDE_LEFT, SIDE_RIGHT };
} // namespace

// After "j": the joystick 1 to 3, ".", and a signal.
bool InputSpecParser::ReadJoystickItem(uint32_t& code)
{
    int joystick = 0;
    if (!ReadInteger(joystick)) {
        FailAdditional("Missing joystick number");
        return false;
    }
    if (joystick < 1 || joystick > 3) {
        Fail("Joystick number out of range");
        return false;
    }
    if (!Token(".")) {
        Fail("Missing .");
        return false;
    }
    // The long spelling is tried before the letter; the other way round, "left" would match "l"
    // and leave "eft" in the text.
    const auto side = [this]() {
        if (Token("left") || Token("l"))
            return SIDE_LEFT;
        if (Token("right") || Token("r"))
            return SIDE_RIGHT;
        return SIDE_NONE;
    };
    uint32_t signal = 0;
    // Since tokens match as prefixes, the order of this chain is part of the grammar: a longer
    // word must be tried before one that begins it, as "trigger" is before "trig". A new signal
    // name has to be placed with that in mind.
    if (Token("up")) {
        signal = MAP_JOY_UP;
    } else if (Token("down")) {
        signal = MAP_JOY_DOWN;
    } else if (Token("left")) {
        signal = MAP_JOY_LEFT;
    } else if (Token("right")) {
        signal = MAP_JOY_RIGHT;
    } else if (Token("trigger") || Token("trig")) {
        if (!Token(".")) {
            Fail("Missing .");
            return false;
        }
        const eSide s = side();
        if (s == SIDE_NONE) {
            Fail("Unknown trigger");
            return false;
        }
        signal = s == SIDE_LEFT ? MAP_JOY_LEFT_TRIGGER : MAP_JOY_RIGHT_TRIGGER;
    } else if (Token("shoulder")) {
        if (!Token(".")) {
            Fail("Missing .");
            return false;
        }
        const eSide s = side();
        if (s == SIDE_NONE) {
            Fail("Unknown shoulder");
            return false;
        }
        signal = s == SIDE_LEFT ? MAP_JOY_LEFT_SHOULDER : MAP_JOY_RIGHT_SHOULDER;
    } else if (Token("lstick")) {
        if (!ReadStickSignal(true, signal))
            return false;
    } else if (Token("rstick")) {
        if (!ReadStickSignal(false, signal))
            return false;
    } else if (Token("b")) {
        // A "." selects the named buttons and a number the counted ones; both give the same codes,
        // so "j1.b.a" and "j1.b1" are one signal.
        if (Token(".")) {
            if (Token("a")) {
                signal = MAP_JOY_BUTTON_A;
            } else if (Token("b")) {
                signal = MAP_JOY_BUTTON_B;
            } else if (Token("x")) {
                signal = MAP_JOY_BUTTON_X;
            } else if (Token("y")) {
                signal = MAP_JOY_BUTTON_Y;
            } else {
                Fail("Unknown button");
                return false;
            }
        } else {
            int button = 0;
            if (!ReadInteger(button)) {
                FailAdditional("Missing button number");
                return false;
            }
            // The upper limit keeps the signal at or below 25, which is 0x19, the last of the
            // stick signals.
            if (button < 1 || button > 26) {
                Fail("Button number out of range");
                return false;
            }
            signal = static_cast<uint32_t>(button - 1);
        }
    } else {
        Fail("Unknown joystick signal");
        return false;
    }
    // For example "j2.up" becomes 0x02010100: kind 2, joystick index 1, signal 0x100.
    code = MapJoystickCode(static_cast<uint32_t>(joystick), signal);
    return true;
}

// After "lstick" or "rstick": "." and a direction or "press".
bool InputSpecParser::ReadStickSignal(bool leftStick, uint32_t& signal)
{
    if (!Token(".")) {
        Fail("Missing .");
        return false;
    }
    // The offsets added below rely on the signals of each stick being numbered left, right, up,
    // down without a gap: "rstick.up" is 0x16 + 2 = 0x18. The press signals lie outside that run
    // and are chosen by name.
    const uint32_t base = leftStick ? MAP_JOY_LSTICK_LEFT : MAP_JOY_RSTICK_LEFT;
    if (Token("press")) {
        signal = leftStick ? MAP_JOY_LEFT_STICK_PRESS : MAP_JOY_RIGHT_STICK_PRESS;
    } else if (Token("left") || Token("l")) {
        signal = base;
    } else if (Token("right") || Token("r")) {
        signal = base + 1;
    } else if (Token("up") || Token("u")) {
        signal = base + 2;
    } else if (Token("down") || Token("d")) {
        signal = base + 3;
    } else {
        Fail(leftStick ? "Unknown left stick direction" : "Unknown right stick direction");
        return false;
    }
    return true;
}

// After "v": the bank 1 to 256, ".", and the button 1 to 256.
bool InputSpecParser::ReadVisualItem(uint32_t& code)
{
    int bank = 0;
    if (!ReadInteger(bank)) {
        FailAdditional("Missing visual bank number");
        return false;
    }
    if (bank < 1 || bank > 256) {
        Fail("Visual bank number out of range");
        return false;
    }
    if (!Token(".")) {
        Fail("Missing .");
        return false;
    }
    int button = 0;
    if (!ReadInteger(button)) {
        FailAdditional("Missing visual button number");
        return false;
    }
    if (button < 1 || button > 256) {
        Fail("Visual button number out of range");
        return false;
    }
    // Both numbers are written from 1 and stored from 0, so "v2.3" becomes 0x03010002 and bank 256
    // still fits its 8 bits.
    code = MapVisualCode(static_cast<uint32_t>(bank), static_cast<uint32_t>(button));
    return true;
}

// After "delay": "(" ms [ "+" pulse-ms ] "," target ")". The item joins the block's delay
// list and the code names its index. An inner delay joins the list before the one that
// holds it, so a delay only ever names an earlier one.
bool InputSpecParser::ReadDelayItem(uint32_t& code, BlockTarget& target, int depth)
{
    // depth counts the delays already open around this one. The limit bounds the recursion through
    // ReadTarget and ReadMappingItem, so a long run of "delay(" cannot exhaust the stack.
    if (depth >= kMaxDelayNesting) {
        Fail("Delays nested more than 16 deep");
        return false;
    }
    if (!Token("(")) {
        Fail("Missing (");
        return false;
    }
    MapDelayItem item;
    int ms = 0;
    if (!ReadInteger(ms))
        return false;
    item.delay = static_cast<uint32_t>(ms);
    if (Token("+")) {
        int pulse = 0;
        if (!ReadInteger(pulse)) {
            FailAdditional("Missing pulse duration");
            return false;
        }
        item.pulse = static_cast<uint32_t>(pulse);
    }
    if (!Token(",")) {
        Fail("Missing ,");
        return false;
    }
    // An inner delay is appended to target.delays during this call, so the index of this item must
    // not be taken before it returns.
    if (!ReadTarget(item.target, target, depth + 1))
        return false;
    // ParseMapping replaces "all" by the source only in its own target list, so one stored inside
    // a delay would never be replaced.
    if (item.target == MAP_CODE_ALL) {
        Fail("Cannot use default/all in this context");
        return false;
    }
    if (!Token(")")) {
        Fail("Missing )");
        return false;
    }
    // The index has 24 bits: a list of 0xFFFFFF items can take one more, but past that
    // MapDelayCode would wrap the index to 0.
    if (target.delays.size() > kMaxMapDelayIndex) {
        Fail("Too many delayed actions");
        return false;
    }
    // For "delay(100,delay(50,start))" in an empty list, the inner item {50, start} takes index 0,
    // the outer one {100, 0x05000000} takes index 1, and the caller receives 0x05000001.
    code = MapDelayCode(static_cast<uint32_t>(target.delays.size()));
    target.delays.push_back(item);
    return true;
}

// delaysInto is the block whose delay list a delay(...) joins; without one, delays are
// not allowed here (sources).
eRead InputSpecParser::ReadMappingItem(uint32_t& code, BlockTarget* delaysInto, int depth)
{
    // The three results differ in who reports: READ_FAILED means the error is already recorded,
    // while READ_ABSENT means nothing but white space was consumed and the caller decides whether
    // that is an error.
    SkipWhitespace();
    if (Token("none")) {
        code = MAP_CODE_NONE;
    } else if (Token("start")) {
        code = MAP_CODE_START;
    } else if (Token("coin")) {
        // Must come before the test for "a", which would otherwise take the first letter of "all"
        // and look for an analogue axis.
        code = MAP_CODE_COIN;
    } else if (Token("all") || Token("default")) {
        code = MAP_CODE_ALL;
    } else if (delaysInto && Token("delay")) {
        if (!ReadDelayItem(code, *delaysInto, depth))
            return READ_FAILED;
    } else if (Token("k.")) {
        if (!ReadKeyItem(code))
            return READ_FAILED;
    } else if (Token("a")) {
        if (!ReadAnalogueItem(code))
            return READ_FAILED;
    } else if (Token("j")) {
        if (!ReadJoystickItem(code))
            return READ_FAILED;
    } else if (Token("v")) {
        if (!ReadVisualItem(code))
            return READ_FAILED;
    } else {
        return READ_ABSENT;
    }
    return READ_OK;
}

// An absent target is reported as a stopping error, so the parse ends there even with recovery on.
// A target that was begun but is malformed has been reported by its own reader and can be
// recovered from.
bool InputSpecParser::ReadTarget(uint32_t& code, BlockTarget& target, int depth)
{
    const eRead read = ReadMappingItem(code, &target, depth);
    if (read == READ_OK)
        return true;
    if (read == READ_ABSENT)
        Fail("Missing mapping target after +", true);
    return false;
}

} // namespace velmora::inputmap
