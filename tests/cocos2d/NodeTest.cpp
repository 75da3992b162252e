// Nodes: draw order, transforms, cascading opacity and colour, life cycle, pausing,
// refusals, reference counts and the cocos-thread check.
#include "CocosTestSupport.h"

#include "cocos2d/2d/Node.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/platform/FakeGLView.h"
#include "cocos2d/renderer/Renderer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace cocos2d;

// Builds small node trees and checks what shows from outside: child order, transforms, displayed
// opacity and colour, life-cycle calls, scheduled callbacks and reference counts. Nodes come from
// factories that leave the first reference with the autorelease pool, so the cases borrow their
// pointers, and several cases drive the director's scheduler and event dispatcher by hand.
// Recorder subclasses append to a log owned by the case, which turns the order of calls into a
// list of strings to compare. Refusals are checked by counting log lines before and after a call,
// and off-thread calls through the list that the test support collects.
std::vector<std::string> Names(const Node* parent)
{
    std::vector<std::string> names;
    for (const Node* n : parent->getChildren())
        names.push_back(n->getName());
    return names;
}

// The caller does not own the result: it lives until the current pool is cleared, unless a parent
// has taken its own reference by then.
Node* Named(const std::string& name)
{
    Node* n = Node::create();
    n->setName(name);
    return n;
}

using NodeTest = cocostest::CocosTest;

// The z-order is the first key and arrival breaks ties. In the second row b and e, both at -1,
// keep their order of arrival and come ahead of a and c at 0.
TEST_F(NodeTest, ChildrenSortByZThenArrival)
{
    struct Add {
        const char* name;
        int z;
    };
    struct Case {
        std::vector<Add> adds;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{{"a", 0}, {"b", 0}, {"c", 0}}, {"a", "b", "c"}},
        {{{"a", 0}, {"b", -1}, {"c", 0}, {"d", 2}, {"e", -1}}, {"b", "e", "a", "c", "d"}},
        {{{"web", 200}, {"game", 0}, {"hud", 4}, {"keyboard", 201}, {"touch", 3}},
         {"game", "touch", "hud", "web", "keyboard"}},
    };
    for (const Case& c : cases) {
        Node* parent = Node::create();
        for (const Add& a : c.adds)
            parent->addChild(Named(a.name), a.z);
        // The names are read right after the adds, with no visit or explicit sort in between, so
        // getChildren has to give the sorted order by then.
        EXPECT_EQ(Names(parent), c.order);
    }
    // Moving a child puts it behind the siblings already at its new z-order.
    Node* parent = Node::create();
    Node* a = Named("a");
    parent->addChild(a, 1);
    parent->addChild(Named("b"), 1);
    parent->addChild(Named("c"), 2);
    // c is already at z 2, so a lands behind it although a was added to the parent first.
    a->setLocalZOrder(2);
    EXPECT_EQ(Names(parent), (std::vector<std::string>{"b", "c", "a"}));
    // The same kind of move made through the parent: at z 0, a comes ahead of b at 1 and c at 2.
    parent->reorderChild(a, 0);
    EXPECT_EQ(Names(parent), (std::vector<std::string>{"a", "b", "c"}));
}

// Pushes its name instead of drawing, so one visit leaves the draw order in a log that several
// nodes share. The log is not owned and has to outlive the visits.
class DrawRecorder : public Node {
public:
    static DrawRecorder* create(const std::string& name, std::vector<std::string>* log)
    {
        auto* n = new DrawRecorder(log);
        n->setName(name);
        // Hands the constructor's reference to the pool. The returned pointer is borrowed, and the
        // node lasts beyond the pool only if something retains it.
        n->autorelease();
        return n;
    }
    void draw(Renderer*, const Mat4&, uint32_t) override { m_log->push_back(getName()); }

private:
    explicit DrawRecorder(std::vector<std::string>* log) : m_log(log) {}
    std::vector<std::string>* m_log;
};

