// The renderer collects the commands a visit queues and runs them when the director asks
// it to render: by global order, then queue order. Custom commands run their functions;
// quad commands are drawn, and a run of consecutive quads with one texture, program
// and blend function is one draw call.
//
// Quads reach GL only when a context is current and the pass draws (the director turns
// drawing off for passes that neither clear nor swap); otherwise they are batched and
// counted the same way, and nothing is drawn. Cocos thread only.
#pragma once

#include "cocos2d/renderer/GL.h"
#include "cocos2d/renderer/RenderTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cocos2d {

class QuadCommand;
class RenderCommand;

class Renderer {
public:
    // The most quads one draw call takes (16-bit vertex indices).
    static constexpr size_t MAX_QUADS_PER_BATCH = 65536 / 4;

    Renderer() = default;
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Not owned: it must live until render() has run.
    void addCommand(RenderCommand* command);
    // Runs the queued commands by global order, then queue order, and empties the queue.
    void render();
    // Drops what a pass queued without running it.
    void clear();

    // Whether quads go to GL in the passes to come (on by default).
    void setDrawingEnabled(bool enabled) { _drawingEnabled = enabled; }
    bool isDrawingEnabled() const { return _drawingEnabled; }

    size_t getQueuedCommandCount() const { return _queue.size(); }
    // Statistics of the passes since the last reset: batches are draw calls (made, or
    // that would have been made with drawing on), vertices the quads' corners in them.
    void clearDrawStats();
    void addDrawnBatches(size_t batches) { _drawnBatches += batches; }
    void addDrawnVertices(size_t vertices) { _drawnVertices += vertices; }
    size_t getDrawnBatches() const { return _drawnBatches; }
    size_t getDrawnVertices() const { return _drawnVertices; }
    size_t getRenderedCommandCount() const { return _renderedCommands; }

private:
    void appendQuads(const QuadCommand& command);
    void flush();
    void drawBatch();
    bool prepareGL();

    std::vector<RenderCommand*> _queue;
    size_t _drawnBatches = 0;
    size_t _drawnVertices = 0;
    size_t _renderedCommands = 0;
    bool _drawingEnabled = true;

    // The batch being gathered: its material is that of its first command.
    const QuadCommand* _batchMaterial = nullptr;
    std::vector<V3F_C4B_T2F_Quad> _batch;

    // GL objects of the context _glContext.
    uint32_t _glContext = 0;
    GLuint _vertexBuffer = 0;
    GLuint _indexBuffer = 0;
};

} // namespace cocos2d
