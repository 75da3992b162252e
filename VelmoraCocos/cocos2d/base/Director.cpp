/*
 * Steps the game by passes: mainLoop carries out a requested shutdown or else runs drawScene,
 * empties the autorelease pool and then runs the due calls of the main queue. Scene changes and
 * shutdown are only recorded by replaceScene and end, and a later step of the loop acts on them,
 * so the objects in use are not torn down under the caller. The scene, view and nodes are held by
 * reference counts, and a stored pointer is cleared when its reference is given up before the
 * destructor runs. The single instance is published through an atomic pointer, with a second flag
 * that blocks re-creation after destruction.
 */
#include "cocos2d/base/Director.h"

#include "cocos2d/2d/ActionManager.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/AutoreleasePool.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/EventCustom.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/GLView.h"
#include "cocos2d/platform/MainQueue.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/TextureCache.h"

#include "log/KXLog.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <new>

namespace cocos2d {

const char* const Director::EVENT_BEFORE_UPDATE = "director_before_update";
const char* const Director::EVENT_AFTER_UPDATE = "director_after_update";
const char* const Director::EVENT_AFTER_VISIT = "director_after_visit";
const char* const Director::EVENT_AFTER_DRAW = "director_after_draw";
const char* const Director::EVENT_PROJECTION_CHANGED = "director_projection_changed";

namespace {

// Stored only after init has succeeded, so a thread that loads it with acquire order sees a fully
// built director.
std::atomic<Director*> g_director{nullptr};
// Tells "not made yet" from "already gone": while it is set, getInstance returns null instead of
// building a second director during shut-down.
std::atomic<bool> g_destroyed{false};

// Creation and ClearAndReset; never held while a director is deleted.
std::mutex& CreationMutex()
{
    // A function-local static is built on the first call, and the language makes that thread-safe,
    // so no static initialisation order matters here.
    static std::mutex m;
    return m;
}

} // namespace

Director* Director::getInstance()
{
    if (Director* d = g_director.load(std::memory_order_acquire))
        return d;
    std::lock_guard<std::mutex> lock(CreationMutex());
    // Looked up again under the lock, because another thread may have made the director between
    // the first load and the lock.
    if (Director* d = g_director.load(std::memory_order_acquire))
        return d;
    if (g_destroyed.load(std::memory_order_acquire))
        return nullptr;
    auto* d = new (std::nothrow) Director();
    if (!d || !d->init()) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Director: out of memory");
        // A failed init can leave some members null, which the destructor's null checks allow for;
        // deleting a null d does nothing.
        delete d;
        // The failed director's destructor marked the director as destroyed.
        g_destroyed.store(false, std::memory_order_release);
        return nullptr;
    }
    g_director.store(d, std::memory_order_release);
    return d;
}

Director* Director::getInstanceIfExists() { return g_director.load(std::memory_order_acquire); }

void Director::ClearAndReset()
{
    Director* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(CreationMutex());
        d = g_director.load(std::memory_order_acquire);
    }
    delete d;
    std::lock_guard<std::mutex> lock(CreationMutex());
    // The destructor has set g_destroyed by now, so the mark is lifted only after the delete. With
    // no director the delete does nothing, and the two stores still let getInstance build one
    // again.
    g_director.store(nullptr, std::memory_order_release);
    g_destroyed.store(false, std::memory_order_release);
}

Director::Director() = default;

