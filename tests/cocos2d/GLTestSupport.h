// A real OpenGL context for the render-layer cases: a plain GLFW window on the test
// display (scripts/test starts Xvfb with Mesa's software GL), its context current, and a
// director whose window size and projection match it. Without DISPLAY the cases skip.
#pragma once

#include "CocosTestSupport.h"
#include "support/PrivateXServer.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/FakeGLView.h"
#include "cocos2d/renderer/GL.h"
#include "cocos2d/renderer/GLContext.h"
#include "cocos2d/renderer/GLProgramCache.h"
#include "cocos2d/renderer/Renderer.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cocostest {

// Mesa unloads its software driver when the last GL display closes (glfwTerminate), and
// memory the driver still held from its own globals then shows up as leaked from an
// unknown module, which no suppression can name. Keeping the driver mapped for the
// whole process keeps that memory reachable. Once per process, before the first window.
inline void KeepGLDriverLoaded()
{
    static const bool kept = [] {
        const char* dir = std::getenv("LIBGL_DRIVERS_PATH");
        const std::string path = std::string(dir && *dir ? dir : "/usr/lib/x86_64-linux-gnu/dri") + "/swrast_dri.so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
}

class GLRenderTest : public CocosTest {
protected:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    void SetUp() override
    {
        CocosTest::SetUp();
        // On an X server of the process's own: a case whose process ends with windows open
        // cannot leave the shared server hanging the next client's XOpenDisplay.
        KXTEST_USE_PRIVATE_X_SERVER();
        KeepGLDriverLoaded();
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        m_glfw = true;
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        m_window = glfwCreateWindow(kWidth, kHeight, "render test", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr) << "no GL window on " << std::getenv("DISPLAY");
        glfwMakeContextCurrent(m_window);
        glfwSwapInterval(0);
        cocos2d::GLContext::begin();
        glViewport(0, 0, kWidth, kHeight);
        director = cocos2d::Director::getInstance();
        director->setOpenGLView(cocos2d::FakeGLView::create(kWidth, kHeight));
    }

    void TearDown() override
    {
        // GL objects go while their context is still current.
        cocos2d::Director::ClearAndReset();
        cocos2d::GLProgramCache::destroyInstance();
        cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();
        if (m_window) {
            cocos2d::GLContext::end();
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(m_window);
        }
        if (m_glfw)
            glfwTerminate();
        CocosTest::TearDown();
    }

    void Clear(float r, float g, float b)
    {
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // RGBA of the back buffer at (x, y), y up from the bottom of the window.
    std::vector<uint8_t> ReadPixels(int x, int y, int w, int h)
    {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    std::vector<uint8_t> Pixel(int x, int y) { return ReadPixels(x, y, 1, 1); }

    // The window's pixel at (x, y), y down from its top, as the X server shows it after
    // a swap: 0x00RRGGBB.
    unsigned long ScreenPixel(int x, int y)
    {
        Display* dpy = glfwGetX11Display();
        XSync(dpy, False);
        XImage* image = XGetImage(dpy, glfwGetX11Window(m_window), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel & 0xffffff;
    }

    void Swap()
    {
        glfwSwapBuffers(m_window);
        glFinish();
    }

    cocos2d::Director* director = nullptr;

private:
    bool m_glfw = false;
    GLFWwindow* m_window = nullptr;
};

// A render-layer case with a scene of its own to place nodes in and draw.
class GLSceneTest : public GLRenderTest {
protected:
    void SetUp() override
    {
        GLRenderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        scene = cocos2d::Scene::create();
        scene->retain();
    }
    void TearDown() override
    {
        if (scene)
            scene->release();
        GLRenderTest::TearDown();
    }

    // One pass of the render layer: the scene visited into the renderer, then rendered.
    void DrawScene()
    {
        cocos2d::Renderer* renderer = director->getRenderer();
        renderer->clearDrawStats();
        scene->visit(renderer, cocos2d::Mat4::IDENTITY, 0);
        renderer->render();
    }

    cocos2d::Scene* scene = nullptr;
};

} // namespace cocostest
