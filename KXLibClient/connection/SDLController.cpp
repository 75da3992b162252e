/*
 * Turns SDL's event queue into per-device pad states and hands them out by gamepad index.
 * ProcessEvents drains the queue: added and removed events maintain the open handles, the slots
 * and the set of remotes, while axis and button events update the pad of their device.
 * CombineState then merges those stored pads into the caller's state without touching SDL, so its
 * answer is as fresh as the last ProcessEvents. A device that was accepted has a handle, a pad and
 * either a slot or a place among the remotes, and these entries have to be added and removed
 * together.
 */
#include "connection/SDLController.h"

#include "connection/SDLMappingText.h"
#include "osa/KXPlatform.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr uint16_t kVendor3250 = 0x3250;
constexpr uint16_t kProduct3250Classic = 0x1001;

// SDL's controller axes run -32768..32767 with y down; ours have y up. Full deflection
// stays full either way.
int16_t NegateAxis(int16_t value)
{
    if (value == -32768)
        return 32767;
    if (value == 32767)
        return -32768;
    return static_cast<int16_t>(-value);
}

// SDL's triggers run 0..32767; ours 0..255.
uint8_t TriggerFromSDL(int16_t value)
{
    return value <= 0 ? 0 : static_cast<uint8_t>(value / 128);
}

} // namespace

SDLController::SDLController(SDLImpl& sdl, const char* const* mappings)
    : m_sdl(sdl)
    , m_remoteNames{"testremote",  "amazon fire tv remote",        "shield remote", "shield-ask-remote",
                    "virtual-search", "ipcontrol_upnp_remoteservice", "hi keyboard",   "virtual-remote"}
{
    // SIGINT and SIGTERM stay the process's own: SDL would turn them into a quit event
    // that nothing here reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // If this fails, m_startedSubsystems stays 0 and ProcessEvents returns at once, so the object
    // exists but never reports a controller.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        KXLogLine(LOG_LEVEL_ERROR, "SDL: Could not initialise joysticks");
        return;
    }
    m_startedSubsystems |= SDL_INIT_JOYSTICK;
    if (!mappings) {
        KXLogLine(LOG_LEVEL_ERROR, "No SDL mappings - so no controllers");
    } else {
        // The table ends with a null pointer. It is loaded before the controller layer starts,
        // because SDL then announces the attached devices it has a mapping for. That is also why
        // no re-announcing is needed here.
        for (const char* const* mapping = mappings; *mapping; ++mapping)
            AddMapping(*mapping, false);
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        KXLogLine(LOG_LEVEL_ERROR, "SDL: Could not initialise controllers");
        return;
    }
    m_startedSubsystems |= SDL_INIT_GAMECONTROLLER;
}

SDLController::~SDLController()
{
    // The handles are closed while the joystick subsystem is still running; they would be invalid
    // after it stops.
    for (auto& [id, controller] : m_controllers)
        m_sdl.GameControllerClose(controller);
    m_controllers.clear();
    if (m_startedSubsystems)
        SDL_QuitSubSystem(m_startedSubsystems);
    // With nothing else of SDL in use, the rest of its process-wide state goes too (it
    // keeps a session-bus connection until SDL_Quit).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

// scanning thread
bool SDLController::AddMapping(const std::string& mapping, bool reAnnounce)
{
    // The list is taken before the mapping goes in, since afterwards a newly covered device would
    // already count as a controller and be left out. With devices 0, 1 and 2 where only 1 is
    // unmapped, only 1 is announced again.
    std::vector<int> notControllers;
    if (reAnnounce) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (!SDL_IsGameController(i))
                notControllers.push_back(i);
    }
    // SDL returns 1 for a new mapping, 0 when it replaced one with the same GUID, and -1 on
    // failure.
    const int result = SDL_GameControllerAddMapping(mapping.c_str());
    if (result < 0) {
        KXLogLine(LOG_LEVEL_ERROR, "SDL: Could not add controller mapping (error %d / '%s') for '%s' ", result,
                  SDL_GetError(), mapping.c_str());
        return false;
    }
    if (result == 1)
        KXLogLine(LOG_LEVEL_INFO, "SDL: Added controller mapping '%s'", mapping.c_str());
    else
        KXLogLine(LOG_LEVEL_TRACE, "SDL: Updated controller mapping '%s'", mapping.c_str());

    // These are joystick events, not controller events: SDL's controller layer watches them and
    // posts a controller-added event for a device that now has a mapping. One that is still
    // unmapped comes back to OnJoystickAdded.
    for (int device : notControllers) {
        SDL_Event event{};
        event.type = SDL_JOYDEVICEADDED;
        event.jdevice.timestamp = SDL_GetTicks();
        event.jdevice.which = device;
        if (SDL_PushEvent(&event) < 0)
            KXLogLine(LOG_LEVEL_ERROR, "Error re-adding joystick, device %d: %s", device, SDL_GetError());
    }
    return true;
}

