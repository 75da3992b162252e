/*
 * Holds the single application pointer and the desktop run loop. run launches the client, then
 * repeats director pass, window events and joysticks, sleeping away what is left of the interval,
 * until the window closes or the director is gone.
 */
#include "cocos2d/platform/Application.h"

#include "cocos2d/base/Controller.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/platform/GLView.h"

#include "log/KXLog.h"

namespace cocos2d {

namespace {
Application* g_application = nullptr;
// A pass never sleeps longer than this, whatever the interval says.
constexpr int64_t kMaxSleepMs = 60 * 1000;
} // namespace

Application::Application()
{
    if (g_application)
        KXLogLine(LOG_LEVEL_ERROR, "Application: a second application replaces the first");
    g_application = this;
}

Application::~Application()
{
    // A replaced application must not clear the pointer to its successor.
    if (g_application == this)
        g_application = nullptr;
}

Application* Application::getInstance() { return g_application; }

void Application::setAnimationInterval(double interval)
{
    if (!(interval > 0.0)) { // NaN and negatives: no pause between passes
        _animationInterval = 0;
        return;
    }
    // Capped before the cast, since a double too large for int64_t has no defined conversion; 90 s
    // becomes 60000.
    const double ms = interval * 1000.0;
    _animationInterval = ms >= static_cast<double>(kMaxSleepMs) ? kMaxSleepMs : static_cast<int64_t>(ms);
}

// cocos thread: the thread that calls it
int Application::run()
{
    initGLContextAttrs();
    if (!applicationDidFinishLaunching())
        return 1;

    Director* director = Director::getInstance();
    GLView* view = director ? director->getOpenGLView() : nullptr;
    if (!view) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Application::run: the launch made no window view");
        return 1;
    }
    // Keeps the view alive for the loop condition and the shutdown below, even if the director
    // ends first.
    view->retain();
    _waiter->AttachToThisThread();
    // Attached and handed over once, so a custom waiter must be set before this.
    director->getScheduler()->setRunLoopWaker(_waiter);

    while (!view->windowShouldClose()) {
        const uint32_t start = _clock->GetTime();
        // The director may end itself during a pass (Director::end).
        director = Director::getInstanceIfExists();
        if (!director)
            break;
        director->mainLoop();
        view->pollEvents();
        Controller::pollJoysticks();
        if (_webviewHidden)
            continue;
        const int64_t elapsed = static_cast<int64_t>(_clock->GetTime() - start);
        // With an interval of 16 and a pass of 5 ms, this sleeps 11 ms.
        if (elapsed < _animationInterval)
            _waiter->Sleep(static_cast<uint32_t>(_animationInterval - elapsed));
    }

    if (Director* last = Director::getInstanceIfExists()) {
        // The scheduler must not keep the waiter after the loop.
        last->getScheduler()->setRunLoopWaker(nullptr);
        if (view->isOpenGLReady()) {
            last->end();
            last->mainLoop();
        }
    }
    view->release();
    return 0;
}

} // namespace cocos2d
