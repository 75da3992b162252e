// A command that runs a function of its owner when the renderer reaches it.
#pragma once

#include "cocos2d/renderer/RenderCommand.h"

#include <functional>

namespace cocos2d {

class CustomCommand : public RenderCommand {
public:
    CustomCommand() : RenderCommand(Type::CUSTOM_COMMAND) {}
    void init(float globalOrder) { setGlobalOrder(globalOrder); }
    void execute()
    {
        if (func)
            func();
    }

    std::function<void()> func;
};

} // namespace cocos2d
