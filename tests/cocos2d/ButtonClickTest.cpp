// A real click on a button: XTest presses and releases the left mouse button over a
// ui::Button (titled with a label) in a window of the desktop view, and the button's
// touch callback sees BEGAN, then ENDED, then the click.
#include "GLViewTestSupport.h"

#include "cocos2d/2d/Label.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/ui/Button.h"

#include <string>
#include <vector>

using namespace cocos2d;

namespace {

class ButtonClick : public cocostest::GLViewTest {
protected:
    void TearDown() override
    {
        // A failed ASSERT can end the test between press and release. The X server would then keep
        // the button down for whatever runs next, so it is released here, before the base class
        // tears down.
        if (x && m_pressed) {
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XSync(x, False);
        }
        GLViewTest::TearDown();
    }
    void Press(bool down)
    {
        // Button 1 is the left one. The flush sends the request at once but does not wait for the
        // server, so callers poll for the effect.
        XTestFakeButtonEvent(x, 1, down ? True : False, CurrentTime);
        XFlush(x);
        m_pressed = down;
    }

private:
    bool m_pressed = false;
};

TEST_F(ButtonClick, BeganThenEnded)
{
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(x, &event, &error, &major, &minor)) << "no XTest on the display";
    GLViewImpl* view = cocostest::CreateView(cocostest::eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    director->setOpenGLView(view);
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    director->drawScene(); // the scene enters

    ui::Button* button = ui::Button::create();
    ASSERT_NE(button, nullptr);
    button->setContentSize(Size(240, 90));
    button->setPosition(Vec2(500, 400));
    button->setTitleLabel(Label::createWithTTF("START", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf", 40));
    std::vector<std::string> seen;
    // Records every event type, the unwanted ones too, so that a stray move or cancel shows up in
    // the final comparison.
    button->addTouchEventListener([&](Ref*, ui::Widget::TouchEventType type) {
        switch (type) {
        case ui::Widget::TouchEventType::BEGAN:
            seen.push_back("began");
            break;
        case ui::Widget::TouchEventType::MOVED:
            seen.push_back("moved");
            break;
        case ui::Widget::TouchEventType::ENDED:
            seen.push_back("ended");
            break;
        case ui::Widget::TouchEventType::CANCELED:
            seen.push_back("canceled");
            break;
        }
    });
    button->addClickEventListener([&](Ref*) { seen.push_back("click"); });
    scene->addChild(button);
    director->drawScene();

    glfwFocusWindow(view->getWindow());
    // The window manager grants focus in its own time, so the test polls before going on.
    ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(view->getWindow(), GLFW_FOCUSED) == GLFW_TRUE; }));
    // The button's centre, in the window's pixels (y down from its top).
    const Vec2 centre = button->convertToWorldSpace(Vec2(120, 45));
    int windowX = 0, windowY = 0;
    glfwGetWindowPos(view->getWindow(), &windowX, &windowY);
    const int screenX = windowX + static_cast<int>(centre.x);
    // World coordinates count upwards from the bottom and screen coordinates downwards from the
    // top: in a window 1000 high, y = 400 becomes 600 below its top edge.
    const int screenY = windowY + static_cast<int>(view->getFrameSize().height - centre.y);
    // The screen number -1 means the screen the pointer is on.
    XTestFakeMotionEvent(x, -1, screenX, screenY, CurrentTime);
    XFlush(x);
    // The press waits until the window has noticed the pointer, so that it lands at the new
    // position.
    ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(view->getWindow(), GLFW_HOVERED) == GLFW_TRUE; }));

    Press(true);
    ASSERT_TRUE(PollUntil(view, [&] { return !seen.empty(); }));
    // Checked while the mouse button is still down, since the highlight belongs to the press.
    EXPECT_TRUE(button->isHighlighted());
    Press(false);
    // Waits for three events of whatever kind; the comparison below then demands the right ones in
    // the right order.
    ASSERT_TRUE(PollUntil(view, [&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "ended", "click"}));
}

} // namespace