bool Director::init()
{
    _scheduler = new (std::nothrow) Scheduler();
    _eventDispatcher = new (std::nothrow) EventDispatcher();
    _renderer = new (std::nothrow) Renderer();
    _actionManager = new (std::nothrow) ActionManager();
    _textureCache = new (std::nothrow) TextureCache();
    // All five are attempted before the test, so this is the one place where init gives up and
    // nothing below has to check for null.
    if (!_scheduler || !_eventDispatcher || !_renderer || !_actionManager || !_textureCache)
        return false;
    _scheduler->scheduleUpdate(_actionManager, Scheduler::PRIORITY_SYSTEM, false);
    // These events are made once and sent again on each pass. The reference from new keeps them
    // alive between dispatches, until the destructor releases it.
    _eventBeforeUpdate = new EventCustom(EVENT_BEFORE_UPDATE);
    _eventAfterUpdate = new EventCustom(EVENT_AFTER_UPDATE);
    _eventAfterVisit = new EventCustom(EVENT_AFTER_VISIT);
    _eventAfterDraw = new EventCustom(EVENT_AFTER_DRAW);
    _eventProjectionChanged = new EventCustom(EVENT_PROJECTION_CHANGED);
    // Each stack starts with one matrix, because the matrix methods read and write back(), which
    // needs a non-empty vector. popMatrix keeps this base in place.
    _modelViewStack.assign(1, Mat4::IDENTITY);
    _projectionStack.assign(1, Mat4::IDENTITY);
    _textureStack.assign(1, Mat4::IDENTITY);
    _lastUpdate = std::chrono::steady_clock::now();
    return true;
}

Director::~Director()
{
    // Without end() first (ClearAndReset), the scene still has to leave properly.
    if (_runningScene) {
        if (_runningScene->isRunning())
            _runningScene->onExit();
        _runningScene->cleanup();
        _runningScene->release();
    }
    // A scene still waiting here was never entered, so it is released without onExit or cleanup.
    if (_nextScene)
        _nextScene->release();
    if (_notificationNode) {
        if (_notificationNode->isRunning())
            _notificationNode->onExit();
        _notificationNode->cleanup();
        _notificationNode->release();
    }
    if (_openGLView)
        _openGLView->release();
    for (EventCustom* e : {_eventBeforeUpdate, _eventAfterUpdate, _eventAfterVisit, _eventAfterDraw,
                           _eventProjectionChanged})
        if (e)
            e->release();
    if (_actionManager) {
        // Nodes may keep the scheduler alive after this: it must not step a manager
        // that is gone.
        if (_scheduler)
            _scheduler->unscheduleUpdate(_actionManager);
        _actionManager->removeAllActions();
        _actionManager->release();
    }
    if (_scheduler) {
        // Other holders may keep the scheduler past this point, so the waker is detached before
        // the director's reference goes.
        _scheduler->setRunLoopWaker(nullptr);
        _scheduler->release();
    }
    if (_eventDispatcher)
        _eventDispatcher->release();
    delete _renderer;
    if (_textureCache)
        _textureCache->release();

    // compare_exchange_strong needs a variable it can overwrite on failure, hence the copy of
    // this. The pointer is cleared only if it names this director; one whose init failed was never
    // stored.
    Director* self = this;
    g_director.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    g_destroyed.store(true, std::memory_order_release);
}

void Director::setOpenGLView(GLView* view)
{
    assertOnCocosThread();
    if (view == _openGLView)
        return;
    // Retained before the old view is released, so the new one survives even if the old view held
    // the only other reference to it.
    if (view)
        view->retain();
    if (_openGLView)
        _openGLView->release();
    _openGLView = view;
    // The window size comes from the view, so a new view means a new viewport and projection.
    if (_openGLView)
        setViewport();
}

void Director::runWithScene(Scene* scene)
{
    assertOnCocosThread();
    if (!scene) {
        KXLogLine(LOG_LEVEL_ERROR, "Director::runWithScene: no scene");
        return;
    }
    if (_runningScene) {
        KXLogLine(LOG_LEVEL_ERROR, "Director::runWithScene: a scene is already running");
        return;
    }
    // The scene is only queued: _runningScene stays null until drawScene reaches its scene change.
    // A second call before that pass is therefore accepted and replaces the queued scene.
    replaceScene(scene);
    startAnimation();
}

void Director::replaceScene(Scene* scene)
{
    assertOnCocosThread();
    if (!scene || scene == _nextScene)
        return;
    scene->retain();
    // Two calls before one pass leave only the later scene; the earlier one is released without
    // ever being entered.
    if (_nextScene)
        _nextScene->release();
    _nextScene = scene;
}