// A node draws after its children below z 0 and before the others, and a child's whole subtree is
// finished before the next sibling starts. The children are added out of z-order, so the expected
// list cannot come from arrival order.
TEST_F(NodeTest, VisitDrawsNegativeZFirstAndSkipsHiddenSubtrees)
{
    std::vector<std::string> drawn;
    Node* root = DrawRecorder::create("root", &drawn);
    Node* behind = DrawRecorder::create("behind", &drawn);
    Node* front = DrawRecorder::create("front", &drawn);
    Node* hidden = DrawRecorder::create("hidden", &drawn);
    root->addChild(front, 1);
    root->addChild(behind, -1);
    root->addChild(hidden, 0);
    hidden->addChild(DrawRecorder::create("under hidden", &drawn));
    // Just this node is told to hide. Its child is missing from the log because the visit stops
    // here; otherwise both names would stand between "root" and "front".
    hidden->setVisible(false);
    front->addChild(DrawRecorder::create("front child", &drawn));
    Renderer renderer;
    root->visit(&renderer, Mat4::IDENTITY, 0);
    EXPECT_EQ(drawn, (std::vector<std::string>{"behind", "root", "front", "front child"}));
}

// Each row sets the geometry of a fresh node and maps one point both ways. In "turn about the
// anchor" the anchor is (50, 25) in points and so is the origin, as the anchor is ignored: (100,
// 25) less the anchor is (50, 0), turned clockwise (0, -50), plus the origin (50, -25).
TEST_F(NodeTest, TransformTable)
{
    struct Case {
        const char* name;
        Vec2 position;
        Vec2 anchor;
        Size size;
        Vec2 scale;
        float rotation;
        bool ignoreAnchor;
        Vec2 in;
        Vec2 out;
    };
    // Worked by hand: out = origin + R(clockwise) * S * (in - anchor in points), with
    // origin = position, plus the anchor in points when the anchor is ignored.
    const Case cases[] = {
        {"plain", {10, 20}, {0, 0}, {100, 50}, {1, 1}, 0, false, {100, 50}, {110, 70}},
        {"centred anchor", {10, 20}, {0.5f, 0.5f}, {100, 50}, {1, 1}, 0, false, {0, 0}, {-40, -5}},
        {"anchor lands on the position", {10, 20}, {0.5f, 0.5f}, {100, 50}, {1, 1}, 0, false, {50, 25}, {10, 20}},
        {"scale", {0, 0}, {0, 0}, {10, 10}, {2, 3}, 0, false, {1, 1}, {2, 3}},
        {"scale about the anchor", {5, 5}, {0.5f, 0.5f}, {10, 10}, {2, 2}, 0, false, {10, 10}, {15, 15}},
        {"clockwise quarter turn", {0, 0}, {0, 0}, {10, 10}, {1, 1}, 90, false, {1, 0}, {0, -1}},
        {"turn about the anchor", {0, 0}, {0.5f, 0.5f}, {100, 50}, {1, 1}, 90, true, {100, 25}, {50, -25}},
        {"ignored anchor: position is the corner", {10, 20}, {0.5f, 0.5f}, {100, 50}, {1, 1}, 0, true, {0, 0},
         {10, 20}},
        {"half turn with scale", {100, 0}, {0, 0}, {10, 10}, {2, 1}, 180, false, {3, 4}, {94, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* n = Node::create();
        n->setContentSize(c.size);
        n->setAnchorPoint(c.anchor);
        n->setPosition(c.position);
        n->setScale(c.scale.x, c.scale.y);
        n->setRotation(c.rotation);
        // With this flag set, the position places the node's bottom-left corner instead of its
        // anchor, while turning and scaling still go about the anchor.
        n->setIgnoreAnchorPointForPosition(c.ignoreAnchor);
        const Vec2 out = n->getNodeToParentTransform().transformPoint(c.in);
        EXPECT_NEAR(out.x, c.out.x, 1e-4f);
        EXPECT_NEAR(out.y, c.out.y, 1e-4f);
        // The inverse starts from the table's expected point, not from the computed one, so an
        // error in the forward transform cannot cancel itself out here. The tolerance is ten times
        // wider than for the forward direction.
        const Vec2 back = n->getParentToNodeTransform().transformPoint(c.out);
        EXPECT_NEAR(back.x, c.in.x, 1e-3f);
        EXPECT_NEAR(back.y, c.in.y, 1e-3f);
    }
}

// Starts with a parent at (100, 100) scaled by 2 and a child at (10, 0) inside it, then goes on to
// bounding boxes and to the two ways of overriding a node's computed transform.
TEST_F(NodeTest, WorldTransformsBoundingBoxesAndOverrides)
{
    Node* parent = Node::create();
    parent->setPosition(100, 100);
    parent->setScale(2.0f);
    Node* child = Node::create();
    child->setPosition(10, 0);
    child->setContentSize(Size(100, 50));
    parent->addChild(child);
    EXPECT_TRUE(child->convertToWorldSpace(Vec2(0, 0)).equals(Vec2(120, 100)));
    // In the parent's space the point is (15, 5); doubled it is (30, 10), and the parent's
    // position makes it (130, 110).
    EXPECT_TRUE(child->convertToWorldSpace(Vec2(5, 5)).equals(Vec2(130, 110)));
    EXPECT_TRUE(child->convertToNodeSpace(Vec2(130, 110)).equals(Vec2(5, 5)));
    // With a centred anchor, the anchor is what lies on the child's position. The AR calls measure
    // from it, so (120, 100), where the corner was before, is now their (0, 0).
    child->setAnchorPoint(Vec2(0.5f, 0.5f));
    EXPECT_TRUE(child->convertToNodeSpaceAR(Vec2(120, 100)).equals(Vec2(0, 0)));
    EXPECT_TRUE(child->convertToWorldSpaceAR(Vec2(0, 0)).equals(Vec2(120, 100)));

    Node* turned = Node::create();
    turned->setContentSize(Size(100, 50));
    turned->setRotation(90);
    // A clockwise quarter turn takes (x, y) to (y, -x): the corner (100, 0) goes to (0, -100) and
    // (0, 50) to (50, 0). The box therefore starts at y -100, with width and height exchanged.
    EXPECT_TRUE(turned->getBoundingBox().equals(Rect(0, -100, 50, 100)));

    // An additional transform applies in the node's own space, first.
    Node* shifted = Node::create();
    shifted->setPosition(10, 0);
    shifted->setScale(2.0f);
    const Mat4 shift = Mat4::createTranslation(5, 0, 0);
    shifted->setAdditionalTransform(&shift);
    // The shift of 5 is doubled by the node's scale and then moved by its position: 5 x 2 + 10 =
    // 20. Applied last, in the parent's space, it would give 15.
    EXPECT_TRUE(shifted->getNodeToParentTransform().transformPoint(Vec2(0, 0)).equals(Vec2(20, 0)));
    // Null takes the additional transform away, which leaves the node's own position and scale.
    shifted->setAdditionalTransform(nullptr);
    EXPECT_TRUE(shifted->getNodeToParentTransform().transformPoint(Vec2(0, 0)).equals(Vec2(10, 0)));

    // A set transform holds until a geometry setter runs again.
    shifted->setNodeToParentTransform(Mat4::createTranslation(-7, 3, 0));
    EXPECT_TRUE(shifted->getNodeToParentTransform().transformPoint(Vec2(0, 0)).equals(Vec2(-7, 3)));
    shifted->setPosition(1, 1);
    // The point probed is the origin, which no scale moves, so the position alone decides the
    // result and the matrix set above must be gone.
    EXPECT_TRUE(shifted->getNodeToParentTransform().transformPoint(Vec2(0, 0)).equals(Vec2(1, 1)));
}

TEST_F(NodeTest, StockAnchors)
{
    Node* plain = Node::create();
    EXPECT_EQ(plain->getAnchorPoint(), Vec2(0, 0));
    EXPECT_FALSE(plain->isIgnoreAnchorPointForPosition());
    // The scene is expected to be as large as the view, so the view has to be in place before
    // Scene::create runs.
    Director::getInstance()->setOpenGLView(FakeGLView::create(1920, 1080));
    Scene* scene = Scene::create();
    EXPECT_EQ(scene->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_TRUE(scene->isIgnoreAnchorPointForPosition());
    EXPECT_EQ(scene->getContentSize(), Size(1920, 1080));
    // The centred anchor is ignored for the position, so it has no net effect while the scene is
    // neither turned nor scaled, and a scene at (0, 0) maps points to themselves.
    EXPECT_TRUE(scene->getNodeToParentTransform().isIdentity());
}

// Walks a chain of three nodes through turning the cascade on and off. A node keeps its own value
// apart from the displayed one, which is its own value times the parent's displayed value, over
// 255, when the parent cascades.
TEST_F(NodeTest, CascadingOpacityAndColour)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    Node* grandchild = Node::create();
    parent->addChild(child);
    child->addChild(grandchild);
    grandchild->setOpacity(200);
    parent->setOpacity(128);
    EXPECT_EQ(child->getDisplayedOpacity(), 255); // no cascade yet

    // Turning the flag on reaches the existing children at once, without their opacity or the
    // parent's being set again.
    parent->setCascadeOpacityEnabled(true);
    EXPECT_EQ(child->getDisplayedOpacity(), 128);
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 200); // the child does not cascade
    child->setCascadeOpacityEnabled(true);
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 100); // 200 x 128 / 255 = 100.4
    child->setOpacity(51);
    EXPECT_EQ(child->getDisplayedOpacity(), 25);      // 51 x 128 / 255 = 25.6
    // The grandchild is scaled by the child's displayed 25, whose fraction is already dropped, and
    // then drops its own. Working from the exact 25.6 would give 20.
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 19); // 200 x 25 / 255 = 19.6
    EXPECT_EQ(child->getOpacity(), 51);
    // With the cascade off, the child shows its own 51 again, which works because that value was
    // kept separately.
    parent->setCascadeOpacityEnabled(false);
    EXPECT_EQ(child->getDisplayedOpacity(), 51);
    // A child joining a cascading parent takes its opacity; leaving drops it again.
    parent->setCascadeOpacityEnabled(true);
    Node* late = Node::create();
    parent->addChild(late);
    EXPECT_EQ(late->getDisplayedOpacity(), 128);
    // The pool still holds a reference to the removed node, so it can be read after the parent has
    // let it go.
    parent->removeChild(late);
    EXPECT_EQ(late->getDisplayedOpacity(), 255);

    // Both colours are set before the cascade is on, so enabling it has to work out the displayed
    // colour from values already stored.
    parent->setColor(Color3B(255, 128, 0));
    child->setColor(Color3B(128, 255, 255));
    parent->setCascadeColorEnabled(true);
    // Each channel is scaled on its own: 128 x 255 / 255 = 128, 255 x 128 / 255 = 128 and 255 x 0
    // / 255 = 0.
    EXPECT_EQ(child->getDisplayedColor(), Color3B(128, 128, 0));
    EXPECT_EQ(child->getColor(), Color3B(128, 255, 255));
    parent->setCascadeColorEnabled(false);
    EXPECT_EQ(child->getDisplayedColor(), Color3B(128, 255, 255));
}

