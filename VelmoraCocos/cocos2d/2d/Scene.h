// The root of a drawn tree, run by the director. A scene covers the window: its content
// size is the director's window size and its anchor is ignored for its position.
//
// The four frame-loop hooks are called by Director::drawScene on every pass:
// DoLoopPause and directorDrawBegin at its start, bufferSwapReady and bufferHasSwapped
// around the buffer swap of a pass that draws.
#pragma once

#include "cocos2d/2d/Node.h"

namespace cocos2d {

class Scene : public Node {
public:
    // Autoreleased; null when out of memory.
    static Scene* create();
    bool init() override;

    // Visits the whole scene into the renderer's queue.
    virtual void render(Renderer* renderer, const Mat4& eyeTransform);
    std::string getDescription() const override;

    // cocos thread, each pass of the frame loop.
    virtual void DoLoopPause() {}
    virtual void directorDrawBegin() {}
    virtual void bufferSwapReady() {}
    virtual void bufferHasSwapped() {}

protected:
    Scene();
};

} // namespace cocos2d
