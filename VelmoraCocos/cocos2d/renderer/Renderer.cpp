#include "cocos2d/renderer/Renderer.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/renderer/CustomCommand.h"

#include <algorithm>

namespace cocos2d {

void Renderer::addCommand(RenderCommand* command)
{
    assertOnCocosThread();
    if (command)
        _queue.push_back(command);
}

void Renderer::render()
{
    assertOnCocosThread();
    std::vector<RenderCommand*> queue;
    queue.swap(_queue);
    std::stable_sort(queue.begin(), queue.end(), [](const RenderCommand* a, const RenderCommand* b) {
        return a->getGlobalOrder() < b->getGlobalOrder();
    });
    for (RenderCommand* command : queue) {
        if (command->getType() == RenderCommand::Type::CUSTOM_COMMAND)
            static_cast<CustomCommand*>(command)->execute();
        ++_renderedCommands;
    }
}

void Renderer::clear()
{
    assertOnCocosThread();
    _queue.clear();
}

void Renderer::clearDrawStats()
{
    _drawnBatches = 0;
    _drawnVertices = 0;
    _renderedCommands = 0;
}

} // namespace cocos2d