// Logs each life-cycle call before passing it on to Node. The base calls carry on to the children,
// so a node's line stands ahead of its children's lines. As in DrawRecorder, the log belongs to
// the test.
class LifeRecorder : public Node {
public:
    static LifeRecorder* create(const std::string& name, std::vector<std::string>* log)
    {
        auto* n = new LifeRecorder(log);
        n->setName(name);
        n->autorelease();
        return n;
    }
    void onEnter() override
    {
        // The suffix marks a call that arrives while the parent is not running. The expected lists
        // hold no such mark, so a parent must count as running before its children enter and until
        // they have left. A root has no parent, hence the null check first.
        m_log->push_back("enter " + getName() + (getParent() && !getParent()->isRunning() ? " (parent stopped)" : ""));
        Node::onEnter();
    }
    void onExit() override
    {
        m_log->push_back("exit " + getName() + (getParent() && !getParent()->isRunning() ? " (parent stopped)" : ""));
        Node::onExit();
    }
    void cleanup() override
    {
        m_log->push_back("cleanup " + getName());
        // Overrides have to make the base call: without it the walk would end here and the
        // children's cleanup lines would be missing.
        Node::cleanup();
    }

private:
    explicit LifeRecorder(std::vector<std::string>* log) : m_log(log) {}
    std::vector<std::string>* m_log;
};

