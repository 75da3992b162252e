/*
 * Keeps the input state of the local players and passes it on to a sink. Coin, start, joystick and
 * mouse submissions follow one path: under the lock they check the player, update the record and
 * note whether it changed, then after releasing the lock they call the sink if it did. Analogue
 * stick, key and disconnect submissions go straight to the sink. The server's setup decides
 * through two tables which mouse slots reach the game, and the scaling helpers at the end touch no
 * shared state.
 */
#include "engine/KXInputBase.h"

#include "log/KXLog.h"
#include "osa/OSAString.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// The default id belongs to no running thread, so IsThisInputThread is false everywhere until some
// thread marks itself.
std::atomic<std::thread::id> g_inputThread{};

constexpr int kAxisMin = -32768;
constexpr int kAxisMax = 32767;

int clampAxis(long value)
{
    return static_cast<int>(std::clamp<long>(value, kAxisMin, kAxisMax));
}

// A float that may lie outside int's range, truncated into it (casting it unchecked would
// be undefined).
int truncateToInt(double value)
{
    // NaN compares false with both bounds, so the clamp would let it through to an undefined cast.
    if (std::isnan(value))
        return 0;
    value = std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                       static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(value);
}

} // namespace

// Rows are found by their first value, the control style. Slot 0 matters most: SubmitMouseInput
// drops everything, buttons too, when it is not driven.
const CKXInputBase::tMouseRequirements CKXInputBase::atMouseRequirements[6] = {
    {3, {true, true, false}, {false, false, true}, {0, 1, 2}},
    {4, {true, true, false}, {true, true, true}, {0, 1, 2}},
    {5, {true, false, false}, {true, false, true}, {0, 1, 2}},
    {6, {true, true, true}, {true, true, true}, {0, 1, 2}},
    {10, {true, true, false}, {true, true, true}, {0, 1, 2}},
    {11, {true, true, false}, {true, true, true}, {0, 1, 2}},
};

// Indexed by axis. Where a mask holds two bits, as 48 = 16 + 32 does, either one is enough to
// enable the axis.
const uint16_t CKXInputBase::g_aiAnaUsedMasks[KX_INPUT_AXES] = {48, 192, 768, 1024, 2048, 4096};

CKXInputBase::CKXInputBase(CKXInputSink* sink) : m_players(kPlayers), m_sink(sink) {}

CKXInputBase::~CKXInputBase() = default;

bool CKXInputBase::OnInputSetup(const tKXPacketInputSetup& setup)
{
    CritSectScope hold(m_lock);
    m_setup = setup;
    return true;
}

uint8_t CKXInputBase::GetCursorType() const
{
    CritSectScope hold(m_lock);
    return m_setup.cursorType;
}

tKXPacketInputSetup CKXInputBase::GetInputSetup() const
{
    CritSectScope hold(m_lock);
    return m_setup;
}

// There is no test for change here: a repeated pause is forwarded again.
void CKXInputBase::SubmitPauseSignal(int player, bool pause)
{
    {
        CritSectScope hold(m_lock);
        for (tInputData& record : m_players)
            record.paused = pause ? 1 : 0;
    }
    // Loaded once into a local, so a sink detached by another thread cannot turn null between the
    // test and the call. The pointer is not owned; a detached sink must outlive calls already
    // under way.
    if (CKXInputSink* sink = m_sink.load())
        sink->SubmitPauseSignal(player == -1 ? 0 : player, pause);
}

bool CKXInputBase::CanSupportFocus()
{
    return false;
}

void CKXInputBase::SetFocusState(bool focus)
{
    m_focus = focus;
}

void CKXInputBase::MarkAsInputThread()
{
    g_inputThread = std::this_thread::get_id();
}

bool CKXInputBase::IsThisInputThread()
{
    return g_inputThread.load() == std::this_thread::get_id();
}

void CKXInputBase::SetInputSink(CKXInputSink* sink)
{
    m_sink = sink;
}

bool CKXInputBase::GetPauseState(int player) const
{
    if (player == -1)
        player = 0;
    CritSectScope hold(m_lock);
    if (player < 0 || player >= kPlayers)
        return false;
    return m_players[static_cast<size_t>(player)].paused != 0;
}

