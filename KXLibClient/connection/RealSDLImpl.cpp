/*
 * Wraps SDL2's joystick and game-controller calls as plain C++: null names become empty strings,
 * SDL-allocated mapping texts are copied and freed, and SDL's results become bool or typed ids.
 * Creating the wrapper also sends SDL's log into the client's log, so this happens once, on the
 * first call of GetRealSDLImpl. Apart from that the methods hold no state, and a controller handle
 * that is opened here stays with the caller until it is passed to GameControllerClose.
 */
#include "connection/SDLImpl.h"
#include "connection/SDLMappingText.h"

namespace {

// Building a std::string from a null pointer is undefined, and SDL returns null for a device
// without a name. Callers test for empty instead.
std::string Text(const char* text)
{
    return text ? text : "";
}

// A mapping text of SDL's making, which the caller must free.
std::string TakeMapping(char* mapping)
{
    if (!mapping)
        return "";
    std::string text = TagGenericMapping(mapping);
    // Freed only after the text above has made its own string from it.
    SDL_free(mapping);
    return text;
}

// whichever thread SDL logs on (the scanning thread)
void RouteSDLLog(void*, int category, SDL_LogPriority priority, const char* message)
{
    KXLogLine(SDLLogPriorityToLevel(priority), "SDL %2d: %s", category, message ? message : "");
}

} // namespace

// A priority that matches no case counts as an error, so that the message stands out.
KXLogLevel SDLLogPriorityToLevel(int priority)
{
    switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE:
    case SDL_LOG_PRIORITY_DEBUG:
        return LOG_LEVEL_TRACE;
    case SDL_LOG_PRIORITY_INFO:
        return LOG_LEVEL_INFO;
    case SDL_LOG_PRIORITY_WARN:
        return LOG_LEVEL_WARNING;
    case SDL_LOG_PRIORITY_ERROR:
        return LOG_LEVEL_ERROR;
    case SDL_LOG_PRIORITY_CRITICAL:
        return LOG_LEVEL_CRITICAL;
    default:
        return LOG_LEVEL_ERROR;
    }
}

// LogControllers searches this text for the marks of generic mappings, so the mapping has to
// remain part of it.
std::string SDLImpl::GetDescription(SDL_GameController* controller)
{
    const std::string mapping = GameControllerMapping(controller);
    return GameControllerName(controller) + " (" + JoystickName(GameControllerGetJoystick(controller)) + ") - " +
           (mapping.empty() ? "No mapping found" : mapping);
}

RealSDLImpl::RealSDLImpl()
{
    SDL_LogSetOutputFunction(&RouteSDLLog, nullptr);
    // By default SDL holds back the lower priorities in most categories.
    SDL_LogSetAllPriority(SDL_LOG_PRIORITY_VERBOSE);
}

RealSDLImpl& GetRealSDLImpl()
{
    static RealSDLImpl impl;
    return impl;
}

bool RealSDLImpl::PollEvent(SDL_Event& event)
{
    return SDL_PollEvent(&event) == 1;
}

int RealSDLImpl::NumJoysticks()
{
    return SDL_NumJoysticks();
}

SDL_GameController* RealSDLImpl::GameControllerOpen(SDLJoystickIndex index)
{
    return SDL_GameControllerOpen(index.get());
}

bool RealSDLImpl::IsGameController(SDLJoystickIndex index)
{
    return SDL_IsGameController(index.get()) == SDL_TRUE;
}

std::string RealSDLImpl::JoystickNameForIndex(SDLJoystickIndex index)
{
    return Text(SDL_JoystickNameForIndex(index.get()));
}

std::string RealSDLImpl::JoystickGetGUIDString(SDLJoystickIndex index)
{
    // A GUID is written as 32 hex digits plus the terminating zero.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index.get()), guid, sizeof guid);
    return guid;
}

std::string RealSDLImpl::GameControllerMappingForDeviceIndex(SDLJoystickIndex index)
{
    return TakeMapping(SDL_GameControllerMappingForDeviceIndex(index.get()));
}

// The instance id stays with a device while it is attached, whereas device indices shift as others
// come and go. That makes the id the one to use as a key.
SDLJoystickID RealSDLImpl::GetJoystickIDFromController(SDL_GameController* controller)
{
    return SDLJoystickID(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)));
}

std::string RealSDLImpl::GameControllerName(SDL_GameController* controller)
{
    return Text(SDL_GameControllerName(controller));
}

void RealSDLImpl::GameControllerClose(SDL_GameController* controller)
{
    SDL_GameControllerClose(controller);
}

std::string RealSDLImpl::GameControllerMapping(SDL_GameController* controller)
{
    return TakeMapping(SDL_GameControllerMapping(controller));
}

uint16_t RealSDLImpl::JoystickGetDeviceVendor(SDLJoystickIndex index)
{
    return SDL_JoystickGetDeviceVendor(index.get());
}

uint16_t RealSDLImpl::JoystickGetDeviceProduct(SDLJoystickIndex index)
{
    return SDL_JoystickGetDeviceProduct(index.get());
}

SDL_Joystick* RealSDLImpl::GameControllerGetJoystick(SDL_GameController* controller)
{
    return SDL_GameControllerGetJoystick(controller);
}

std::string RealSDLImpl::JoystickName(SDL_Joystick* joystick)
{
    return Text(SDL_JoystickName(joystick));
}
