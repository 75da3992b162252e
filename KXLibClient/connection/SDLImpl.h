// The controller library's calls the SDL controller source makes, behind one interface so
// that the source can run against a replacement (tests give it devices the machine lacks).
#pragma once

#include "connection/VLInput.h"
#include "log/KXLog.h"

#include <SDL.h>

#include <cstdint>
#include <string>

class SDLImpl {
public:
    // Each returns what the SDL2 function of the same name returns; texts are copies, ""
    // where SDL gives none.
    virtual bool PollEvent(SDL_Event& event) = 0;
    virtual int NumJoysticks() = 0;
    virtual SDL_GameController* GameControllerOpen(SDLJoystickIndex index) = 0;
    virtual bool IsGameController(SDLJoystickIndex index) = 0;
    virtual std::string JoystickNameForIndex(SDLJoystickIndex index) = 0;
    // 32 hexadecimal digits.
    virtual std::string JoystickGetGUIDString(SDLJoystickIndex index) = 0;
    // The mapping SDL would use for the device; "" when it has none.
    virtual std::string GameControllerMappingForDeviceIndex(SDLJoystickIndex index) = 0;
    virtual SDLJoystickID GetJoystickIDFromController(SDL_GameController* controller) = 0;
    virtual std::string GameControllerName(SDL_GameController* controller) = 0;
    virtual void GameControllerClose(SDL_GameController* controller) = 0;
    // "GUID,name,tags body": the tags name a generic mapping SDL fell back to (see
    // TagGenericMapping); "" when the controller has no mapping.
    virtual std::string GameControllerMapping(SDL_GameController* controller) = 0;
    virtual uint16_t JoystickGetDeviceVendor(SDLJoystickIndex index) = 0;
    virtual uint16_t JoystickGetDeviceProduct(SDLJoystickIndex index) = 0;
    virtual SDL_Joystick* GameControllerGetJoystick(SDL_GameController* controller) = 0;
    virtual std::string JoystickName(SDL_Joystick* joystick) = 0;

    // "<controller name> (<joystick name>) - <mapping>", the mapping "No mapping found"
    // when there is none.
    std::string GetDescription(SDL_GameController* controller);

protected:
    ~SDLImpl() = default;
};

// The real library. Its construction routes SDL's log output into the program log
// ("SDL %2d: %s", category and message) with every category at the most verbose priority.
class RealSDLImpl final : public SDLImpl {
public:
    RealSDLImpl();
    bool PollEvent(SDL_Event& event) override;
    int NumJoysticks() override;
    SDL_GameController* GameControllerOpen(SDLJoystickIndex index) override;
    bool IsGameController(SDLJoystickIndex index) override;
    std::string JoystickNameForIndex(SDLJoystickIndex index) override;
    std::string JoystickGetGUIDString(SDLJoystickIndex index) override;
    std::string GameControllerMappingForDeviceIndex(SDLJoystickIndex index) override;
    SDLJoystickID GetJoystickIDFromController(SDL_GameController* controller) override;
    std::string GameControllerName(SDL_GameController* controller) override;
    void GameControllerClose(SDL_GameController* controller) override;
    std::string GameControllerMapping(SDL_GameController* controller) override;
    uint16_t JoystickGetDeviceVendor(SDLJoystickIndex index) override;
    uint16_t JoystickGetDeviceProduct(SDLJoystickIndex index) override;
    SDL_Joystick* GameControllerGetJoystick(SDL_GameController* controller) override;
    std::string JoystickName(SDL_Joystick* joystick) override;
};

// The process-wide real library, made on first use (before the first controller source).
RealSDLImpl& GetRealSDLImpl();

// The program's log level for an SDL log priority: verbose and debug TRACE, info INFO,
// warn WARNING, error ERROR, critical CRITICAL, anything else ERROR.
KXLogLevel SDLLogPriorityToLevel(int priority);