int CKXInputBase::GetMaxPlayers() const
{
    CKXInputSink* sink = m_sink.load();
    return sink ? sink->GetMaxPlayers() : 0;
}

bool CKXInputBase::HasFocus() const
{
    return m_focus.load();
}

// The sink is not told. Later submissions are compared with the cleared records, so releasing a
// coin held across the reset is no change and is not forwarded.
void CKXInputBase::ResetInputData()
{
    CritSectScope hold(m_lock);
    for (tInputData& record : m_players)
        ClearInputData(record);
}

bool CKXInputBase::validPlayer(int player, const char* caller) const
{
    if (player >= 0 && player < kPlayers)
        return true;
    KXLogLine(LOG_LEVEL_ERROR, "CKXInputBase::%s: player %d is out of range, input dropped", caller, player);
    return false;
}

void CKXInputBase::SubmitCoinInput(int player, bool pressed)
{
    bool changed = false;
    {
        CritSectScope hold(m_lock);
        if (!validPlayer(player, "SubmitCoinInput"))
            return;
        uint8_t& coin = m_players[static_cast<size_t>(player)].coin;
        // Compared as 0 or 1, so a repeated press or release stops here and the sink sees only the
        // transitions.
        changed = coin != (pressed ? 1 : 0);
        coin = pressed ? 1 : 0;
    }
    CKXInputSink* sink = m_sink.load();
    if (changed && sink)
        sink->SubmitCoinInput(player, pressed);
}

void CKXInputBase::SubmitStartInput(int player, bool pressed)
{
    bool changed = false;
    {
        CritSectScope hold(m_lock);
        if (!validPlayer(player, "SubmitStartInput"))
            return;
        uint8_t& start = m_players[static_cast<size_t>(player)].start;
        changed = start != (pressed ? 1 : 0);
        start = pressed ? 1 : 0;
    }
    CKXInputSink* sink = m_sink.load();
    if (changed && sink)
        sink->SubmitStartInput(player, pressed);
}

void CKXInputBase::SubmitJoystickInput(int player, int stick, eKXDigitalJoystick bits, bool pressed)
{
    bool changed = false;
    {
        CritSectScope hold(m_lock);
        if (!validPlayer(player, "SubmitJoystickInput"))
            return;
        if (stick < 0 || stick > 2) {
            KXLogLine(LOG_LEVEL_ERROR, "CKXInputBase::SubmitJoystickInput: stick %d is out of range, input dropped",
                      stick);
            return;
        }
        uint16_t& state = m_players[static_cast<size_t>(player)].joystick[stick];
        // Several directions may be set or cleared at once. With state 5, releasing 4 leaves 1;
        // pressing 1 again changes nothing and is not sent. If only some of the bits are new, the
        // sink still gets all of them.
        const uint16_t next = pressed ? static_cast<uint16_t>(state | bits) : static_cast<uint16_t>(state & ~bits);
        changed = next != state;
        state = next;
    }
    CKXInputSink* sink = m_sink.load();
    if (changed && sink)
        sink->SubmitJoystickInput(player, stick, bits, pressed);
}

void CKXInputBase::SubmitAnalogueJoystickInput(int player, int stick, long x, long y)
{
    CKXInputSink* sink = m_sink.load();
    if (!sink)
        return;
    // Announces two neighbouring axes, x on the lower one. The records are not consulted, so each
    // call is forwarded even when the values repeat.
    uint16_t contents = KX_INPUT_ANALOGUE_0 << 4 | KX_INPUT_ANALOGUE_0 << 5;
    if (stick == 0)
        contents = KX_INPUT_ANALOGUE_0 | KX_INPUT_ANALOGUE_0 << 1;
    else if (stick == 1)
        contents = KX_INPUT_ANALOGUE_0 << 2 | KX_INPUT_ANALOGUE_0 << 3;
    const int values[2] = {clampAxis(x), clampAxis(y)};
    sink->SubmitAnalogueInputs(player, static_cast<eKXInputContents>(contents), static_cast<eKXDigitalJoystick>(0),
                               static_cast<eKXDigitalJoystick>(0), values);
}