// scanning thread
void SDLController::ProcessEvents()
{
    if (!(m_startedSubsystems & SDL_INIT_JOYSTICK))
        return;
    SDL_Event event;
    // Handlers may push events themselves, as AddMapping does for a generated mapping. Those are
    // picked up by this same loop, so a pad mapped on the spot can arrive within one scan.
    while (m_sdl.PollEvent(event))
        ProcessControllerEvent(event);
    // Runs after the queue is empty, so that the re-sorting sees the devices that have just
    // arrived or left.
    if (m_verifyControllerTypes) {
        VerifyControllerTypes();
        m_verifyControllerTypes = false;
    }
}

// scanning thread
void SDLController::ProcessControllerEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_CONTROLLERAXISMOTION: {
        if (!KXPlatform::HasInputFocus())
            return;
        // Only devices that were given a slot or joined the remotes have a pad.
        const auto pad = m_pads.find(SDLJoystickID(event.caxis.which));
        if (pad == m_pads.end())
            return;
        const int16_t value = event.caxis.value;
        switch (event.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
            pad->second.thumbLX = value;
            break;
        case SDL_CONTROLLER_AXIS_LEFTY:
            pad->second.thumbLY = NegateAxis(value);
            break;
        case SDL_CONTROLLER_AXIS_RIGHTX:
            pad->second.thumbRX = value;
            break;
        case SDL_CONTROLLER_AXIS_RIGHTY:
            pad->second.thumbRY = NegateAxis(value);
            break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            pad->second.leftTrigger = TriggerFromSDL(value);
            break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            pad->second.rightTrigger = TriggerFromSDL(value);
            break;
        default:
            KXLogLine(LOG_LEVEL_WARNING, "Unrecognised pad axis/value: %d", int(event.caxis.axis));
            break;
        }
        return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        // Releases always count, so that no button stays held when focus went away.
        if (down && !KXPlatform::HasInputFocus())
            return;
        const auto pad = m_pads.find(SDLJoystickID(event.cbutton.which));
        if (pad == m_pads.end())
            return;
        // An unknown button gives 0, which leaves the pad unchanged in both branches below.
        const uint32_t bit = ConvertSDLButtonToVLInput(event.cbutton.button);
        if (down)
            pad->second.buttons |= bit;
        else
            pad->second.buttons &= ~bit;
        return;
    }
    case SDL_CONTROLLERDEVICEADDED:
        OnControllerAdded(SDLJoystickIndex(event.cdevice.which));
        return;
    case SDL_CONTROLLERDEVICEREMOVED:
        OnControllerRemoved(SDLJoystickID(event.cdevice.which));
        return;
    case SDL_CONTROLLERDEVICEREMAPPED:
        KXLogLine(LOG_LEVEL_IMPORTANT, "Joystick mapping was updated");
        return;
    case SDL_JOYDEVICEADDED:
        OnJoystickAdded(SDLJoystickIndex(event.jdevice.which));
        return;
    default:
        return;
    }
}

// scanning thread
void SDLController::OnControllerAdded(SDLJoystickIndex device)
{
    SDL_GameController* controller = m_sdl.GameControllerOpen(device);
    if (!controller) {
        KXLogLine(LOG_LEVEL_ERROR, "Cannot find controller for added event : %d", device.get());
        return;
    }
    std::string name = m_sdl.GameControllerName(controller);
    // The substitute name contains neither "remote" nor "keyboard", so by the built-in rules a
    // nameless device is treated as an ordinary pad.
    if (name.empty())
        name = "Unnamed Controller";
    const std::string description = m_sdl.GetDescription(controller);
    const SDLJoystickID id = m_sdl.GetJoystickIDFromController(controller);

    // SDL counts opens per device; a second added event for a device already held must
    // neither take a second slot nor keep a second handle.
    if (m_controllers.count(id)) {
        // Gives back only the extra open; the handle stored earlier stays valid.
        m_sdl.GameControllerClose(controller);
        return;
    }

    if (GetControllerType(name) == INPUT_FORM_TV_REMOTE) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Allocated joystick %d to remote (%s)", id.get(), description.c_str());
        m_remotes.insert(id);
    } else {
        // Takes the lowest free slot: with 0 and 2 in use the newcomer gets 1. Remotes use no
        // slot, so they never keep a pad out.
        GamepadIndex slot = kNoGamepad;
        for (int s = 0; s < kSlots; ++s) {
            if (!m_slots.count(GamepadIndex(s))) {
                slot = GamepadIndex(s);
                break;
            }
        }
        if (slot == kNoGamepad) {
            KXLogLine(LOG_LEVEL_WARNING, "Joystick %d arrived (%s), but I couldn't allocate a controller slot to it",
                      id.get(), description.c_str());
            // A fifth pad is left without a pad entry, so its axis and button events are ignored.
            // It does not move up when a slot becomes free later.
            m_sdl.GameControllerClose(controller);
            return;
        }
        KXLogLine(LOG_LEVEL_IMPORTANT, "Allocated joystick %d to gamepad %d (%s)", id.get(), slot.get(),
                  description.c_str());
        m_slots[slot] = id;
    }
    // Starts from a neutral pad, with nothing pressed. From this entry on, the events of the
    // device are accepted.
    m_pads[id] = VLINPUT_GAMEPAD{};
    m_controllers[id] = controller;
}

