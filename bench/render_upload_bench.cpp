// What the game picture costs the cocos thread each frame on this machine's GL (Mesa's
// llvmpipe under an X server): updating the game texture in place with updateWithData,
// against the bare glTexSubImage2D it wraps (the ratio is the render layer's overhead),
// for a packed 1280 x 720 RGBA frame and for 1280 x 2160 texels of a planar I8 frame;
// and one whole pass of the director (visit, render, swap) with the game sprite and 50
// overlay sprites, in ms p50/p99.
//
// Needs an X display: xvfb-run -s "-screen 0 1920x1080x24" scripts/bench render_upload
#include "cocos2d/2d/Scene.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/desktop/GLViewImpl.h"
#include "cocos2d/renderer/GLContext.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

using namespace cocos2d;

namespace {

using Clock = std::chrono::steady_clock;

// One window for the whole run, made on first use on the benchmark thread.
GLViewImpl* View()
{
    static GLViewImpl* view = [] {
        if (!std::getenv("DISPLAY"))
            return static_cast<GLViewImpl*>(nullptr);
        MarkAsCocosThread();
        GLViewImpl* v = GLViewImpl::createWithRect("render_upload", Rect(0, 0, 1920, 1080), 1.0f, true);
        if (v) {
            v->retain();
            v->swapInterval = 0; // the client streams with vertical sync off
            v->setSwapIntervalBody();
            Director::getInstance()->setOpenGLView(v);
        }
        return v;
    }();
    return view;
}

std::vector<uint8_t> Frame(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

struct tUpload {
    Texture2D::PixelFormat format;
    int textureWidth, textureHeight; // the texture
    int width, height;               // the part updated each frame
};

const tUpload kPacked{Texture2D::PixelFormat::RGBA8888, 1280, 720, 1280, 720};
const tUpload kPlanar{Texture2D::PixelFormat::I8, 1280, 4 * 720, 1280, 3 * 720};

void Upload(benchmark::State& state, const tUpload& u, bool bare)
{
    if (!View()) {
        state.SkipWithError("no X display (DISPLAY is not set)");
        return;
    }
    const size_t bpp = Texture2D::getBytesPerPixel(u.format);
    auto* texture = new Texture2D();
    texture->initWithData(nullptr, 0, u.format, u.textureWidth, u.textureHeight,
                          Size(float(u.textureWidth), float(u.textureHeight)));
    texture->setAliasTexParameters();
    std::vector<uint8_t> frames[2] = {Frame(size_t(u.width) * u.height * bpp, 1),
                                      Frame(size_t(u.width) * u.height * bpp, 2)};
    const GLenum format = u.format == Texture2D::PixelFormat::I8 ? GL_LUMINANCE : GL_RGBA;
    size_t n = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames[n++ & 1];
        if (bare) {
            GL::bindTexture2D(texture->getName());
            glPixelStorei(GL_UNPACK_ALIGNMENT, 8); // 1280 texels: rows of a multiple of 8 bytes
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, u.width, u.height, format, GL_UNSIGNED_BYTE, frame.data());
        } else {
            texture->updateWithData(frame.data(), frame.size(), 0, 0, u.width, u.height);
        }
        // The upload is done when GL has the texels, not when the call returns.
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames[0].size()));
    texture->release();
}

void BM_UpdateWithData_RGBA_1280x720(benchmark::State& state) { Upload(state, kPacked, false); }
void BM_BareTexSubImage_RGBA_1280x720(benchmark::State& state) { Upload(state, kPacked, true); }
void BM_UpdateWithData_I8Planar_1280x2160(benchmark::State& state) { Upload(state, kPlanar, false); }
void BM_BareTexSubImage_I8Planar_1280x2160(benchmark::State& state) { Upload(state, kPlanar, true); }
BENCHMARK(BM_UpdateWithData_RGBA_1280x720)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTexSubImage_RGBA_1280x720)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateWithData_I8Planar_1280x2160)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTexSubImage_I8Planar_1280x2160)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A whole pass as the game shows: the director clears, visits the scene (the game
// sprite scaled over the window, 50 small overlay sprites of a few textures with alpha),
// renders and swaps. withUpload: the frame's texture update first, as the new-frame task does.
void Pass(benchmark::State& state, bool withUpload)
{
    GLViewImpl* view = View();
    if (!view) {
        state.SkipWithError("no X display (DISPLAY is not set)");
        return;
    }
    Director* director = Director::getInstance();
    auto* game = new Texture2D();
    const std::vector<uint8_t> frame = Frame(1280 * 720 * 4, 3);
    game->initWithData(frame.data(), ptrdiff_t(frame.size()), Texture2D::PixelFormat::RGBA8888, 1280, 720,
                       Size(1280, 720));
    game->setAliasTexParameters();
    Texture2D* overlays[4];
    for (int t = 0; t < 4; ++t) {
        std::vector<uint8_t> pixels = Frame(64 * 64 * 4, uint8_t(10 * t));
        for (size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 200;
        overlays[t] = new Texture2D();
        overlays[t]->initWithData(pixels.data(), ptrdiff_t(pixels.size()), Texture2D::PixelFormat::RGBA8888, 64, 64,
                                  Size(64, 64));
    }
    Scene* scene = Scene::create();
    Sprite* picture = Sprite::createWithTexture(game);
    picture->setPosition(960, 540);
    picture->setScale(1.5f);
    scene->addChild(picture, 0);
    for (int i = 0; i < 50; ++i) {
        Sprite* s = Sprite::createWithTexture(overlays[i % 4]);
        s->setPosition(float(40 + (i % 10) * 180), float(40 + (i / 10) * 200));
        s->setOpacity(180);
        scene->addChild(s, 4 + i % 3);
    }
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    director->_framesToDraw = -1;
    director->drawScene();
    director->drawScene();

    std::vector<double> ms;
    size_t n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (withUpload)
            game->updateWithData(frame.data() + (n++ & 1) * 4, frame.size() - 8, 0, 0, 1280, 719);
        director->drawScene();
        glFinish();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, size_t(ms.size() * 0.99))];
        state.counters["batches"] = double(director->getRenderer()->getDrawnBatches());
    }
    director->_framesToDraw = 0;
    director->drawScene();
    director->drawScene();
    game->release();
    for (Texture2D* t : overlays)
        t->release();
}

void BM_FullPass_GameAnd50Overlays(benchmark::State& state) { Pass(state, false); }
void BM_FullPass_WithFrameUpload(benchmark::State& state) { Pass(state, true); }
BENCHMARK(BM_FullPass_GameAnd50Overlays)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_FullPass_WithFrameUpload)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
