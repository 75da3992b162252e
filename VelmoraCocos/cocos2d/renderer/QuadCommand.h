// Textured quads to draw with one texture, program and blend function. Consecutive quad
// commands that share all three are drawn by the renderer with one draw call.
#pragma once

#include "cocos2d/renderer/RenderCommand.h"
#include "cocos2d/renderer/RenderTypes.h"

#include <cstddef>

namespace cocos2d {

class GLProgram;
class Texture2D;

class QuadCommand : public RenderCommand {
public:
    QuadCommand() : RenderCommand(Type::QUAD_COMMAND) {}

    // The quads (world space) are not copied: they must stay as they are until the
    // renderer has run. Neither the texture nor the program is retained.
    void init(float globalOrder, Texture2D* texture, GLProgram* program, const BlendFunc& blend,
              const V3F_C4B_T2F_Quad* quads, size_t quadCount)
    {
        setGlobalOrder(globalOrder);
        _texture = texture;
        _program = program;
        _blend = blend;
        _quads = quads;
        _quadCount = quadCount;
    }

    Texture2D* getTexture() const { return _texture; }
    GLProgram* getGLProgram() const { return _program; }
    const BlendFunc& getBlendType() const { return _blend; }
    const V3F_C4B_T2F_Quad* getQuads() const { return _quads; }
    size_t getQuadCount() const { return _quadCount; }
    // Whether the renderer may draw the two in one call.
    bool sameMaterial(const QuadCommand& other) const
    {
        return _texture == other._texture && _program == other._program && _blend == other._blend;
    }

private:
    Texture2D* _texture = nullptr;
    GLProgram* _program = nullptr;
    BlendFunc _blend;
    const V3F_C4B_T2F_Quad* _quads = nullptr;
    size_t _quadCount = 0;
};

} // namespace cocos2d