const CKXInputBase::tMouseRequirements* CKXInputBase::GetMouseRequirementsEnt(int style) const
{
    // Compared in 64 bits so that a negative style matches no row; converted to unsigned, -1 would
    // become 4294967295.
    for (const tMouseRequirements& row : atMouseRequirements)
        if (static_cast<int64_t>(row.controlStyle) == style)
            return &row;
    return nullptr;
}

// Works on the setup it is given and takes no lock, so SubmitMouseInput can call it while holding
// the lock and GetMouseRequirements can pass a copy.
void CKXInputBase::mouseRequirementsOf(const tKXPacketInputSetup& setup, bool drives[kMouseSlots],
                                       bool relative[kMouseSlots], int axes[kMouseSlots])
{
    const tMouseRequirements* row = nullptr;
    for (const tMouseRequirements& candidate : atMouseRequirements)
        if (candidate.controlStyle == setup.controlStyle)
            row = &candidate;
    for (int slot = 0; slot < kMouseSlots; ++slot) {
        if (!row) {
            drives[slot] = false;
            relative[slot] = false;
            axes[slot] = slot;
            continue;
        }
        const int axis = row->axes[slot];
        // The table and the server must both agree. Axis 2 has mask 768, so control types of 256
        // enable it and 192 do not. The range test comes first because it guards the index into
        // the masks.
        drives[slot] = row->drives[slot] && axis >= 0 && axis < static_cast<int>(KX_INPUT_AXES) &&
                       (setup.controlTypes & g_aiAnaUsedMasks[axis]) != 0;
        relative[slot] = row->relative[slot];
        axes[slot] = axis;
    }
}

void CKXInputBase::GetMouseRequirements(bool drives[kMouseSlots], bool relative[kMouseSlots],
                                        int axes[kMouseSlots]) const
{
    mouseRequirementsOf(GetInputSetup(), drives, relative, axes);
}

// Merges buttons and up to three axis values into the player's record, then announces what changed
// in one sink call. The incoming values may be relative or absolute and are first converted to the
// kind the game takes on each slot.
void CKXInputBase::SubmitMouseInput(int player, eKXDigitalJoystick pressed, eKXDigitalJoystick released,
                                    const int values[kMouseSlots], const bool valueIsRelative[kMouseSlots])
{
    struct Slot {
        bool driven;
        int axis;
        int value;
    };
    Slot slots[kMouseSlots];
    uint16_t contents = 0;
    {
        CritSectScope hold(m_lock);
        bool drives[kMouseSlots];
        bool relative[kMouseSlots];
        int axes[kMouseSlots];
        mouseRequirementsOf(m_setup, drives, relative, axes);
        if (!drives[0])
            return;
        if (!validPlayer(player, "SubmitMouseInput"))
            return;
        tInputData& record = m_players[static_cast<size_t>(player)];

        // A button given as both pressed and released ends up released.
        const uint16_t buttons = static_cast<uint16_t>((record.analogueButtons | pressed) & ~released);
        const bool buttonsChanged = buttons != record.analogueButtons;
        record.analogueButtons = buttons;

        bool anyAxisChanged = false;
        for (int i = 0; i < kMouseSlots; ++i) {
            const int axis = axes[i];
            const bool axisInRange = axis >= 0 && axis < static_cast<int>(KX_INPUT_AXES);
            const long recorded = axisInRange ? record.analogue[axis] : 0;
            long v = values[i];
            // A relative slot cannot use an absolute position and takes 0 instead. An absolute
            // slot adds a relative move to the recorded position: 1000 moved by -30 becomes 970,
            // and 32760 moved by 20 is clamped to 32767 below.
            if (relative[i])
                v = valueIsRelative[i] ? v : 0;
            else if (valueIsRelative[i])
                v = recorded + v;
            slots[i] = {drives[i], axis, clampAxis(v)};
            if (!slots[i].driven)
                continue;
            if (slots[i].value == recorded) {
                slots[i].driven = false;
            } else {
                record.analogue[axis] = slots[i].value;
                anyAxisChanged = true;
            }
        }

        contents = ((pressed || released) && buttonsChanged) ? KX_INPUT_ANALOGUE_BUTTONS : 0;
        if (anyAxisChanged) {
            // The sink reads the values of the announced axes in ascending axis order.
            std::stable_sort(slots, slots + kMouseSlots, [](const Slot& a, const Slot& b) {
                // Changed slots are packed to the front, because the values sent carry no axis
                // number. If only axis 1 changed, to 500, then 500 is the first value and the
                // contents hold just that axis's bit.
                if (a.driven != b.driven)
                    return a.driven;
                return a.axis < b.axis;
            });
            for (const Slot& slot : slots)
                if (slot.driven)
                    contents |= static_cast<uint16_t>(KX_INPUT_ANALOGUE_0 << slot.axis);
            // Such a game takes mouse movement only together with a button change.
            if ((m_setup.flags & 1) && !buttonsChanged)
                contents = 0;
        }
    }
    CKXInputSink* sink = m_sink.load();
    if (!contents || !sink)
        return;
    const int sent[kMouseSlots] = {slots[0].value, slots[1].value, slots[2].value};
    sink->SubmitAnalogueInputs(player, static_cast<eKXInputContents>(contents), pressed, released, sent);
}