// scanning thread
void SDLController::OnControllerRemoved(SDLJoystickID id)
{
    // Looked up before anything is erased, since the answer comes from the slots and remotes that
    // are changed below. A device that was turned away for lack of a slot also ends up in this
    // warning.
    const GamepadIndex index = FindGamepadIndexForController(id);
    if (index == kNoGamepad) {
        KXLogLine(LOG_LEVEL_WARNING, "Controller %d departed, but I couldn't find any record of it existing",
                  id.get());
        return;
    }
    const auto controller = m_controllers.find(id);
    if (controller != m_controllers.end()) {
        m_sdl.GameControllerClose(controller->second);
        m_controllers.erase(controller);
    }
    m_pads.erase(id);
    // The other pads keep their slots. If the pad in slot 1 leaves, slot 2 stays slot 2, and the
    // next arrival fills the gap.
    if (index == kRemoteGamepad)
        m_remotes.erase(id);
    else
        m_slots.erase(index);
}

// scanning thread
void SDLController::OnJoystickAdded(SDLJoystickIndex device)
{
    // A device with a mapping is handled through its controller-added event, so there is nothing
    // to do here.
    if (!m_sdl.GameControllerMappingForDeviceIndex(device).empty())
        return;
    KXLogLine(LOG_LEVEL_WARNING, "Error getting mapping for joystick \"%s\", GUID %s",
              m_sdl.JoystickNameForIndex(device).c_str(), m_sdl.JoystickGetGUIDString(device).c_str());
    AddMissingMapping(device);
}

// scanning thread
void SDLController::AddMissingMapping(SDLJoystickIndex device)
{
    const std::string name = m_sdl.JoystickNameForIndex(device);
    const std::string guid = m_sdl.JoystickGetGUIDString(device);
    const uint16_t vendor = m_sdl.JoystickGetDeviceVendor(device);
    const uint16_t product = m_sdl.JoystickGetDeviceProduct(device);
    // The GUID is recorded before the outcome is known, so failures are not repeated either. This
    // also ends the loop in which AddMapping re-announces a device that remains unmapped.
    if (!m_missingMappingTried.insert(guid).second)
        return;

    const char* body = nullptr;
    // Vendor 0x3250 with product 0x1001 gets the classic body and its other products the full one.
    // Any other vendor leaves the body null and is logged as unknown.
    if (vendor == kVendor3250)
        body = product == kProduct3250Classic ? kSDLMappingBody3250Classic : kSDLMappingBody3250Full;
    if (!body) {
        KXLogLine(LOG_LEVEL_ERROR, "Could not create a mapping for \"%s\", unknown vendor:product %04x:%04x",
                  name.c_str(), vendor, product);
        return;
    }
    const std::string mapping = MakeGeneratedMapping(guid, name, "Linux", body);
    if (mapping.empty()) {
        KXLogLine(LOG_LEVEL_ERROR, "Could not create a mapping for \"%s\", vendor:product %04x:%04x: GUID '%s'",
                  name.c_str(), vendor, product, guid.c_str());
        return;
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "Adding generated mapping for \"%s\", vendor:product %04x:%04x: %s", name.c_str(),
              vendor, product, mapping.c_str());
    // Re-announcing is what brings the device in: it was already attached, so SDL would not report
    // its arrival again by itself.
    AddMapping(mapping, true);
}

