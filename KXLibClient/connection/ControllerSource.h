// What the controller registry asks of each source of controller input: the SDL game
// controllers, the scene's injected controls.
#pragma once

#include "connection/VLInput.h"
#include "log/KXLog.h"

#include <string>

class ControllerSource {
public:
    virtual ~ControllerSource() = default;

    // Merges what the source has for the index into the state (raising its packet number
    // when the source's own reading differs) and returns the forms that contributed;
    // empty when the source has nothing for the index.
    virtual InputFormSet CombineState(GamepadIndex index, VLINPUT_STATE& state) const = 0;
    // Reads the source's pending device events.
    virtual void ProcessEvents() = 0;
    virtual bool IsConnected(GamepadIndex index) const = 0;
    virtual void LogControllers(KXLogLevel level) const = 0;
    // Declares a controller name to be that of a TV remote.
    virtual void AddTypeIsRemote(const std::string& name) = 0;
};
