/*
 * Merges the input of several controller sources into one state per gamepad index and turns the
 * differences between scans into listener callbacks. Each scan lets the sources process their
 * events, combines and compares the states, announces what changed, and then checks connections at
 * a slower pace. An index that no source reports any longer first becomes missing, and is
 * announced as disconnected only after a timeout. An entry in m_states marks an index as connected
 * with readable state, so connecting creates the entry and going missing erases it.
 */
#include "connection/PlatformController.h"

#include <cmath>

PlatformController::~PlatformController()
{
    m_listener = nullptr;
}

void PlatformController::AddSource(ControllerSource* source)
{
    // Null is dropped here because the loops over m_sources call through each pointer unchecked.
    if (source)
        m_sources.insert(source);
}

void PlatformController::RemoveSource(ControllerSource* source)
{
    // Only the pointer is forgotten; the source itself is not deleted.
    m_sources.erase(source);
}

// scanning thread
void PlatformController::ScanControllers()
{
    for (ControllerSource* source : m_sources)
        source->ProcessEvents();

    for (GamepadIndex index : kGamepadIndicesInWalkOrder) {
        VLINPUT_STATE merged;
        InputFormSet forms;
        for (const ControllerSource* source : m_sources)
            forms |= source->CombineState(index, merged);

        const auto stored = m_states.find(index);
        // Only the gamepad part is compared with a stored state, so packetNumber cannot cause a
        // change by itself. An index with no entry stays unknown while its merged state equals the
        // default one.
        const bool unchanged = stored != m_states.end() ? stored->second.gamepad == merged.gamepad
                                                        : merged == VLINPUT_STATE{};
        if (!unchanged) {
            // Copied by value before the stored entry is written, so the announcements compare
            // against the previous scan.
            const VLINPUT_GAMEPAD before = stored != m_states.end() ? stored->second.gamepad : VLINPUT_GAMEPAD{};
            // Marking a new index connected zeroes its stored state, so the count of
            // changes starts again from this one.
            SetControllerIsConnected(index);
            AnnounceChanges(index, before, merged.gamepad);
            VLINPUT_STATE& state = m_states[index];
            ++state.packetNumber;
            state.gamepad = merged.gamepad;
        }
        // Updated even when the gamepad state is unchanged, and also for indices that are not
        // connected; GetGamepadForms filters those out.
        m_forms[index] = forms;
    }

    CheckConnections();
}

// scanning thread
void PlatformController::AnnounceChanges(GamepadIndex index, const VLINPUT_GAMEPAD& before,
                                         const VLINPUT_GAMEPAD& after)
{
    if (!m_listener)
        return;
    if (before.thumbLX != after.thumbLX || before.thumbLY != after.thumbLY)
        m_listener->OnControllerLeftStick(index, after.thumbLX, after.thumbLY);
    if (before.thumbRX != after.thumbRX || before.thumbRY != after.thumbRY)
        m_listener->OnControllerRightStick(index, after.thumbRX, after.thumbRY);
    if (before.leftTrigger != after.leftTrigger)
        m_listener->OnControllerLeftTrigger(index, after.leftTrigger);
    if (before.rightTrigger != after.rightTrigger)
        m_listener->OnControllerRightTrigger(index, after.rightTrigger);
    // XOR leaves exactly the bits that differ: 0b0110 before and 0b0011 after give 0b0101, where
    // the low bit is a press and the high one a release.
    const uint32_t changed = before.buttons ^ after.buttons;
    for (uint32_t bit = VLINPUT_BUTTON_DPAD_UP; bit <= VLINPUT_BUTTON_GUIDE; bit <<= 1) {
        if (!(changed & bit))
            continue;
        if (after.buttons & bit)
            m_listener->OnControllerButtonPressed(index, bit);
        else
            m_listener->OnControllerButtonReleased(index, bit);
    }
}

// scanning thread
void PlatformController::CheckConnections()
{
    const uint32_t now = m_time.GetTime();
    // A clock that went backwards (or wrapped) gives a check at once.
    if (now >= m_lastConnectionCheck && now - m_lastConnectionCheck < m_connectionCheckIntervalMs)
        return;
    m_lastConnectionCheck = now;

    for (GamepadIndex index : kGamepadIndicesInWalkOrder) {
        bool reported = false;
        // Once one source reports the index, the remaining ones are not asked.
        for (const ControllerSource* source : m_sources)
            reported = reported || source->IsConnected(index);
        if (reported == IsIndexConnected(index))
            continue;
        if (reported)
            SetControllerIsConnected(index);
        else
            SetControllerIsDisconnected(index);
    }
    // Runs only when the interval check above has passed, so a timeout can be announced up to
    // about one interval late.
    CheckDisconnectionTimeouts();
}