void Director::setNextScene()
{
    Scene* leaving = _runningScene;
    // The reference moves from _nextScene to _runningScene, so there is no retain here. _nextScene
    // is cleared before the hooks run, which lets onExit or onEnter queue yet another scene for
    // the next pass. If the running scene was queued again, it holds two references: it exits, is
    // cleaned up, loses one and enters again.
    _runningScene = _nextScene;
    _nextScene = nullptr;
    if (leaving) {
        if (leaving->isRunning())
            leaving->onExit();
        leaving->cleanup();
        leaving->release();
    }
    if (_runningScene)
        _runningScene->onEnter();
}

void Director::end()
{
    assertOnCocosThread();
    // Only a flag, because the caller may itself be running inside drawScene and must return
    // before the director goes.
    _purgeDirectorInNextLoop = true;
}

void Director::purgeDirector()
{
    if (_scheduler)
        _scheduler->setRunLoopWaker(nullptr);
    if (_runningScene) {
        if (_runningScene->isRunning())
            _runningScene->onExit();
        _runningScene->cleanup();
        _runningScene->release();
        // Cleared so that the destructor, which the release at the end can trigger, does not exit
        // and release the scene a second time.
        _runningScene = nullptr;
    }
    if (_nextScene) {
        _nextScene->release();
        _nextScene = nullptr;
    }
    setNotificationNode(nullptr);
    _actionManager->removeAllActions();
    _scheduler->unscheduleAll();
    _eventDispatcher->removeAllEventListeners();
    // Emptied after the nodes have left and before the view and director go, so objects
    // autoreleased on the way out still die with the director alive.
    PoolManager::getInstance()->getCurrentPool()->clear();
    if (_openGLView) {
        // The view's end() drops the reference the director holds.
        GLView* view = _openGLView;
        // Cleared before the call, so the destructor does not release again what end() has
        // dropped.
        _openGLView = nullptr;
        view->end();
    }
    // Gives up the reference the director was created with. Unless something else retained it, the
    // destructor runs here, so no member may be touched afterwards.
    release();
}

void Director::setActionManager(ActionManager* actionManager)
{
    assertOnCocosThread();
    // Null is refused, which keeps _actionManager usable without checks elsewhere.
    if (actionManager == _actionManager || !actionManager)
        return;
    actionManager->retain();
    // Unscheduled before the release, so the scheduler is not left stepping a manager that may be
    // gone. Actions held by the old manager are not moved to the new one.
    _scheduler->unscheduleUpdate(_actionManager);
    _actionManager->release();
    _actionManager = actionManager;
    _scheduler->scheduleUpdate(_actionManager, Scheduler::PRIORITY_SYSTEM, false);
}

void Director::pause()
{
    assertOnCocosThread();
    _paused = true;
}

void Director::resume()
{
    assertOnCocosThread();
    // Resuming a director that is not paused must not zero the delta of a running loop.
    if (!_paused)
        return;
    _paused = false;
    _deltaTime = 0.0f;
    // The first pass after a pause gets a delta of 0. If no pass ran for 5 seconds, updates would
    // otherwise jump by those 5 seconds.
    _nextDeltaTimeZero = true;
}

void Director::startAnimation()
{
    _invalid = false;
    // While the animation is stopped mainLoop skips drawScene, so _lastUpdate goes stale; the zero
    // delta hides that gap.
    _nextDeltaTimeZero = true;
    if (Application* app = Application::getInstance())
        app->setAnimationInterval(_animationInterval);
}

void Director::stopAnimation() { _invalid = true; }

void Director::setAnimationInterval(double interval)
{
    _animationInterval = interval;
    if (Application* app = Application::getInstance())
        app->setAnimationInterval(interval);
}