// The comparison ignores ASCII case, which works because the stored names are lower case too. Any
// name containing "remote" or "keyboard" matches, so the set matters for names with neither word,
// such as "virtual-search".
INPUT_FORM SDLController::GetControllerType(const std::string& name) const
{
    const std::string lower = AsciiLower(name);
    if (m_remoteNames.count(lower) || lower.find("remote") != std::string::npos ||
        lower.find("keyboard") != std::string::npos)
        return INPUT_FORM_TV_REMOTE;
    return INPUT_FORM_GAMEPAD;
}

GamepadIndex SDLController::FindGamepadIndexForController(SDLJoystickID id) const
{
    for (GamepadIndex index : kGamepadIndicesInWalkOrder) {
        const auto slot = m_slots.find(index);
        if (slot != m_slots.end() && slot->second == id)
            return index;
    }
    // Slots are searched first, so a device that is still in a slot is reported there even if it
    // has already joined the remotes, as happens midway through VerifyControllerTypes.
    return m_remotes.count(id) ? kRemoteGamepad : kNoGamepad;
}

// scanning thread
void SDLController::ReadInputState(VLINPUT_STATE& state, SDLJoystickID id) const
{
    const auto pad = m_pads.find(id);
    if (pad == m_pads.end() || pad->second == state.gamepad)
        return;
    ++state.packetNumber;
    CombineGamepads(state.gamepad, pad->second);
}

// scanning thread
InputFormSet SDLController::CombineState(GamepadIndex index, VLINPUT_STATE& state) const
{
    if (index == kRemoteGamepad) {
        if (m_remotes.empty())
            return {};
        for (SDLJoystickID id : m_remotes) {
            // Each remote is read into a state of its own, so a non-zero packet number shows that
            // this remote has input. With one remote idle and another holding a button, the
            // caller's packet number rises by one.
            VLINPUT_STATE remote;
            ReadInputState(remote, id);
            if (remote.packetNumber != 0) {
                ++state.packetNumber;
                CombineGamepads(state.gamepad, remote.gamepad);
            }
        }
        // The form is reported even when all remotes are idle: it tells what is attached, not what
        // is pressed.
        return {INPUT_FORM_TV_REMOTE};
    }
    const auto slot = m_slots.find(index);
    if (slot == m_slots.end())
        return {};
    ReadInputState(state, slot->second);
    return {INPUT_FORM_GAMEPAD};
}

bool SDLController::IsConnected(GamepadIndex index) const
{
    if (index == kRemoteGamepad)
        return !m_remotes.empty();
    return m_slots.count(index) != 0;
}

// scanning thread
void SDLController::AddTypeIsRemote(const std::string& name)
{
    const std::string lower = AsciiLower(name);
    if (!m_remoteNames.insert(lower).second)
        return;
    KXLogLine(LOG_LEVEL_IMPORTANT, "Remote: Adding previously unknown remote '%s'", lower.c_str());
    // Only a flag is set here. Devices that already hold a slot are checked against the new name
    // at the end of the next ProcessEvents.
    m_verifyControllerTypes = true;
}

// scanning thread
void SDLController::VerifyControllerTypes()
{
    std::unordered_map<GamepadIndex, SDLJoystickID> slots;
    int next = 0;
    for (int s = 0; s < kSlots; ++s) {
        const auto slot = m_slots.find(GamepadIndex(s));
        if (slot == m_slots.end())
            continue;
        const SDLJoystickID id = slot->second;
        const auto controller = m_controllers.find(id);
        const std::string name =
            controller != m_controllers.end() ? m_sdl.GameControllerName(controller->second) : std::string();
        // Without a name the type cannot be judged, so after the log lines the device goes on to
        // the assignment below and remains a gamepad.
        if (name.empty()) {
            KXLogLine(LOG_LEVEL_ERROR, "Missing controller name when iterating through controllers : %d / SDL %d", s,
                      id.get());
            LogControllers(LOG_LEVEL_ERROR);
        } else if (GetControllerType(name) == INPUT_FORM_TV_REMOTE) {
            KXLogLine(LOG_LEVEL_IMPORTANT, "Now recognised gamepad as remote : %d / SDL %d / %s", s, id.get(),
                      name.c_str());
            // The pad and the open handle stay as they are, keyed by joystick id, so the device's
            // input continues under the remote index without reopening it.
            m_remotes.insert(id);
            continue;
        }
        slots[GamepadIndex(next++)] = id;
    }
    if (slots != m_slots) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Shuffled remaining controllers down.");
        // Replaced only after the loop, which still reads the old slots. The log call follows so
        // that it shows the new numbering.
        m_slots = std::move(slots);
        LogControllers(LOG_LEVEL_IMPORTANT);
    }
}