// b is added before a but at a higher z, so the expected order shows that entering and leaving
// follow z-order, not arrival.
TEST_F(NodeTest, EnterAndExitOrder)
{
    std::vector<std::string> log;
    Node* root = LifeRecorder::create("root", &log);
    Node* a = LifeRecorder::create("a", &log);
    Node* b = LifeRecorder::create("b", &log);
    Node* a1 = LifeRecorder::create("a1", &log);
    root->addChild(b, 1);
    root->addChild(a, 0);
    a->addChild(a1);
    root->onEnter();
    EXPECT_EQ(log, (std::vector<std::string>{"enter root", "enter a", "enter a1", "enter b"}));
    EXPECT_TRUE(a1->isRunning());

    log.clear();
    Node* late = LifeRecorder::create("late", &log);
    // The parent is already running, so the new child enters during addChild itself.
    a->addChild(late);
    EXPECT_EQ(log, (std::vector<std::string>{"enter late"}));

    log.clear();
    // The whole subtree exits first and is cleaned up in a second walk, so no node is cleaned up
    // while another in the subtree is still running. Passing true asks for that second walk.
    root->removeChild(a, true);
    EXPECT_EQ(log, (std::vector<std::string>{"exit a", "exit a1", "exit late", "cleanup a", "cleanup a1",
                                             "cleanup late"}));
    log.clear();
    // a has left the tree, so just root and b exit, and neither is cleaned up.
    root->onExit();
    EXPECT_EQ(log, (std::vector<std::string>{"exit root", "exit b"}));
    EXPECT_FALSE(b->isRunning());
    EXPECT_FALSE(root->isRunning());
}