void Director::mainLoop()
{
    assertOnCocosThread();
    if (_purgeDirectorInNextLoop) {
        // Reset before the purge, since the director may no longer exist after it.
        _purgeDirectorInNextLoop = false;
        purgeDirector(); // deletes this
        return;
    }
    if (!_invalid) {
        drawScene();
        // Autoreleased objects live until the pass is over. Those autoreleased by the main queue
        // calls below wait for the next clear.
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    RunDueMainQueueCalls();
}

void Director::doSchedulerTasks()
{
    if (!_paused)
        _scheduler->doCocosThreadTasks();
}

bool Director::doSchedulerTask()
{
    if (_paused)
        return false;
    return _scheduler->doCocosThreadTask();
}

void Director::calculateDeltaTime()
{
    const auto now = std::chrono::steady_clock::now();
    if (_nextDeltaTimeZero) {
        _deltaTime = 0.0f;
        _nextDeltaTimeZero = false;
    } else {
        _deltaTime = std::chrono::duration<float>(now - _lastUpdate).count();
        // Written as a negated test so that a NaN would end up as 0 too, not only a negative
        // value.
        if (!(_deltaTime >= 0.0f))
            _deltaTime = 0.0f;
    }
    // Updated in both branches, so the next delta counts from this pass: passes at 10.000 s and
    // 10.016 s give 0.016.
    _lastUpdate = now;
}

// The order of these steps is what the scene's hooks and the frame pacer rely on.
void Director::drawScene()
{
    assertOnCocosThread();
    // 1. Whether this pass draws was decided at the end of the previous one.
    const int32_t draw = _drawThisFrame;
    // 2.
    if (_runningScene) {
        _runningScene->DoLoopPause();
        _runningScene->directorDrawBegin();
    }
    // 3.
    calculateDeltaTime();
    // Comes before the updates, so input delivered here is handled ahead of this pass's callbacks;
    // the time it takes counts towards the next delta.
    if (_openGLView)
        _openGLView->pollEvents();
    // 4.
    if (!_paused) {
        _eventDispatcher->dispatchEvent(_eventBeforeUpdate);
        _scheduler->update(_deltaTime);
        _eventDispatcher->dispatchEvent(_eventAfterUpdate);
    }
    // 5. A pass that draws nothing runs every queued task instead.
    if (draw != 0) {
        _renderer->clear();
        if (_openGLView)
            _openGLView->clearBuffers();
    } else if (!_paused) {
        _scheduler->doCocosThreadTasks();
    }
    // 6.
    if (_nextScene)
        setNextScene();
    // 7.
    if (draw != 0)
        pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    // 8. The scene is visited on every pass, drawn or not: its draw queues the frame's work.
    // Quads reach GL only in a pass that clears and swaps.
    _renderer->setDrawingEnabled(draw != 0);
    if (_runningScene) {
        _renderer->clearDrawStats();
        if (_openGLView)
            _openGLView->renderScene(_runningScene, _renderer);
        // Sent only when a scene was visited, while the after-draw event below goes out on each
        // pass, scene or not.
        _eventDispatcher->dispatchEvent(_eventAfterVisit);
    }
    // 9.
    if (_notificationNode)
        _notificationNode->visit(_renderer, Mat4::IDENTITY, 0);
    // 10.
    _frameRate = _deltaTime > 0.0f ? 1.0f / _deltaTime : 0.0f;
    // 11.
    if (_runningScene)
        _renderer->render();
    // 12.
    _eventDispatcher->dispatchEvent(_eventAfterDraw);
    // 13.
    if (draw != 0)
        popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    // 14.
    ++_totalFrames;
    // 15.
    if (_openGLView && draw != 0) {
        // The two hooks bracket the swap and run only in a pass that draws and has a view.
        if (_runningScene)
            _runningScene->bufferSwapReady();
        _openGLView->swapBuffers();
        if (_runningScene)
            _runningScene->bufferHasSwapped();
    }
    // 16.
    if (_displayStats)
        _secondsPerFrame = _secondsPerFrame * 0.9f + _deltaTime * 0.1f;
    // 17. 0 and -1 stay; a count runs down (a count below -1 too, short of overflowing).
    _drawThisFrame = _framesToDraw;
    // With _framesToDraw set to 2 during a pass, that pass ends with _drawThisFrame 2 and the
    // count at 1; the next draws and leaves 1 and 0; the one after draws and leaves 0 and 0, and
    // drawing stops. So a request takes effect one pass later. A negative count never reaches 0
    // and keeps drawing.
    if (_framesToDraw > 0 || (_framesToDraw < -1 && _framesToDraw > INT32_MIN))
        --_framesToDraw;
}

Size Director::getWinSize() const { return _openGLView ? _openGLView->getDesignResolutionSize() : Size::ZERO; }

Size Director::getWinSizeInPixels() const { return getWinSize() * _contentScaleFactor; }

Size Director::getVisibleSize() const { return _openGLView ? _openGLView->getVisibleSize() : Size::ZERO; }

Vec2 Director::getVisibleOrigin() const { return _openGLView ? _openGLView->getVisibleOrigin() : Vec2::ZERO; }

void Director::setContentScaleFactor(float scaleFactor)
{
    // Zero, negative and NaN factors fail this test and leave the old factor in place.
    if (scaleFactor > 0.0f)
        _contentScaleFactor = scaleFactor;
}

// The same flip works both ways: at a height of 640, y 100 becomes 540 and 540 becomes 100 again.
Vec2 Director::convertToGL(const Vec2& uiPoint) const { return Vec2(uiPoint.x, getWinSize().height - uiPoint.y); }

Vec2 Director::convertToUI(const Vec2& glPoint) const { return Vec2(glPoint.x, getWinSize().height - glPoint.y); }

void Director::setViewport()
{
    const Size size = getWinSize();
    if (_openGLView)
        _openGLView->setViewPortInPoints(0.0f, 0.0f, size.width, size.height);
    setProjection();
}

void Director::setProjection()
{
    const Size size = getWinSize();
    // Overwrites the top of the stack instead of pushing. One unit is one scene point with the
    // origin at the lower left: for 960 x 640, the point (480, 320) lands in the centre.
    loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION,
               Mat4::createOrthographicOffCenter(0.0f, size.width, 0.0f, size.height, -1024.0f, 1024.0f));
    loadIdentityMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    // Sent after both matrices are loaded, so a listener that calls getMatrix sees the new ones.
    _eventDispatcher->dispatchEvent(_eventProjectionChanged);
}

