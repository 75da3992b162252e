// A running scene on a window-less view, and the window view's side of input: touches
// in through the view's touch handling, mouse and key events straight to the dispatcher.
#pragma once

#include "CocosTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventKeyboard.h"
#include "cocos2d/base/EventMouse.h"
#include "cocos2d/platform/FakeGLView.h"

#include <cstdint>

namespace cocostest {

class SceneTest : public CocosTest {
protected:
    static constexpr float kWidth = 1920.0f;
    static constexpr float kHeight = 1080.0f;

    void SetUp() override
    {
        CocosTest::SetUp();
        director = cocos2d::Director::getInstance();
        view = cocos2d::FakeGLView::create(kWidth, kHeight);
        director->setOpenGLView(view);
        scene = cocos2d::Scene::create();
        director->runWithScene(scene);
        director->drawScene(); // the scene enters
        dispatcher = director->getEventDispatcher();
    }

    // Positions in scene coordinates (y up); the view is told them y down, as the
    // window reports them.
    void TouchBegin(intptr_t id, float x, float y) { Touches(&cocos2d::GLView::handleTouchesBegin, id, x, y); }
    void TouchMove(intptr_t id, float x, float y) { Touches(&cocos2d::GLView::handleTouchesMove, id, x, y); }
    void TouchEnd(intptr_t id, float x, float y) { Touches(&cocos2d::GLView::handleTouchesEnd, id, x, y); }
    void TouchCancel(intptr_t id, float x, float y) { Touches(&cocos2d::GLView::handleTouchesCancel, id, x, y); }

    // As the window view sends them: the cursor in scene coordinates.
    void Mouse(cocos2d::EventMouse::MouseEventType type, float x, float y,
               cocos2d::EventMouse::MouseButton button = cocos2d::EventMouse::MouseButton::BUTTON_LEFT)
    {
        cocos2d::EventMouse event(type);
        event.setCursorPosition(x, y);
        event.setMouseButton(button);
        dispatcher->dispatchEvent(&event);
    }

    void Key(cocos2d::EventKeyboard::KeyCode key, bool pressed)
    {
        cocos2d::EventKeyboard event(key, pressed);
        dispatcher->dispatchEvent(&event);
    }

    cocos2d::Director* director = nullptr;
    cocos2d::FakeGLView* view = nullptr;
    cocos2d::Scene* scene = nullptr;
    cocos2d::EventDispatcher* dispatcher = nullptr;

private:
    using Handler = void (cocos2d::GLView::*)(int, const intptr_t[], const float[], const float[]);
    void Touches(Handler handler, intptr_t id, float x, float y)
    {
        const float yDown = kHeight - y;
        (view->*handler)(1, &id, &x, &yDown);
    }
};

} // namespace cocostest
