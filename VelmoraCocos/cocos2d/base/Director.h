// The director: the one object that runs the frame loop. It owns the scheduler, the
// event dispatcher, the action manager (stepped by the scheduler before any other
// per-frame callback) and the renderer, holds the window view and the running scene, and
// draws one pass of the loop in drawScene.
//
// While only the web view shows, nothing is cleared or swapped: the passes only update,
// visit and run queued tasks. The scene asks for drawing through _framesToDraw (see
// drawScene). Cocos thread only, except getInstanceIfExists.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Geometry.h"
#include "cocos2d/math/Mat4.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace cocos2d {

class ActionManager;
class EventCustom;
class EventDispatcher;
class GLView;
class Node;
class Renderer;
class Scene;
class Scheduler;
class TextureCache;

class Director : public Ref {
public:
    static const char* const EVENT_BEFORE_UPDATE;
    static const char* const EVENT_AFTER_UPDATE;
    static const char* const EVENT_AFTER_VISIT;
    static const char* const EVENT_AFTER_DRAW;
    static const char* const EVENT_PROJECTION_CHANGED;

    enum class MATRIX_STACK_TYPE { MATRIX_STACK_MODELVIEW, MATRIX_STACK_PROJECTION, MATRIX_STACK_TEXTURE };

    // The director, made on first use. Null once it has been destroyed, so that code
    // running during shut-down can tell; ClearAndReset allows a new one.
    static Director* getInstance();
    // The director if one exists; never makes one. Any thread: the pointer is only good
    // while the cocos thread keeps the director alive.
    static Director* getInstanceIfExists();
    // Deletes the director (when there is one) and lets getInstance make a fresh one.
    static void ClearAndReset();

    Scheduler* getScheduler() const { return _scheduler; }
    EventDispatcher* getEventDispatcher() const { return _eventDispatcher; }
    ActionManager* getActionManager() const { return _actionManager; }
    // Retains the manager and has the scheduler step it in place of the previous one.
    void setActionManager(ActionManager* actionManager);
    Renderer* getRenderer() const { return _renderer; }
    TextureCache* getTextureCache() const { return _textureCache; }
    GLView* getOpenGLView() const { return _openGLView; }
    // Retains the view.
    void setOpenGLView(GLView* view);

    Scene* getRunningScene() const { return _runningScene; }
    // The scene starts running at the next pass.
    void runWithScene(Scene* scene);
    // The current scene exits and is cleaned up at the next pass; the new one enters.
    void replaceScene(Scene* scene);
    // The next mainLoop releases the scene, the view and the director itself.
    void end();

    // A paused director runs no scheduler updates and no queued tasks from drawScene.
    void pause();
    void resume();
    bool isPaused() const { return _paused; }
    void startAnimation();
    // mainLoop draws nothing until startAnimation.
    void stopAnimation();
    bool isAnimationRunning() const { return !_invalid; }
    // Seconds between frames; handed on to the application's run loop.
    void setAnimationInterval(double interval);
    double getAnimationInterval() const { return _animationInterval; }

    // One pass: drawScene and the autorelease pool cleared, then the due delayed calls
    // (waitFor), which a paused director runs too.
    void mainLoop();
    // One pass of the frame loop (see Director.cpp for its order of steps).
    void drawScene();
    // The scheduler's queued tasks, unless the director is paused.
    void doSchedulerTasks();
    // The oldest queued task, unless paused; true when tasks remain, false when paused.
    bool doSchedulerTask();

    float getDeltaTime() const { return _deltaTime; }
    unsigned int getTotalFrames() const { return _totalFrames; }
    float getFrameRate() const { return _frameRate; }
    float getSecondsPerFrame() const { return _secondsPerFrame; }
    void setDisplayStats(bool displayStats) { _displayStats = displayStats; }
    bool isDisplayStats() const { return _displayStats; }
    // The engine's statistics labels are never drawn; only the seconds per frame are kept.
    void showStats() {}

    // Scene points.
    Size getWinSize() const;
    Size getWinSizeInPixels() const;
    Size getVisibleSize() const;
    Vec2 getVisibleOrigin() const;
    float getContentScaleFactor() const { return _contentScaleFactor; }
    void setContentScaleFactor(float scaleFactor);
    // Window coordinates (y down) to scene coordinates (y up), and back.
    Vec2 convertToGL(const Vec2& uiPoint) const;
    Vec2 convertToUI(const Vec2& glPoint) const;
    // Resets the view's viewport and the projection to the window size.
    void setViewport();

    // Visited after the scene on every pass; retained.
    void setNotificationNode(Node* node);
    Node* getNotificationNode() const { return _notificationNode; }

    void pushMatrix(MATRIX_STACK_TYPE type);
    void popMatrix(MATRIX_STACK_TYPE type);
    void loadIdentityMatrix(MATRIX_STACK_TYPE type);
    void loadMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix);
    void multiplyMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix);
    const Mat4& getMatrix(MATRIX_STACK_TYPE type) const;

    // Passes still to draw: -1 every pass, 0 none, n > 0 the next n passes. The scene
    // writes it directly.
    int32_t _framesToDraw = 0;
    // _framesToDraw as it was at the end of the previous pass: non-zero clears and swaps.
    int32_t _drawThisFrame = 0;

private:
    Director();
    ~Director() override;
    bool init();
    void purgeDirector();
    void setNextScene();
    void calculateDeltaTime();
    void setProjection();
    std::vector<Mat4>& stack(MATRIX_STACK_TYPE type);

    Scheduler* _scheduler = nullptr;             // retained
    EventDispatcher* _eventDispatcher = nullptr; // retained
    ActionManager* _actionManager = nullptr;     // retained, and stepped by _scheduler
    Renderer* _renderer = nullptr;               // owned
    TextureCache* _textureCache = nullptr;       // retained
    GLView* _openGLView = nullptr;               // retained
    Scene* _runningScene = nullptr;              // retained
    Scene* _nextScene = nullptr;                 // retained
    Node* _notificationNode = nullptr;           // retained
    EventCustom* _eventBeforeUpdate = nullptr;
    EventCustom* _eventAfterUpdate = nullptr;
    EventCustom* _eventAfterVisit = nullptr;
    EventCustom* _eventAfterDraw = nullptr;
    EventCustom* _eventProjectionChanged = nullptr;

    bool _paused = false;
    bool _invalid = false;
    bool _purgeDirectorInNextLoop = false;
    double _animationInterval = 1.0 / 60.0;
    float _contentScaleFactor = 1.0f;
    float _deltaTime = 0.0f;
    bool _nextDeltaTimeZero = true;
    std::chrono::steady_clock::time_point _lastUpdate;
    unsigned int _totalFrames = 0;
    float _frameRate = 0.0f;
    float _secondsPerFrame = 0.0f;
    bool _displayStats = false;
    std::vector<Mat4> _modelViewStack;
    std::vector<Mat4> _projectionStack;
    std::vector<Mat4> _textureStack;
};

} // namespace cocos2d