// Returns true even without a sink, unlike SubmitPlayerDisconnected, whose result tells whether
// anyone was informed.
bool CKXInputBase::SubmitKey(int player, eKXKeyCode key, bool pressed)
{
    if (CKXInputSink* sink = m_sink.load()) {
        KXLogLine(LOG_CONTROL_TRACE, "Sending Key: '%d', %s", static_cast<int>(key), pressed ? "pressed" : "released");
        sink->SubmitKeyboardInput(player, key, pressed);
    }
    return true;
}

bool CKXInputBase::SubmitPlayerDisconnected(int player)
{
    CKXInputSink* sink = m_sink.load();
    if (!sink)
        return false;
    sink->SubmitPlayerDisconnected(player);
    return true;
}

void CKXInputBase::CheckSinkRetransmit(uint32_t now) const
{
    if (CKXInputSink* sink = m_sink.load())
        sink->CheckResubmitInputs(now);
}

int CKXInputBase::ScaleAbsoluteRange(int& value, int min, int max)
{
    if (min != max) {
        // From 0..100, 0 gives -32768, 100 gives 32767 and 50 gives -0.5, truncated to 0. The
        // differences are taken in 64 bits because two ints far apart would overflow. Values
        // outside the range are caught by the clamp below.
        const float scaled = static_cast<float>(static_cast<int64_t>(value) - min) /
                                 static_cast<float>(static_cast<int64_t>(max) - min) * 65535.0f -
                             32768.0f;
        value = truncateToInt(scaled);
    }
    value = vl::clamp(value, kAxisMin, kAxisMax);
    return value;
}

// The caller gets the exact result, while value takes it truncated: 1 from 0..3 onto 0..10 returns
// about 3.33 and stores 3. Nothing is clamped to c..d, so 6 returns 20.
float CKXInputBase::ScaleRange(int& value, int a, int b, int c, int d)
{
    if (a == b)
        return 0.0f;
    const float x = static_cast<float>(static_cast<int64_t>(d) - c) * static_cast<float>(static_cast<int64_t>(value) - a) /
                    static_cast<float>(static_cast<int64_t>(b) - a);
    const float result = static_cast<float>(c) + x;
    value = truncateToInt(result);
    return result;
}

// Offsets up to 2000 either way count as centred: 2000 sets nothing, 2001 sets right. Positive y
// is down, so x 3000 with y -2500 gives right and up together.
eKXDigitalJoystick CKXInputBase::DigitalStateFromAnalogueRange(long x, long y) const
{
    unsigned bits = 0;
    if (x > 2000)
        bits |= KX_JOY_RIGHT;
    else if (x < -2000)
        bits |= KX_JOY_LEFT;
    if (y > 2000)
        bits |= KX_JOY_DOWN;
    else if (y < -2000)
        bits |= KX_JOY_UP;
    return static_cast<eKXDigitalJoystick>(bits);
}