VLINPUT_STATE PlatformController::GetGamepadState(GamepadIndex index) const
{
    // Uses find rather than operator[], because a query must not create an entry that would make
    // the index look known.
    const auto found = m_states.find(index);
    return found != m_states.end() ? found->second : VLINPUT_STATE{};
}

InputFormSet PlatformController::GetGamepadForms(GamepadIndex index) const
{
    if (m_states.find(index) == m_states.end())
        return {};
    const auto found = m_forms.find(index);
    return found != m_forms.end() ? found->second : InputFormSet{};
}

void PlatformController::SetListener(PlatformControllerListener* listener)
{
    m_listener = listener;
    if (!m_listener)
        return;
    // A new listener is told of the indices already connected, but not of their current sticks,
    // triggers or buttons.
    for (GamepadIndex index : m_connected)
        m_listener->OnControllerConnected(index);
}

void PlatformController::AddTypeIsRemote(const std::string& name)
{
    for (ControllerSource* source : m_sources)
        source->AddTypeIsRemote(name);
}

void PlatformController::LogAllControllers()
{
    // Scans first so the log reflects current input; this can also fire listener callbacks.
    ScanControllers();
    for (const ControllerSource* source : m_sources)
        source->LogControllers(LOG_LEVEL_IMPORTANT);
}

void PlatformController::SetControllerIsConnected(GamepadIndex index)
{
    if (IsIndexConnected(index))
        return;
    if (m_listener)
        m_listener->OnControllerConnected(index);
    // Coming back before the timeout cancels the pending disconnection, so the listener gets
    // missing and then connected, with no disconnected between.
    m_missing.erase(index);
    m_connected.insert(index);
    m_states[index] = VLINPUT_STATE{};
}

void PlatformController::SetControllerIsDisconnected(GamepadIndex index)
{
    if (!IsIndexConnected(index))
        return;
    m_connected.erase(index);
    if (m_listener)
        m_listener->OnControllerMissing(index);
    m_missing[index] = m_time.GetTime();
    m_states.erase(index);
}

void PlatformController::CheckDisconnectionTimeouts()
{
    const uint32_t now = m_time.GetTime();
    for (auto it = m_missing.begin(); it != m_missing.end();) {
        // By difference, so a pad that went missing just before the clock wraps still
        // times out 5000 ms later.
        if (now - it->second > m_disconnectionTimeoutMs) {
            // The index is copied first because erasing the entry invalidates the iterator.
            const GamepadIndex index = it->first;
            it = m_missing.erase(it);
            if (m_listener)
                m_listener->OnControllerDisconnected(index);
        } else {
            ++it;
        }
    }
}

void PlatformController::SetControllerLeftStick(GamepadIndex index, int16_t x, int16_t y)
{
    // Connecting first means the listener hears of the index before its input. The value is only
    // forwarded, not stored in m_states, and the same holds for the other setters below.
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerLeftStick(index, x, y);
}

void PlatformController::SetControllerRightStick(GamepadIndex index, int16_t x, int16_t y)
{
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerRightStick(index, x, y);
}

void PlatformController::SetControllerLeftTrigger(GamepadIndex index, uint8_t value)
{
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerLeftTrigger(index, value);
}

void PlatformController::SetControllerRightTrigger(GamepadIndex index, uint8_t value)
{
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerRightTrigger(index, value);
}

void PlatformController::SetControllerButtonPressed(GamepadIndex index, uint32_t button)
{
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerButtonPressed(index, button);
}

void PlatformController::SetControllerButtonReleased(GamepadIndex index, uint32_t button)
{
    SetControllerIsConnected(index);
    if (m_listener)
        m_listener->OnControllerButtonReleased(index, button);
}

tVLInputAxis PlatformController::ConvertFloat32ToVLInput(float value, bool negate)
{
    tVLInputAxis result;
    // The flags follow the value before negation, and exactly 0.5 or -0.5 sets neither. With -0.6
    // and negate, negative is set while axis becomes 19660.
    result.negative = value < -0.5f;
    result.positive = value > 0.5f;
    if (std::isnan(value))
        return result;
    // Negating the float rather than the result: -32768 has no 16-bit negation.
    const float v = negate ? -value : value;
    // Both ends are clamped before the cast, as a float outside the int16_t range has no defined
    // conversion.
    if (v <= -1.0f)
        result.axis = -32768;
    else if (v >= 1.0f)
        result.axis = 32767;
    else
        result.axis = static_cast<int16_t>(v * 32767.0f);
    return result;
}

uint8_t PlatformController::ConvertFloat32ToVLInputTrigger(float value)
{
    // NaN has to be caught here: it fails both range comparisons and would reach the cast. In
    // between, the fraction is cut off, so 0.5 gives 127.
    if (std::isnan(value) || value <= 0.0f)
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<uint8_t>(value * 255.0f);
}
