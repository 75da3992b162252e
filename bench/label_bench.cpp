// Label costs that stall the cocos thread in play: a new 196 px challenge label whose
// atlas is new ("3", "2", "1", "GO" each make one), and re-setting a 48 px HUD value
// (a clock that changes every second, shrunk to its box). Each beside FreeType doing the
// glyph work alone, so the label's own share shows as a ratio. Target: well under a frame.
#include "cocos2d/2d/FontAtlasCache.h"
#include "cocos2d/2d/FontFreeType.h"
#include "cocos2d/2d/Label.h"
#include "cocos2d/base/AutoreleasePool.h"
#include "cocos2d/renderer/Renderer.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace cocos2d;

const char* const kChallengeFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kChineseFace = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
const char* const kValueFace = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";

void ReportPercentiles(benchmark::State& state, std::vector<double>& samplesUs)
{
    if (samplesUs.empty())
        return;
    std::sort(samplesUs.begin(), samplesUs.end());
    const auto at = [&](double q) { return samplesUs[std::min(samplesUs.size() - 1, size_t(q * samplesUs.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samplesUs.back();
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The face stays open, as it does in play: only the atlas is new each time.
FontFreeType* KeepFace(const char* path)
{
    FontFreeType* font = FontAtlasCache::getFont(path);
    if (font)
        font->retain();
    return font;
}

void ChallengeLabel(benchmark::State& state, const char* face, const std::string& text)
{
    FontFreeType* font = KeepFace(face);
    if (!font) {
        state.SkipWithError("font missing");
        return;
    }
    std::vector<double> samples;
    Renderer renderer;
    for (auto _ : state) {
        state.PauseTiming();
        renderer.clear();
        PoolManager::getInstance()->getCurrentPool()->clear();
        FontAtlasCache::purgeCachedData();
        state.ResumeTiming();
        const auto start = Clock::now();
        Label* label = Label::createWithTTF(text, face, Label::MAX_FONT_SIZE);
        if (label)
            label->visit(&renderer, Mat4::IDENTITY, 0);
        samples.push_back(Since(start));
    }
    renderer.clear();
    PoolManager::getInstance()->getCurrentPool()->clear();
    font->release();
    ReportPercentiles(state, samples);
}

// The same glyphs from FreeType alone: a new size object, each glyph loaded and drawn.
void FreeTypeGlyphs(benchmark::State& state, const char* face, const std::u32string& text, float size)
{
    FontFreeType* font = KeepFace(face);
    if (!font) {
        state.SkipWithError("font missing");
        return;
    }
    FT_Face ftFace = font->getFace();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        FT_Size ftSize = nullptr;
        FT_New_Size(ftFace, &ftSize);
        FT_Activate_Size(ftSize);
        FT_Set_Char_Size(ftFace, 0, static_cast<FT_F26Dot6>(size * 64), 72, 72);
        for (const char32_t c : text) {
            FT_Load_Glyph(ftFace, FT_Get_Char_Index(ftFace, c), FT_LOAD_DEFAULT);
            FT_Render_Glyph(ftFace->glyph, FT_RENDER_MODE_NORMAL);
        }
        FT_Done_Size(ftSize);
        samples.push_back(Since(start));
    }
    font->release();
    ReportPercentiles(state, samples);
}

} // namespace

static void BM_ChallengeLabelNewAtlas(benchmark::State& state) { ChallengeLabel(state, kChallengeFace, "GO"); }
BENCHMARK(BM_ChallengeLabelNewAtlas)->Unit(benchmark::kMicrosecond);

static void BM_ChallengeLabelNewAtlasFreeTypeAlone(benchmark::State& state)
{
    FreeTypeGlyphs(state, kChallengeFace, U"GO", Label::MAX_FONT_SIZE);
}
BENCHMARK(BM_ChallengeLabelNewAtlasFreeTypeAlone)->Unit(benchmark::kMicrosecond);

static void BM_ChineseChallengeLabelNewAtlas(benchmark::State& state)
{
    ChallengeLabel(state, kChineseFace, "\xE5\xBC\x80\xE5\xA7\x8B"); // 开始
}
BENCHMARK(BM_ChineseChallengeLabelNewAtlas)->Unit(benchmark::kMicrosecond);

static void BM_ChineseChallengeLabelNewAtlasFreeTypeAlone(benchmark::State& state)
{
    FreeTypeGlyphs(state, kChineseFace, U"\u5F00\u59CB", Label::MAX_FONT_SIZE);
}
BENCHMARK(BM_ChineseChallengeLabelNewAtlasFreeTypeAlone)->Unit(benchmark::kMicrosecond);

// A HUD clock: its glyphs are in the atlas after the first seconds, and each new value
// is laid out again and shrunk to the panel's box.
static void BM_HudValueReset(benchmark::State& state)
{
    Label* label = Label::createWithTTF("03:00", kValueFace, 48, Size(180, 60), TextHAlignment::CENTER,
                                        TextVAlignment::CENTER);
    if (!label) {
        state.SkipWithError("font missing");
        return;
    }
    label->retain();
    label->setOverflow(Label::Overflow::SHRINK);
    std::vector<double> samples;
    int seconds = 180;
    char text[16];
    for (auto _ : state) {
        seconds = seconds > 0 ? seconds - 1 : 180;
        std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
        const auto start = Clock::now();
        label->setString(text);
        samples.push_back(Since(start));
    }
    label->release();
    PoolManager::getInstance()->getCurrentPool()->clear();
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_HudValueReset)->Unit(benchmark::kMicrosecond);

// The glyph metrics of five characters from FreeType alone, the least a layout needs.
static void BM_HudValueResetFreeTypeAlone(benchmark::State& state)
{
    FontFreeType* font = KeepFace(kValueFace);
    if (!font) {
        state.SkipWithError("font missing");
        return;
    }
    FT_Face face = font->getFace();
    FT_Size size = nullptr;
    FT_New_Size(face, &size);
    FT_Activate_Size(size);
    FT_Set_Char_Size(face, 0, 48 * 64, 72, 72);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const char32_t c : std::u32string(U"02:59"))
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
        samples.push_back(Since(start));
    }
    FT_Done_Size(size);
    font->release();
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_HudValueResetFreeTypeAlone)->Unit(benchmark::kMicrosecond);