void Director::setNotificationNode(Node* node)
{
    if (node == _notificationNode)
        return;
    if (node)
        node->retain();
    if (_notificationNode) {
        // A node that is not running gets no onExit, but it is cleaned up and released all the
        // same.
        if (_notificationNode->isRunning())
            _notificationNode->onExit();
        _notificationNode->cleanup();
        _notificationNode->release();
    }
    _notificationNode = node;
}

std::vector<Mat4>& Director::stack(MATRIX_STACK_TYPE type)
{
    switch (type) {
    case MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION:
        return _projectionStack;
    case MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE:
        return _textureStack;
    case MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW:
        break;
    }
    return _modelViewStack;
}

void Director::pushMatrix(MATRIX_STACK_TYPE type)
{
    std::vector<Mat4>& s = stack(type);
    // push_back may be given a reference to the vector's own element; the standard library keeps
    // this correct even when the storage grows.
    s.push_back(s.back());
}

void Director::popMatrix(MATRIX_STACK_TYPE type)
{
    std::vector<Mat4>& s = stack(type);
    if (s.size() > 1)
        s.pop_back();
    else
        KXLogLine(LOG_LEVEL_ERROR, "Director::popMatrix: the matrix stack is already at its base");
}

void Director::loadIdentityMatrix(MATRIX_STACK_TYPE type) { stack(type).back() = Mat4::IDENTITY; }

void Director::loadMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix) { stack(type).back() = matrix; }

void Director::multiplyMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix)
{
    Mat4& top = stack(type).back();
    // The new matrix goes on the right of the current one. Matrix products do not commute, so
    // swapping the operands would change the transform.
    top = top * matrix;
}

const Mat4& Director::getMatrix(MATRIX_STACK_TYPE type) const
{
    // The cast only lets this share stack(); nothing is modified. The result refers into the
    // vector, so copy it if it must outlast a pushMatrix or popMatrix.
    return const_cast<Director*>(this)->stack(type).back();
}

} // namespace cocos2d
