// The overlays' per-frame cost of their animations: 500 running actions on 200 nodes of a
// running scene (fades, moves, scales and tints inside sequences, spawns, repeats and a
// bounce easing, with calls among them), stepped once per frame by the scheduler as the
// frame loop does. The figure is microseconds per frame, p50 and p99. The same property
// writes made straight on the nodes are the floor the action layer adds to.
#include "cocos2d/2d/ActionEase.h"
#include "cocos2d/2d/ActionInstant.h"
#include "cocos2d/2d/ActionInterval.h"
#include "cocos2d/2d/ActionManager.h"
#include "cocos2d/2d/Node.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/AutoreleasePool.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/Scheduler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace cocos2d;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 200;
constexpr int kActions = 500;
constexpr float kFrame = 1.0f / 60.0f;
// Rounds enough that nothing finishes within a run.
constexpr unsigned int kRounds = 1000000;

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

// The kinds of animation the overlays run, each kept going by a repeat.
FiniteTimeAction* Animation(int kind, int* calls)
{
    switch (kind % 5) {
    case 0: // a panel fading in and out
        return Repeat::create(Sequence::create(FadeTo::create(0.5f, 255), DelayTime::create(1.0f),
                                               FadeTo::create(2.0f, 0), CallFunc::create([calls] { ++*calls; })),
                              kRounds);
    case 1: // the tint cycle
        return Repeat::create(Sequence::create(TintTo::create(1.0f / 6, 133, 32, 149),
                                               TintTo::create(1.0f / 6, 255, 70, 95),
                                               TintTo::create(1.0f / 6, 236, 59, 154)),
                              kRounds);
    case 2: // the countdown's drop and pop
        return Repeat::create(
            Sequence::create(Place::create(Vec2(960, 1200)), Show::create(),
                             EaseBounceOut::create(MoveTo::create(0.75f, Vec2(960, 540))),
                             Spawn::create(ScaleTo::create(0.25f, 2.0f), FadeOut::create(0.25f)),
                             CallFunc::create([calls] { ++*calls; })),
            kRounds);
    case 3: // a button's press zoom, back and forth
        return Repeat::create(Sequence::create(ScaleTo::create(0.05f, 1.1f), ScaleTo::create(0.05f, 1.0f)), kRounds);
    default: // a slide
        return Repeat::create(Sequence::create(MoveTo::create(0.4f, Vec2(0, 300)), MoveTo::create(0.4f, Vec2(0, 0))),
                              kRounds);
    }
}

class Overlays {
public:
    Overlays()
    {
        MarkAsCocosThread();
        Director::ClearAndReset();
        m_director = Director::getInstance();
        m_scene = Scene::create();
        m_scene->retain();
        m_scene->onEnter();
        for (int i = 0; i < kNodes; ++i) {
            Node* n = Node::create();
            n->setCascadeOpacityEnabled(i % 2 == 0);
            m_scene->addChild(n, i % 7);
            m_nodes.push_back(n);
        }
        for (int i = 0; i < kActions; ++i)
            m_nodes[i % kNodes]->runAction(Animation(i, &m_calls));
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    ~Overlays()
    {
        m_scene->onExit();
        m_scene->cleanup();
        m_scene->release();
        Director::ClearAndReset();
        UnmarkCocosThread();
    }
    Scheduler* scheduler() const { return m_director->getScheduler(); }
    size_t running() const { return m_director->getActionManager()->getNumberOfRunningActions(); }
    const std::vector<Node*>& nodes() const { return m_nodes; }

private:
    Director* m_director = nullptr;
    Scene* m_scene = nullptr;
    std::vector<Node*> m_nodes;
    int m_calls = 0;
};

} // namespace

// One frame of the scheduler with the 500 actions running.
static void BM_ActionsFrame(benchmark::State& state)
{
    Overlays overlays;
    if (overlays.running() != static_cast<size_t>(kActions)) {
        state.SkipWithError("not every action is running");
        return;
    }
    std::vector<double> frameUs;
    frameUs.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        overlays.scheduler()->update(kFrame);
        frameUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["actions"] = static_cast<double>(overlays.running());
    ReportPercentiles(state, frameUs);
}
BENCHMARK(BM_ActionsFrame)->UseRealTime()->MinTime(2.0);

// The floor: the same number of property writes made directly, with no actions.
static void BM_DirectPropertyWritesFrame(benchmark::State& state)
{
    Overlays overlays;
    const std::vector<Node*>& nodes = overlays.nodes();
    std::vector<double> frameUs;
    frameUs.reserve(1 << 16);
    float t = 0.0f;
    for (auto _ : state) {
        t += kFrame;
        const float f = t - static_cast<float>(static_cast<int>(t));
        const auto start = Clock::now();
        for (int i = 0; i < kActions; ++i) {
            Node* n = nodes[i % kNodes];
            switch (i % 5) {
            case 0:
                n->setOpacity(static_cast<uint8_t>(255.0f * f));
                break;
            case 1:
                n->setColor(Color3B(static_cast<uint8_t>(133 + 100 * f), 32, 149));
                break;
            case 2:
                n->setPosition(Vec2(960, 1200 - 660 * f));
                break;
            case 3:
                n->setScale(1.0f + 0.1f * f);
                break;
            default:
                n->setPosition(Vec2(0, 300 * f));
                break;
            }
        }
        frameUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportPercentiles(state, frameUs);
}
BENCHMARK(BM_DirectPropertyWritesFrame)->UseRealTime()->MinTime(2.0);
