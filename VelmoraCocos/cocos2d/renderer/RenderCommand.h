// A unit of drawing work that a node queues in the renderer during a visit. Commands
// belong to the nodes that queue them and must live until the renderer has run them.
#pragma once

namespace cocos2d {

class RenderCommand {
public:
    enum class Type { UNKNOWN_COMMAND, CUSTOM_COMMAND, QUAD_COMMAND };

    virtual ~RenderCommand() = default;
    Type getType() const { return _type; }
    // Commands run in ascending global order, and in queue order within one.
    float getGlobalOrder() const { return _globalOrder; }

protected:
    explicit RenderCommand(Type type) : _type(type) {}
    void setGlobalOrder(float globalOrder) { _globalOrder = globalOrder; }

private:
    Type _type;
    float _globalOrder = 0.0f;
};

} // namespace cocos2d
