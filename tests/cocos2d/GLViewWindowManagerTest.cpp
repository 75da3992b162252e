// The desktop window view under a window manager (openbox, started by each case):
// maximised windows in every view mode, and iconify and restore.
#include "GLViewTestSupport.h"

using namespace cocos2d;
using cocostest::eViewMode;

namespace {

// Runs the view with openbox managing its window, so sizes and states come from the manager and
// arrive later as events; the cases therefore poll the view until a condition holds. SetUp opens
// the X connection before it starts the manager, and TearDown removes the windows, then the
// manager, then the connection. The manager's effect is read back from _NET_WM_STATE and from
// GLFW's window size.
class GLViewUnderAWindowManager : public cocostest::GLViewTest {
protected:
    void SetUp() override
    {
        GLViewTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so without
        // this check the manager could be started with a null x.
        if (IsSkipped() || HasFatalFailure())
            return;
        wm = std::make_unique<cocostest::WindowManager>(x);
        ASSERT_TRUE(wm->Started()) << "openbox did not start on the test display";
    }
    void TearDown() override
    {
        // Windows go before the window manager.
        Director::ClearAndReset();
        PoolManager::getInstance()->getCurrentPool()->clear();
        // Has to come before the base TearDown, which closes x: the manager's destructor still
        // uses that connection to clear its properties from the root window.
        wm.reset();
        GLViewTest::TearDown();
    }

    bool Maximised(GLViewImpl* view)
    {
        const std::string state = Xprop(view->getX11Window(), {"_NET_WM_STATE"});
        return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    }

    std::unique_ptr<cocostest::WindowManager> wm;
};

TEST_F(GLViewUnderAWindowManager, EveryModeIsMaximised)
{
    for (eViewMode mode : {eViewMode::WINDOWED_FULLSCREEN, eViewMode::TRUE_FULLSCREEN, eViewMode::MAXIMISED}) {
        SCOPED_TRACE(cocostest::ViewModeName(mode));
        GLViewImpl* view = cocostest::CreateView(mode);
        ASSERT_NE(view, nullptr);
        view->retain();
        EXPECT_TRUE(PollUntil(view, [&] { return Maximised(view); }))
            << Xprop(view->getX11Window(), {"_NET_WM_STATE"});
        // The frame follows the window the manager gave: the whole width, the height
        // less any title bar.
        EXPECT_TRUE(PollUntil(view, [&] {
            int w = 0, h = 0;
            glfwGetWindowSize(view->getWindow(), &w, &h);
            return view->getFrameSize() == Size(float(w), float(h));
        }));
        EXPECT_EQ(view->getFrameSize().width, 1920.0f);
        EXPECT_LE(view->getFrameSize().height, 1080.0f);
        view->release();
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
}

TEST_F(GLViewUnderAWindowManager, RestoringKeepsTheSizeAndTellsTheApplication)
{
    cocostest::CountingApplication application;
    GLViewImpl* view = cocostest::CreateView(eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    director->setOpenGLView(view);
    GLFWwindow* window = view->getWindow();
    ASSERT_TRUE(PollUntil(view, [&] { return Maximised(view); }));
    int startWidth = 0, startHeight = 0;
    // The condition is never true, so this polls for the whole 300 ms and its result is of no
    // interest.
    PollUntil(view, [&] { return false; }, std::chrono::milliseconds(300)); // let the manager settle
    glfwGetWindowSize(window, &startWidth, &startHeight);
    const Size startFrame = view->getFrameSize();
    EXPECT_EQ(view->getMojaveBugFixCount(), 1u);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        glfwIconifyWindow(window);
        ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE; }));
        EXPECT_TRUE(PollUntil(view, [&] { return application.background == round; }));
        glfwRestoreWindow(window);
        ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_FALSE; }));
        EXPECT_TRUE(PollUntil(view, [&] { return application.foreground == round; }));
        // Creation counted 1 and each restore adds one: 2 after the first round, 3 after the
        // second.
        EXPECT_EQ(view->getMojaveBugFixCount(), 1u + round);
        int w = 0, h = 0;
        glfwGetWindowSize(window, &w, &h);
        // Compared with the size from before the first round, so a drift that builds up from one
        // restore to the next would show too.
        EXPECT_EQ(w, startWidth);
        EXPECT_EQ(h, startHeight);
        EXPECT_EQ(view->getFrameSize(), startFrame);
    }
}

} // namespace
