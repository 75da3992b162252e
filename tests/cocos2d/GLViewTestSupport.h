// What the window-view cases share: the views of the three view modes, a second X
// connection to drive the display with XTest and read properties with xprop, an
// application whose background and foreground handlers count, and openbox for the cases
// that need a window manager. Without DISPLAY every case skips.
#pragma once

#include "CocosTestSupport.h"
#include "GLTestSupport.h"

#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/desktop/GLViewImpl.h"
#include "support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

extern char** environ;

namespace cocostest {

// The launch code's choice of creation function for each view mode.
enum class eViewMode { WINDOWED_FULLSCREEN, TRUE_FULLSCREEN, MAXIMISED };

inline const char* ViewModeName(eViewMode mode)
{
    switch (mode) {
    case eViewMode::WINDOWED_FULLSCREEN:
        return "WindowedFullscreen";
    case eViewMode::TRUE_FULLSCREEN:
        return "TrueFullscreen";
    case eViewMode::MAXIMISED:
        break;
    }
    return "Maximised";
}

inline cocos2d::GLViewImpl* CreateView(eViewMode mode, const std::string& name = "Velmora")
{
    switch (mode) {
    case eViewMode::WINDOWED_FULLSCREEN:
        return cocos2d::GLViewImpl::createWithRect(name, cocos2d::Rect(0, 0, 960, 640), 1.0f, false);
    case eViewMode::TRUE_FULLSCREEN:
        return cocos2d::GLViewImpl::createWithFullScreen(name);
    case eViewMode::MAXIMISED:
        break;
    }
    return cocos2d::GLViewImpl::createWithRect(name, cocos2d::Rect(0, 0, 960, 640), 1.0f, true);
}

class CountingApplication : public cocos2d::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override { ++background; }
    void applicationWillEnterForeground() override { ++foreground; }
    int background = 0;
    int foreground = 0;
};

// The output of a command (no shell: the arguments as given).
inline std::string RunAndRead(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(got));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(pipeFds[0]);
    return out;
}

// openbox on the test display for as long as the object lives; its files go to a
// folder of its own.
class WindowManager {
public:
    explicit WindowManager(Display* display) : m_display(display)
    {
        const std::string home = "HOME=" + m_home.path();
        const std::string config = "XDG_CONFIG_HOME=" + m_home.path();
        const std::string cache = "XDG_CACHE_HOME=" + m_home.path();
        const std::string displayName = std::string("DISPLAY=") + std::getenv("DISPLAY");
        char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>(config.c_str()),
                       const_cast<char*>(cache.c_str()), const_cast<char*>(displayName.c_str()),
                       const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        char* args[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
        if (posix_spawnp(&m_pid, "openbox", nullptr, nullptr, args, env) != 0)
            m_pid = 0;
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        // Until the server has seen it go, a new window could still be managed.
        kxtest::WaitUntil([&] { return !Running(); });
        // The manager leaves its announcement on the root window. The window library
        // would take the stale one for a manager (and, in GLFW 3.3, keep an X error
        // handler it never gives back), in this case's process and in the next.
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_SUPPORTED", False));
        XSync(m_display, False);
    }
    // Whether a window manager has announced itself: the root window names a window
    // that names itself (a manager that has gone leaves the root's property behind).
    bool Running()
    {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        Window fromRoot = 0;
        if (!ReadWindowProperty(DefaultRootWindow(m_display), check, fromRoot))
            return false;
        Window fromChild = 0;
        return ReadWindowProperty(fromRoot, check, fromChild) && fromChild == fromRoot;
    }
    bool Started() { return m_pid > 0 && kxtest::WaitUntil([&] { return Running(); }); }

private:
    static int IgnoreError(Display*, XErrorEvent*) { return 0; }

    // One window id from a property; false when the window or the property is not there.
    bool ReadWindowProperty(Window window, Atom property, Window& out)
    {
        XSync(m_display, False);
        XErrorHandler previous = XSetErrorHandler(&IgnoreError);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(m_display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        const bool found = status == Success && type == XA_WINDOW && count == 1 && data;
        if (found)
            out = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return found;
    }

    Display* m_display;
    kxtest::TempDir m_home;
    pid_t m_pid = 0;
};

// A fresh director on the cocos thread and an X connection of the case's own.
class GLViewTest : public CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        KXTEST_USE_PRIVATE_X_SERVER();
        KeepGLDriverLoaded();
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        director = cocos2d::Director::getInstance();
    }
    void TearDown() override
    {
        // The director's end of the view, then the case's own references.
        cocos2d::Director::ClearAndReset();
        cocos2d::GLProgramCache::destroyInstance();
        cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();
        if (x)
            XCloseDisplay(x);
        CocosTest::TearDown();
    }

    // Polls the view until the condition holds (or the deadline passes).
    bool PollUntil(cocos2d::GLView* view, const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        return kxtest::WaitUntil(
            [&] {
                view->pollEvents();
                return condition();
            },
            deadline);
    }

    std::string Xprop(unsigned long window, const std::vector<std::string>& properties)
    {
        std::vector<std::string> argv = {"xprop", "-id", std::to_string(window)};
        argv.insert(argv.end(), properties.begin(), properties.end());
        return RunAndRead(argv);
    }

    cocos2d::Director* director = nullptr;
    Display* x = nullptr;
};

} // namespace cocostest