// Counts ticks on a parent and its child, and events on the parent, through pause, resume and
// cleanup. An interval of 0 fires on every scheduler update while the node runs.
TEST_F(NodeTest, PauseIsNotRecursiveAndCleanupStopsEverything)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    parent->addChild(child);
    // Callbacks are held on a node that is not running, so the parent has to enter first, and it
    // takes the child in with it.
    parent->onEnter();
    int parentTicks = 0, childTicks = 0, events = 0;
    parent->schedule([&](float) { ++parentTicks; }, 0.0f, "tick");
    // The key "tick" is used on both nodes without a clash, because a key belongs to the node it
    // was scheduled on.
    child->schedule([&](float) { ++childTicks; }, 0.0f, "tick");
    EventDispatcher* dispatcher = Director::getInstance()->getEventDispatcher();
    dispatcher->addEventListenerWithSceneGraphPriority(EventListenerCustom::create("e", [&](EventCustom*) { ++events; }),
                                                       parent);
    Scheduler* scheduler = Director::getInstance()->getScheduler();
    scheduler->update(0.1f);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(parentTicks, 1);
    EXPECT_EQ(childTicks, 1);
    EXPECT_EQ(events, 1);

    // Pausing holds the parent's callbacks and its listener, while the child's tick still goes up
    // to 2.
    parent->pause();
    scheduler->update(0.1f);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(parentTicks, 1);
    EXPECT_EQ(childTicks, 2);
    EXPECT_EQ(events, 1);
    parent->resume();
    scheduler->update(0.1f);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(parentTicks, 2);
    EXPECT_EQ(events, 2);

    // Unlike pause, cleanup removes the callbacks and the listener instead of holding them, and it
    // reaches the children as well.
    parent->cleanup();
    scheduler->update(0.1f);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(parentTicks, 2);
    // The third tick came from the update after resume. The update after cleanup adds none, which
    // shows that the child was stopped too.
    EXPECT_EQ(childTicks, 3);
    EXPECT_EQ(events, 2);
    EXPECT_FALSE(dispatcher->hasEventListener("e"));
    parent->onExit();
}

TEST_F(NodeTest, NodesThatAreNotRunningHaveTheirCallbacksHeld)
{
    Node* n = Node::create();
    int ticks = 0;
    // The node has not entered yet, so the callback is accepted but held, and the first update
    // leaves the count at 0.
    n->scheduleOnce([&](float) { ++ticks; }, 0.0f, "once");
    Scheduler* scheduler = Director::getInstance()->getScheduler();
    scheduler->update(0.1f);
    EXPECT_EQ(ticks, 0);
    n->onEnter();
    scheduler->update(0.1f);
    // A second update shows that the callback does not repeat. Its key is gone by then too.
    scheduler->update(0.1f);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(n->isScheduled("once"));
    n->onExit();
}

// Each refused add must log exactly one line and leave the tree as it was.
TEST_F(NodeTest, RefusedChildren)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    Node* grandchild = Node::create();
    parent->addChild(child);
    child->addChild(grandchild);
    struct Case {
        const char* name;
        Node* to;
        Node* added;
        const char* line;
    };
    // The tree is parent, child, grandchild. The child added to itself is stopped by the test for
    // an existing parent, since it has one. The top node has none, so it gets past that test and
    // is caught as an ancestor of its new parent.
    const Case cases[] = {
        {"already parented", parent, grandchild, "already has a parent"},
        {"itself", child, child, "already has a parent"},
        {"an ancestor", grandchild, parent, "cannot become its own descendant"},
        {"nothing", parent, nullptr, "no child given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted beforehand because earlier cases log the same text: the first two rows share one
        // message.
        const size_t before = CountLines(c.line);
        const size_t children = c.to->getChildrenCount();
        c.to->addChild(c.added);
        EXPECT_EQ(CountLines(c.line), before + 1);
        EXPECT_EQ(c.to->getChildrenCount(), children);
    }
    EXPECT_EQ(grandchild->getParent(), child);
    EXPECT_EQ(parent->getParent(), nullptr);
}

