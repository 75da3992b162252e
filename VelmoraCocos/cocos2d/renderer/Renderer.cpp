/*
 * Sorts the queued commands, gathers quads from consecutive commands into one array and sends that
 * array to GL as indexed triangles. render() drives it: appendQuads fills the batch, and flush
 * counts it, draws it if drawing is possible and empties it. A change of material, a full batch, a
 * custom command or the end of the queue causes a flush. The batch refers to its material through
 * a pointer to a queued command, so that command must outlive the flush. The GL buffers are made
 * at the first draw in a context and made anew in another.
 */
#include "cocos2d/renderer/Renderer.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/renderer/CustomCommand.h"
#include "cocos2d/renderer/GLContext.h"
#include "cocos2d/renderer/GLProgram.h"
#include "cocos2d/renderer/QuadCommand.h"
#include "cocos2d/renderer/Texture2D.h"

#include <algorithm>
#include <cstddef>

namespace cocos2d {

Renderer::~Renderer()
{
    // Buffer names mean something only in the context that made them; in another one the same
    // numbers could belong to other buffers.
    if (_glContext && _glContext == GLContext::current()) {
        glDeleteBuffers(1, &_vertexBuffer);
        glDeleteBuffers(1, &_indexBuffer);
    }
}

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
    // The queue is swapped out first, so a command added by a custom function while this loop runs
    // waits for the next render() and cannot disturb the iteration.
    queue.swap(_queue);
    // The sort must be stable to keep queue order among equals: A at 0, B at -1 and C at 0 run as
    // B, A, C.
    std::stable_sort(queue.begin(), queue.end(), [](const RenderCommand* a, const RenderCommand* b) {
        return a->getGlobalOrder() < b->getGlobalOrder();
    });
    for (RenderCommand* command : queue) {
        switch (command->getType()) {
        case RenderCommand::Type::QUAD_COMMAND:
            appendQuads(*static_cast<QuadCommand*>(command));
            break;
        case RenderCommand::Type::CUSTOM_COMMAND:
            // Quads gathered so far come earlier in the order, so they must be drawn before the
            // function draws anything.
            flush();
            static_cast<CustomCommand*>(command)->execute();
            // The function may have changed any GL state.
            if (GLContext::current())
                GL::invalidateStateCache();
            break;
        case RenderCommand::Type::UNKNOWN_COMMAND:
            break;
        }
        // Counts commands taken from the queue, including quad commands that appendQuads skips as
        // incomplete.
        ++_renderedCommands;
    }
    flush();
    // With a buffer left bound, later GL code that passes client memory pointers would have them
    // read as offsets into it.
    if (_glContext && _glContext == GLContext::current()) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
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

void Renderer::appendQuads(const QuadCommand& command)
{
    if (!command.getTexture() || !command.getGLProgram() || !command.getQuads() || command.getQuadCount() == 0)
        return;
    if (_batchMaterial && !_batchMaterial->sameMaterial(command))
        flush();
    const V3F_C4B_T2F_Quad* quads = command.getQuads();
    size_t left = command.getQuadCount();
    // A command larger than the room left is split. From an empty batch, 40000 quads go as 16384,
    // 16384 and 7232; the last part stays gathered so that the next command can join it.
    while (left > 0) {
        if (_batch.size() == MAX_QUADS_PER_BATCH)
            flush();
        // Set after the flush above, which resets it to null.
        _batchMaterial = &command;
        const size_t take = std::min(left, MAX_QUADS_PER_BATCH - _batch.size());
        _batch.insert(_batch.end(), quads, quads + take);
        quads += take;
        left -= take;
    }
}

void Renderer::flush()
{
    if (_batch.empty()) {
        _batchMaterial = nullptr;
        return;
    }
    // Counted before the drawing test, so the statistics do not depend on a context; 3 quads add
    // one batch and 12 vertices.
    ++_drawnBatches;
    _drawnVertices += _batch.size() * 4;
    if (_drawingEnabled && GLContext::current())
        drawBatch();
    _batch.clear();
    _batchMaterial = nullptr;
}

bool Renderer::prepareGL()
{
    const uint32_t context = GLContext::current();
    if (_glContext == context && _vertexBuffer && _indexBuffer)
        return true;
    // Buffers of an earlier context went with it.
    _vertexBuffer = _indexBuffer = 0;
    _glContext = context;
    glGenBuffers(1, &_vertexBuffer);
    glGenBuffers(1, &_indexBuffer);
    if (!_vertexBuffer || !_indexBuffer)
        return false;
    std::vector<GLushort> indices(MAX_QUADS_PER_BATCH * 6);
    // Quad 1 has base 4 and gets 4, 5, 6, 6, 5, 7. The last quad, 16383, has base 65532 and
    // reaches 65535, the largest value a GLushort holds, so a bigger batch would wrap.
    for (size_t q = 0; q < MAX_QUADS_PER_BATCH; ++q) {
        const auto base = static_cast<GLushort>(q * 4);
        // tl, bl, tr and tr, bl, br: the corners in V3F_C4B_T2F_Quad order.
        GLushort* i = &indices[q * 6];
        i[0] = base;
        i[1] = static_cast<GLushort>(base + 1);
        i[2] = static_cast<GLushort>(base + 2);
        i[3] = static_cast<GLushort>(base + 2);
        i[4] = static_cast<GLushort>(base + 1);
        i[5] = static_cast<GLushort>(base + 3);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLushort)), indices.data(),
                 GL_STATIC_DRAW);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    return true;
}

// cocos thread, with a current context
void Renderer::drawBatch()
{
    Texture2D* texture = _batchMaterial->getTexture();
    GLProgram* program = _batchMaterial->getGLProgram();
    // Asking for the name may upload texels still waiting in memory, which binds that texture, so
    // it comes before this batch's own binding.
    const GLuint textureName = texture->getName();
    if (!textureName || !prepareGL() || !program->use())
        return;
    // The quads are in world space already.
    program->setUniformsForBuiltins(Mat4::IDENTITY);
    GL::bindTexture2D(textureName);
    GL::blendFunc(_batchMaterial->getBlendType().src, _batchMaterial->getBlendType().dst);

    // Must be bound before the attribute pointers are set, since each pointer records the array
    // buffer bound at that moment.
    glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(_batch.size() * sizeof(V3F_C4B_T2F_Quad)), _batch.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    const GLsizei stride = sizeof(V3F_C4B_T2F);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_TEX_COORD);
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, vertices)));
    // GL_TRUE scales each colour byte from 0..255 to 0..1, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, colors)));
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, texCoords)));
    // The null pointer is offset 0 in the bound index buffer. Each quad uses six indices, so 3
    // quads draw the first 18.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(_batch.size() * 6), GL_UNSIGNED_SHORT, nullptr);
}

} // namespace cocos2d
