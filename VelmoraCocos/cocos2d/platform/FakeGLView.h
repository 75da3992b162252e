// A window view without a window, for tests of the frame loop: it counts what the loop
// asks of it and closes when told to.
#pragma once

#include "cocos2d/platform/GLView.h"

#include <atomic>
#include <functional>

namespace cocos2d {

class FakeGLView : public GLView {
public:
    // Autoreleased, with the given frame size and that size as its exact-fit design size.
    static FakeGLView* create(float width = 1920.0f, float height = 1080.0f);

    // Closes and drops the director's reference, as a window view does.
    void end() override;
    bool isOpenGLReady() override { return !_ended; }
    void swapBuffers() override;
    void setIMEKeyboardState(bool) override {}
    bool windowShouldClose() override { return _shouldClose || _ended; }
    void pollEvents() override;
    void clearBuffers() override;
    float getMonitorFPS() override { return monitorFPS; }

    // Any thread, so that a test can close the loop it runs on another.
    void setShouldClose(bool close) { _shouldClose = close; }

    int pollCount = 0;
    int clearCount = 0;
    int swapCount = 0;
    int endCount = 0;
    float monitorFPS = 60.0f;
    // Called inside pollEvents, swapBuffers and clearBuffers, after counting.
    std::function<void()> onPoll;
    std::function<void()> onSwap;
    std::function<void()> onClear;

private:
    FakeGLView() = default;
    std::atomic<bool> _shouldClose{false};
    bool _ended = false;
};

} // namespace cocos2d