TEST_F(NodeTest, TagsNamesAndRemoval)
{
    Node* parent = Node::create();
    Node* tagged = Node::create();
    parent->addChild(tagged, 0, 42);
    // The name given on adding replaces the "x" set before, as the lookup by "named" shows.
    parent->addChild(Named("x"), 0, std::string("named"));
    EXPECT_EQ(parent->getChildByTag(42), tagged);
    EXPECT_NE(parent->getChildByName("named"), nullptr);
    parent->removeChildByName("named");
    parent->removeChildByTag(42);
    EXPECT_EQ(parent->getChildrenCount(), 0u);
    // Removal clears the parent pointer. The node can still be read, as the pool holds a reference
    // until it is cleared.
    EXPECT_EQ(tagged->getParent(), nullptr);
    EXPECT_EQ(parent->getDescription(), "<Node | Tag = -1>");
}

// Follows a parent and child through each holder of a reference: the pool, the parent and an
// explicit retain.
TEST_F(NodeTest, ReferencesAndTheAutoreleasePool)
{
    Director::getInstance(); // its own objects are not counted below
    const int64_t before = Ref::getLiveCount();
    Node* parent = Node::create();
    Node* child = Node::create();
    // The one reference is the pool's; adding the child to the parent makes it two.
    EXPECT_EQ(child->getReferenceCount(), 1u);
    parent->addChild(child);
    EXPECT_EQ(child->getReferenceCount(), 2u);
    // Without this, clearing the pool would free the parent and, through it, the child.
    parent->retain();
    // The pool drops its references: the parent lives on by the retain above and the child by its
    // parent, so both still count as live.
    PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(Ref::getLiveCount(), before + 2);
    EXPECT_EQ(child->getReferenceCount(), 1u);
    parent->release(); // takes the child with it
    EXPECT_EQ(Ref::getLiveCount(), before);

    // A pushed pool takes new objects until it is popped.
    PoolManager::getInstance()->push("burst");
    // The results are dropped on purpose. The pushed pool owns both nodes, so they stay live until
    // it is popped.
    Node::create();
    Node::create();
    EXPECT_EQ(Ref::getLiveCount(), before + 2);
    PoolManager::getInstance()->pop();
    EXPECT_EQ(Ref::getLiveCount(), before);
}

// Calls setters and removals from a second thread and checks which of them were recorded as made
// off the cocos thread.
TEST_F(NodeTest, OffThreadMutationsAreCaught)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    parent->addChild(child);
    Node* leaf = Node::create();
    std::thread worker([&] {
        child->setVisible(false);
        child->setName("renamed");
        parent->removeChild(child, true);
        // No children: removeChild looks no further, so it checks nothing.
        leaf->removeChild(child, true);
        EXPECT_FALSE(IsThisCocosThread());
    });
    // The main thread waits here, so the worker has the nodes to itself, and the recorded calls
    // are read after the last of them was made.
    worker.join();
    const auto calls = cocostest::OffThreadCalls::Take();
    // Matches part of an entry, so text around the function's name does not matter. The count
    // further down compares whole entries.
    auto has = [&](const char* fn) {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.find(fn) != std::string::npos; });
    };
    EXPECT_TRUE(has("setVisible"));
    EXPECT_TRUE(has("setName"));
    EXPECT_TRUE(has("removeChild"));
    // removeChild passes the work on to detachChild, which makes its own check, so one removal
    // leaves both names.
    EXPECT_TRUE(has("detachChild"));
    // Two calls were made but one is recorded, as the childless leaf returns before its check.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("removeChild")), 1);
    EXPECT_TRUE(IsThisCocosThread());
}

TEST_F(NodeTest, TheCocosThreadMark)
{
    // The fixture's thread starts out marked, so the mark is taken off before the unmarked state
    // can be tested.
    UnmarkCocosThread();
    EXPECT_FALSE(IsThisCocosThread());
    // Unmarked, nothing is checked.
    std::thread([] {
        Node* n = nullptr;
        (void)n;
        assertOnCocosThread();
    }).join();
    EXPECT_TRUE(cocostest::OffThreadCalls::Take().empty());
    // From here on there is a thread to compare with: the caller counts as the cocos thread and
    // another thread does not.
    MarkAsCocosThread();
    EXPECT_TRUE(IsThisCocosThread());
    // Starts out true, so the last check fails unless the second thread really ran and wrote
    // false.
    bool elsewhere = true;
    std::thread([&] { elsewhere = IsThisCocosThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

} // namespace
