// The application: the delegate the frame loop reaches the client through
// (ApplicationProtocol), and the desktop run loop (Application::run).
#pragma once

#include "cocos2d/platform/RunLoopWaiter.h"
#include "cocos2d/platform/SteadyClock.h"

#include <cstdint>
#include <string>

namespace cocos2d {

class ApplicationProtocol {
public:
    virtual ~ApplicationProtocol() = default;

    // Creates the window view and the first scene; false ends run() with 1.
    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;
    // Seconds between frames.
    virtual void setAnimationInterval(double interval) = 0;
    // Sets the OpenGL context the window asks for (GLView::setGLContextAttrs).
    virtual void initGLContextAttrs() {}
    // Hands an address to the system's opener; this base opens nothing.
    virtual bool openURL(const std::string& url)
    {
        (void)url;
        return false;
    }

    // A newly decoded frame arrived (engine thread). Empty on the desktop.
    virtual void onNewFrameAvailable(unsigned int frameNumber) { (void)frameNumber; }
    // The scene hid or showed the web view (cocos thread).
    virtual void WebviewHidden() {}
    virtual void WebviewShowing() {}
    // Called instead of hiding the web view for a connection test. Empty on the desktop.
    virtual void TestViewShowing() {}
};

// The desktop application. Exactly one exists while the program runs; the delegate
// derives from it.
class Application : public ApplicationProtocol {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* getInstance();

    // The run loop on the calling thread, which becomes the cocos thread's loop: 0 when
    // the window closed, 1 when the launch failed.
    int run();

    // Seconds, kept as whole milliseconds (1/60 s gives 16).
    void setAnimationInterval(double interval) override;
    int64_t getAnimationIntervalMs() const { return _animationInterval; }

    // While the web view is hidden (a game shows) the loop never sleeps: the scene
    // paces the frames itself.
    void WebviewHidden() override { _webviewHidden = true; }
    void WebviewShowing() override { _webviewHidden = false; }
    bool isWebviewHidden() const { return _webviewHidden; }

    // Seams for the sleep between passes: what sleeps (null: an event wait) and the
    // clock a pass is timed with (null: a monotonic clock). Neither is owned.
    void setRunLoopWaiter(IRunLoopWaiter* waiter) { _waiter = waiter ? waiter : &_defaultWaiter; }
    IRunLoopWaiter* getRunLoopWaiter() const { return _waiter; }
    void setRunLoopClock(OSATimeProvider* clock) { _clock = clock ? clock : &_defaultClock; }

private:
    int64_t _animationInterval = 16; // milliseconds
    bool _webviewHidden = false;
    CRunLoopWaiter _defaultWaiter;
    IRunLoopWaiter* _waiter = &_defaultWaiter;
    CSteadyTimeProvider _defaultClock;
    OSATimeProvider* _clock = &_defaultClock;
};

} // namespace cocos2d
