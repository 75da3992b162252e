// The renderer collects the commands a visit queues and runs them in order when the
// director asks it to render. It draws nothing itself: custom commands run their
// functions, and the drawing commands of the render layer are run by it.
// Cocos thread only.
#pragma once

#include <cstddef>
#include <vector>

namespace cocos2d {

class RenderCommand;

class Renderer {
public:
    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Not owned: it must live until render() has run.
    void addCommand(RenderCommand* command);
    // Runs the queued commands by global order, then queue order, and empties the queue.
    void render();
    // Drops what a pass queued without running it.
    void clear();

    size_t getQueuedCommandCount() const { return _queue.size(); }
    // Statistics of the passes since the last reset.
    void clearDrawStats();
    void addDrawnBatches(size_t batches) { _drawnBatches += batches; }
    void addDrawnVertices(size_t vertices) { _drawnVertices += vertices; }
    size_t getDrawnBatches() const { return _drawnBatches; }
    size_t getDrawnVertices() const { return _drawnVertices; }
    size_t getRenderedCommandCount() const { return _renderedCommands; }

private:
    std::vector<RenderCommand*> _queue;
    size_t _drawnBatches = 0;
    size_t _drawnVertices = 0;
    size_t _renderedCommands = 0;
};

} // namespace cocos2d
