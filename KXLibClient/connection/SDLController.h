// The controller source for real game controllers, through SDL2's game-controller layer.
//
// Keeps one VLINPUT_GAMEPAD per device, gives ordinary pads the gamepad slots 0 to 3 and
// folds every TV remote into the shared index -1. At construction it loads the client's
// mapping table into SDL; a known pad that arrives without a mapping gets one made on the
// spot. Every operation runs on the thread that scans the controller registry; SDL's
// events are read there.
#pragma once

#include "connection/ControllerSource.h"
#include "connection/SDLImpl.h"
#include "connection/VLInput.h"
#include "osa/SDLMappings.h"

#include <SDL.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

class SDLController final : public ControllerSource {
public:
    // Starts SDL's joystick and game-controller support and loads the mapping table
    // (null: none, and so no controllers).
    explicit SDLController(SDLImpl& sdl = GetRealSDLImpl(), const char* const* mappings = GetSDLMappings());
    // Closes the open controllers and shuts down what the constructor started, and SDL
    // altogether when nothing else of it is in use.
    ~SDLController() override;
    SDLController(const SDLController&) = delete;
    SDLController& operator=(const SDLController&) = delete;

    // Adds or replaces one mapping. With reAnnounce, the devices that were not game
    // controllers before are announced again, so that one the mapping now covers arrives
    // as a controller. False (with a log line) when SDL refuses the text.
    static bool AddMapping(const std::string& mapping, bool reAnnounce);

    InputFormSet CombineState(GamepadIndex index, VLINPUT_STATE& state) const override;
    void ProcessEvents() override;
    bool IsConnected(GamepadIndex index) const override;
    void LogControllers(KXLogLevel level) const override;
    void AddTypeIsRemote(const std::string& name) override;

    INPUT_FORM GetControllerType(const std::string& name) const;
    // The slot that holds the device, -1 for a remote, -2 for a device it does not know.
    GamepadIndex FindGamepadIndexForController(SDLJoystickID id) const;

    // SDL controller button to VLINPUT_GAMEPAD bit (the guide button acts as back); 0 for
    // a button it does not know.
    static uint32_t ConvertSDLButtonToVLInput(uint8_t button);
    // The reverse; 255 for a bit that is no single button.
    static uint8_t ConvertVLInputToSDLButton(uint32_t bit);

    static constexpr GamepadIndex kNoGamepad{-2};
    static constexpr GamepadIndex kRemoteGamepad{-1};
    static constexpr int kSlots = 4;

private:
    void ProcessControllerEvent(const SDL_Event& event);
    void OnControllerAdded(SDLJoystickIndex device);
    void OnControllerRemoved(SDLJoystickID id);
    void OnJoystickAdded(SDLJoystickIndex device);
    void AddMissingMapping(SDLJoystickIndex device);
    void VerifyControllerTypes();
    void ReadInputState(VLINPUT_STATE& state, SDLJoystickID id) const;

    std::unordered_map<SDLJoystickID, VLINPUT_GAMEPAD> m_pads;
    std::unordered_map<GamepadIndex, SDLJoystickID> m_slots; // slots 0 to 3
    std::unordered_set<SDLJoystickID> m_remotes;
    std::unordered_map<SDLJoystickID, SDL_GameController*> m_controllers; // open handles, owned
    SDLImpl& m_sdl;
    std::unordered_set<std::string> m_remoteNames; // lower case
    bool m_verifyControllerTypes = false;
    uint32_t m_startedSubsystems = 0; // SDL_INIT_* flags to shut down
    // GUIDs of the devices a mapping was made for (or refused): each is tried once, so a
    // device that stays unmapped is not announced again on every poll.
    std::set<std::string> m_missingMappingTried;
};