// scanning thread
void SDLController::LogControllers(KXLogLevel level) const
{
    // By joystick id, so that the lines come in the order the devices arrived.
    const std::map<SDLJoystickID, SDL_GameController*> controllers(m_controllers.begin(), m_controllers.end());
    for (const auto& [id, controller] : controllers) {
        const std::string description = m_sdl.GetDescription(controller);
        // A generic mapping may name the buttons wrongly: worth a warning.
        const bool generic = description.find("(HIDMapping) ") != std::string::npos ||
                             description.find("(DefaultMapping) ") != std::string::npos ||
                             description.find("(XInputMapping) ") != std::string::npos;
        const KXLogLevel lineLevel = generic ? LOG_LEVEL_WARNING : level;
        const GamepadIndex index = FindGamepadIndexForController(id);
        if (index == kRemoteGamepad)
            KXLogLine(lineLevel, "SDL Remote : Index : %2d : %s", id.get(), description.c_str());
        else
            KXLogLine(lineLevel, "SDL Controller : Player: %2d Index : %2d : %s", index.get(), id.get(),
                      description.c_str());
    }
}

uint32_t SDLController::ConvertSDLButtonToVLInput(uint8_t button)
{
    // Indexed by SDL's button number, so the order must follow SDL's enum from A (0) to d-pad
    // right (14). Button 5, the guide, gives the back bit; 15 and above are caught by the check
    // below before the table is read.
    static constexpr uint32_t kBits[SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1] = {
        VLINPUT_BUTTON_A,           VLINPUT_BUTTON_B,           VLINPUT_BUTTON_X,
        VLINPUT_BUTTON_Y,           VLINPUT_BUTTON_BACK,        VLINPUT_BUTTON_BACK, // guide acts as back
        VLINPUT_BUTTON_START,       VLINPUT_BUTTON_LEFT_THUMB,  VLINPUT_BUTTON_RIGHT_THUMB,
        VLINPUT_BUTTON_LEFT_SHOULDER, VLINPUT_BUTTON_RIGHT_SHOULDER, VLINPUT_BUTTON_DPAD_UP,
        VLINPUT_BUTTON_DPAD_DOWN,   VLINPUT_BUTTON_DPAD_LEFT,   VLINPUT_BUTTON_DPAD_RIGHT,
    };
    if (button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
        KXLogLine(LOG_CONTROLLER_TRACE, "Unrecognised SDLButton: %u", unsigned(button));
        return 0;
    }
    KXLogLine(LOG_CONTROLLER_TRACE, "Recognised controller key: 0x%08x", kBits[button]);
    return kBits[button];
}

// Expects exactly one bit: zero or a combination such as A with B matches no case and gives 255.
// It is not an exact inverse, because a guide press is stored as back and so converts to SDL's
// back button.
uint8_t SDLController::ConvertVLInputToSDLButton(uint32_t bit)
{
    switch (bit) {
    case VLINPUT_BUTTON_A:
        return SDL_CONTROLLER_BUTTON_A;
    case VLINPUT_BUTTON_B:
        return SDL_CONTROLLER_BUTTON_B;
    case VLINPUT_BUTTON_X:
        return SDL_CONTROLLER_BUTTON_X;
    case VLINPUT_BUTTON_Y:
        return SDL_CONTROLLER_BUTTON_Y;
    case VLINPUT_BUTTON_BACK:
        return SDL_CONTROLLER_BUTTON_BACK;
    case VLINPUT_BUTTON_GUIDE:
        return SDL_CONTROLLER_BUTTON_GUIDE;
    case VLINPUT_BUTTON_START:
        return SDL_CONTROLLER_BUTTON_START;
    case VLINPUT_BUTTON_LEFT_THUMB:
        return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case VLINPUT_BUTTON_RIGHT_THUMB:
        return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case VLINPUT_BUTTON_LEFT_SHOULDER:
        return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case VLINPUT_BUTTON_RIGHT_SHOULDER:
        return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case VLINPUT_BUTTON_DPAD_UP:
        return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case VLINPUT_BUTTON_DPAD_DOWN:
        return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case VLINPUT_BUTTON_DPAD_LEFT:
        return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case VLINPUT_BUTTON_DPAD_RIGHT:
        return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    default:
        KXLogLine(LOG_CONTROLLER_TRACE, "Unrecognised VLinputGamepadBUtton: 0x%08x", bit);
        return 255;
    }
}
