// Touch, mouse and keyboard events: draw-order priority, claims and swallowing,
// listeners changed or nodes destroyed during a dispatch, pausing, the mouse's y
// convention and the left button's touch, keys.
#include "InputTestSupport.h"

#include "cocos2d/2d/Node.h"
#include "cocos2d/base/EventListenerKeyboard.h"
#include "cocos2d/base/EventListenerMouse.h"
#include "cocos2d/base/EventListenerTouch.h"
#include "cocos2d/base/EventTouch.h"
#include "cocos2d/base/Touch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cocos2d;

// Adds recording listeners to the scene fixture. All recorders append to the one calls list, so a
// test can compare the order across listeners as well as what each of them heard.
class InputEvents : public cocostest::SceneTest {
protected:
    // A one-by-one listener that records every call as "<name>:<phase>".
    EventListenerTouchOneByOne* Recorder(const std::string& name, bool claim, bool swallow)
    {
        auto* l = EventListenerTouchOneByOne::create();
        l->setSwallowTouches(swallow);
        // name and claim are captured by value because the callbacks run long after Recorder has
        // returned. The result of this callback decides whether the listener claims the touch and
        // hears its later phases.
        l->onTouchBegan = [this, name, claim](Touch*, Event*) {
            calls.push_back(name + ":began");
            return claim;
        };
        l->onTouchMoved = [this, name](Touch*, Event*) { calls.push_back(name + ":moved"); };
        l->onTouchEnded = [this, name](Touch*, Event*) { calls.push_back(name + ":ended"); };
        l->onTouchCancelled = [this, name](Touch*, Event*) { calls.push_back(name + ":cancelled"); };
        return l;
    }
    Node* Child(Node* parent, const std::string& name, int z)
    {
        Node* n = Node::create();
        n->setName(name);
        parent->addChild(n, z);
        return n;
    }
    // Neither claims nor swallows, so every listener added this way hears the beginning of a touch
    // and none hears its end.
    void ListenOn(Node* node, const std::string& name)
    {
        dispatcher->addEventListenerWithSceneGraphPriority(Recorder(name, false, false), node);
    }
    // One press and release at the same point. The list is cleared first, so the result holds this
    // tap only.
    std::vector<std::string> Tap()
    {
        calls.clear();
        TouchBegin(0, 10, 10);
        TouchEnd(0, 10, 10);
        return calls;
    }
    std::vector<std::string> calls;
};

// Scene listeners are called in the reverse of the draw order, between the fixed priorities below
// zero and those above it.
TEST_F(InputEvents, SceneGraphListenersHearTopmostFirst)
{
    Node* back = Child(scene, "back", -5);
    Node* p = Child(scene, "p", 0);
    Node* pBehind = Child(p, "pBehind", -1);
    Node* pFront = Child(p, "pFront", 2);
    Node* q = Child(scene, "q", 0);
    Node* top = Child(scene, "top", 10);
    // Belongs to no scene: it is handed to the director as the notification node and entered by
    // hand. Its listener is expected ahead of everything in the scene.
    Node* overlay = Node::create();
    director->setNotificationNode(overlay);
    overlay->onEnter();
    // Entered but attached to nothing, neither the scene nor the notification node. Its listener
    // is expected even before the overlay's.
    Node* loose = Node::create();
    loose->onEnter();
    // Added in an order that is none of the orders expected.
    for (Node* n : {q, loose, pBehind, top, back, overlay, pFront, p})
        ListenOn(n, n == overlay ? "overlay" : n == loose ? "loose" : n->getName());
    dispatcher->addEventListenerWithFixedPriority(Recorder("fixed+1", false, false), 1);
    dispatcher->addEventListenerWithFixedPriority(Recorder("fixed-1", false, false), -1);

    // The scene draws back, pBehind, p, pFront, q, top, and this is that order reversed. q and p
    // share z 0, but q was added later, so it is drawn in front and hears first.
    EXPECT_EQ(Tap(), (std::vector<std::string>{"fixed-1:began", "loose:began", "overlay:began", "top:began",
                                               "q:began", "pFront:began", "p:began", "pBehind:began", "back:began",
                                               "fixed+1:began"}));
    // Raising p takes its children with it; the order follows the tree's change.
    p->setLocalZOrder(20);
    // With z 20 p now beats top at 10, and pBehind comes along although its own z is -1, because z
    // compares siblings only.
    EXPECT_EQ(Tap(), (std::vector<std::string>{"fixed-1:began", "loose:began", "overlay:began", "pFront:began",
                                               "p:began", "pBehind:began", "top:began", "q:began", "back:began",
                                               "fixed+1:began"}));
    // With no parent to do it, the loose node has to leave and clean up by hand.
    loose->onExit();
    loose->cleanup();
}

// Sends one touch through two stacked one-by-one listeners and an all-at-once listener behind
// them, for four combinations of claiming and swallowing.
TEST_F(InputEvents, ClaimsAndSwallowing)
{
    struct Case {
        const char* name;
        bool topClaims;
        bool topSwallows;
        bool belowClaims;
        bool belowSwallows;
        std::vector<std::string> calls;
    };
    // Swallowing counts only together with a claim: in the last row both listeners would swallow,
    // yet the touch still reaches the all-at-once listener. A listener that did not claim hears no
    // move or end, and a swallowed touch stays hidden from the all-at-once listener in every
    // phase.
    const Case cases[] = {
        {"top claims and swallows", true, true, true, true, {"top:began", "top:moved", "top:ended"}},
        {"both claim, neither swallows",
         true,
         false,
         true,
         false,
         {"top:began", "below:began", "all:began", "top:moved", "below:moved", "all:moved", "top:ended",
          "below:ended", "all:ended"}},
        {"top passes, below claims and swallows",
         false,
         true,
         true,
         true,
         {"top:began", "below:began", "below:moved", "below:ended"}},
        {"nobody claims",
         false,
         true,
         false,
         true,
         {"top:began", "below:began", "all:began", "all:moved", "all:ended"}},
    };
    Node* below = Child(scene, "below", 0);
    Node* top = Child(scene, "top", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dispatcher->addEventListenerWithSceneGraphPriority(Recorder("top", c.topClaims, c.topSwallows), top);
        dispatcher->addEventListenerWithSceneGraphPriority(Recorder("below", c.belowClaims, c.belowSwallows), below);
        auto* all = EventListenerTouchAllAtOnce::create();
        all->onTouchesBegan = [this](const std::vector<Touch*>&, Event*) { calls.push_back("all:began"); };
        all->onTouchesMoved = [this](const std::vector<Touch*>&, Event*) { calls.push_back("all:moved"); };
        all->onTouchesEnded = [this](const std::vector<Touch*>&, Event*) { calls.push_back("all:ended"); };
        // A positive fixed priority places it after both scene listeners.
        dispatcher->addEventListenerWithFixedPriority(all, 5);
        calls.clear();
        TouchBegin(3, 50, 50);
        TouchMove(3, 60, 55);
        TouchEnd(3, 60, 55);
        EXPECT_EQ(calls, c.calls);
        // The nodes are reused by the next row, so this row's listeners must go or they would
        // record as well.
        dispatcher->removeAllEventListeners();
    }
}

// Two fingers arrive in one event. A one-by-one listener is asked about each finger separately,
// while the all-at-once listener gets what is left as one list.
TEST_F(InputEvents, ATouchIsOfferedOnItsOwnAndCancelsToItsClaimer)
{
    Node* node = Child(scene, "n", 0);
    auto* l = Recorder("n", true, true);
    std::vector<int> began;
    // Replaces the recorder's own callback, so no "began" entry reaches calls; only the cancel
    // phase still records there.
    l->onTouchBegan = [&](Touch* t, Event*) {
        began.push_back(t->getID());
        return t->getID() == 2; // claims only the second finger
    };
    dispatcher->addEventListenerWithSceneGraphPriority(l, node);
    std::vector<size_t> allCounts;
    auto* all = EventListenerTouchAllAtOnce::create();
    all->onTouchesBegan = [&](const std::vector<Touch*>& t, Event*) { allCounts.push_back(t.size()); };
    all->onTouchesCancelled = [&](const std::vector<Touch*>& t, Event*) { allCounts.push_back(t.size()); };
    dispatcher->addEventListenerWithFixedPriority(all, 1);

    const intptr_t ids[] = {1, 2};
    const float xs[] = {5, 6};
    const float ys[] = {5, 6};
    view->handleTouchesBegin(2, ids, xs, ys);
    EXPECT_EQ(began, (std::vector<int>{1, 2}));
    // Finger 1 was declined, so the listener holds finger 2 alone.
    EXPECT_EQ(l->getClaimedTouches().size(), 1u);
    view->handleTouchesCancel(2, ids, xs, ys);
    // Both fingers are cancelled, but the listener hears it once, for the finger it claimed.
    EXPECT_EQ(calls, (std::vector<std::string>{"n:cancelled"}));
    // Finger 2 was swallowed each time; finger 1 went on to the all-at-once listener.
    EXPECT_EQ(allCounts, (std::vector<size_t>{1, 1}));
    // The cancel must end the claim and also remove both touches from the view.
    EXPECT_TRUE(l->getClaimedTouches().empty());
    EXPECT_TRUE(view->getAllTouches().empty());
}

// Listeners are removed and added from inside a callback, while the dispatcher is still working
// through the same touch.
TEST_F(InputEvents, ListenersChangedDuringATouch)
{
    Node* top = Child(scene, "top", 2);
    Node* middle = Child(scene, "middle", 1);
    Node* bottom = Child(scene, "bottom", 0);
    auto* middleListener = Recorder("middle", true, false);
    EventListenerTouchOneByOne* added = nullptr;
    auto* topListener = Recorder("top", false, false);
    // Runs first, as top has the highest z. It removes the middle listener before its turn, so
    // that one must hear nothing even though it would have claimed the touch.
    topListener->onTouchBegan = [&](Touch*, Event*) {
        calls.push_back("top:began");
        dispatcher->removeEventListener(middleListener);
        // The later Tap runs this callback again, and the check keeps it from adding a second
        // listener.
        if (!added) {
            added = Recorder("added", false, false);
            dispatcher->addEventListenerWithSceneGraphPriority(added, top);
        }
        return false;
    };
    // Removes itself while claiming: the claim does not count.
    EventListenerTouchOneByOne* bottomListener = Recorder("bottom", true, false);
    bottomListener->onTouchBegan = [&](Touch*, Event*) {
        calls.push_back("bottom:began");
        dispatcher->removeEventListener(bottomListener);
        return true;
    };
    dispatcher->addEventListenerWithSceneGraphPriority(topListener, top);
    dispatcher->addEventListenerWithSceneGraphPriority(middleListener, middle);
    dispatcher->addEventListenerWithSceneGraphPriority(bottomListener, bottom);
    TouchBegin(0, 1, 1);
    TouchMove(0, 2, 2);
    TouchEnd(0, 2, 2);
    // The added listener is missing because it joined during the dispatch. No moved or ended
    // appears: top declined, middle was removed in time, and bottom's claim ended with its own
    // removal.
    EXPECT_EQ(calls, (std::vector<std::string>{"top:began", "bottom:began"}));
    EXPECT_TRUE(bottomListener->getClaimedTouches().empty());
    // From the next touch on the added listener takes part. It shares its node with the top
    // listener and comes after it, having been registered later.
    EXPECT_EQ(Tap(), (std::vector<std::string>{"top:began", "added:began"}));
}

// The first callback destroys nodes whose listeners are still waiting for their turn in the same
// dispatch.
TEST_F(InputEvents, ANodeDestroyedDuringADispatchHearsNothingMore)
{
    Node* killer = Child(scene, "killer", 1);
    Node* victim = Child(scene, "victim", 0);
    Node* victimChild = Child(victim, "victimChild", -1);
    auto* l = Recorder("killer", false, false);
    l->onTouchBegan = [&](Touch*, Event*) {
        calls.push_back("killer:began");
        // The scene held the only references: both nodes are gone when this returns.
        if (victim)
            victim->removeFromParentAndCleanup(true);
        // The callback runs again on the second tap, and a null pointer then makes it skip the
        // removal.
        victim = nullptr;
        return false;
    };
    dispatcher->addEventListenerWithSceneGraphPriority(l, killer);
    // These read their node: a call after it is gone is a use after free.
    for (Node* n : {victim, victimChild}) {
        auto* reader = EventListenerTouchOneByOne::create();
        // Reads the name through the event's target and not from a captured string, so the call
        // really touches the node.
        reader->onTouchBegan = [this](Touch*, Event* e) {
            calls.push_back(e->getCurrentTarget()->getName() + ":began");
            return false;
        };
        dispatcher->addEventListenerWithSceneGraphPriority(reader, n);
    }
    // Objects from create() stay alive until the pool lets them go, and with those references the
    // removal would not destroy the nodes. This has to come after the registrations, when the
    // parents and the dispatcher hold what they need.
    PoolManager::getInstance()->getCurrentPool()->clear(); // drop the creators' references
    EXPECT_EQ(Tap(), (std::vector<std::string>{"killer:began"}));
    // The second tap is a fresh dispatch, so the dead nodes' listeners must be gone from the
    // dispatcher and not merely skipped once.
    EXPECT_EQ(Tap(), (std::vector<std::string>{"killer:began"}));
}

TEST_F(InputEvents, ListenersPauseWithTheirNodeAndGoAtItsCleanup)
{
    Node* node = Child(scene, "n", 0);
    // Claims and swallows, so while it is active a tap would record both a beginning and an end.
    auto* l = Recorder("n", true, true);
    dispatcher->addEventListenerWithSceneGraphPriority(l, node);
    node->pause();
    // Pausing the node is enough to silence its listener; the listener itself is not touched.
    EXPECT_TRUE(Tap().empty());
    node->resume();
    // Paused in the middle of a touch: it never hears the end, and lets go of the touch.
    calls.clear();
    TouchBegin(0, 1, 1);
    node->pause();
    TouchEnd(0, 1, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"n:began"}));
    // The claim must not outlive the touch, although the paused listener was not told of its end.
    EXPECT_TRUE(l->getClaimedTouches().empty());
    node->resume();
    node->removeFromParentAndCleanup(true);
    // This was the only one-by-one listener, so none of that kind may be left once cleanup has
    // removed it.
    EXPECT_FALSE(dispatcher->hasEventListener(EventListenerTouchOneByOne::LISTENER_ID));
    EXPECT_TRUE(Tap().empty());
}

// Follows the left button's touch from press to release, then presses more fingers than the view
// can hold.
TEST_F(InputEvents, TheViewMakesTouchesFromWindowPoints)
{
    std::vector<std::string> seen;
    auto* l = EventListenerTouchOneByOne::create();
    l->onTouchBegan = [&](Touch* t, Event* e) {
        EXPECT_EQ(static_cast<EventTouch*>(e)->getEventCode(), EventTouch::EventCode::BEGAN);
        seen.push_back("began " + std::to_string(t->getID()) + (t->isFromMouse() ? " mouse" : ""));
        EXPECT_TRUE(t->getLocation().equals(Vec2(100, 200)));
        // The two locations differ in the direction of y: scene points count up from the bottom,
        // view points down from the top, so y = 200 becomes kHeight - 200.
        EXPECT_TRUE(t->getLocationInView().equals(Vec2(100, kHeight - 200)));
        return true;
    };
    l->onTouchMoved = [&](Touch* t, Event*) {
        seen.push_back("moved");
        // From (100, 200) to (105, 190) is (5, -10). Had the second press at (300, 300) been
        // taken, the delta would be (-195, -110) and the start location would differ as well.
        EXPECT_TRUE(t->getDelta().equals(Vec2(5, -10)));
        EXPECT_TRUE(t->getStartLocation().equals(Vec2(100, 200)));
    };
    l->onTouchEnded = [&](Touch*, Event*) { seen.push_back("ended"); };
    dispatcher->addEventListenerWithFixedPriority(l, 1);
    // The left mouse button's touch.
    TouchBegin(Touch::MOUSE_TOUCH_ID, 100, 200);
    TouchBegin(Touch::MOUSE_TOUCH_ID, 300, 300); // already down: nothing
    TouchMove(7, 1, 1);                          // not down: nothing
    TouchMove(Touch::MOUSE_TOUCH_ID, 105, 190);
    TouchEnd(Touch::MOUSE_TOUCH_ID, 105, 190);
    // The touch has already ended, so a second release must not call onTouchEnded again.
    TouchEnd(Touch::MOUSE_TOUCH_ID, 105, 190);
    EXPECT_EQ(seen, (std::vector<std::string>{"began -1 mouse", "moved", "ended"}));

    // No more fingers than the view keeps.
    std::vector<intptr_t> ids;
    std::vector<float> xs, ys;
    for (int i = 0; i < GLView::MAX_TOUCHES + 3; ++i) {
        ids.push_back(i);
        xs.push_back(100);
        ys.push_back(kHeight - 200);
    }
    view->handleTouchesBegin(static_cast<int>(ids.size()), ids.data(), xs.data(), ys.data());
    EXPECT_EQ(view->getAllTouches().size(), static_cast<size_t>(GLView::MAX_TOUCHES));
    // One line is logged for each of the three fingers beyond the limit.
    EXPECT_EQ(CountLines("touches at once"), 3u);
    // The list also contains the three ids that were turned away. Ending those must do no harm,
    // and the view must end up empty.
    view->handleTouchesEnd(static_cast<int>(ids.size()), ids.data(), xs.data(), ys.data());
    EXPECT_TRUE(view->getAllTouches().empty());
}

TEST_F(InputEvents, MouseEventsAndTheirYConvention)
{
    std::vector<std::string> seen;
    auto* l = EventListenerMouse::create();
    l->onMouseDown = [&](EventMouse* e) {
        // The button is recorded by its enum value, so the middle button gives "down 2".
        seen.push_back("down " + std::to_string(static_cast<int>(e->getMouseButton())));
        // Set in scene coordinates; read back the other way round from a touch's.
        EXPECT_TRUE(e->getLocationInView().equals(Vec2(100, 200)));
        EXPECT_TRUE(e->getLocation().equals(Vec2(100, kHeight - 200)));
        // Flipping both against the view's height gives the touch convention back.
        const float h = view->getFrameSize().height;
        // Uses the view's own frame height where the checks above use kHeight, so it fails if the
        // two ever disagree.
        EXPECT_FLOAT_EQ(h - e->getLocation().y, 200.0f);
        EXPECT_FLOAT_EQ(h - e->getLocationInView().y, kHeight - 200.0f);
    };
    l->onMouseMove = [&](EventMouse*) { seen.push_back("move"); };
    l->onMouseUp = [&](EventMouse*) { seen.push_back("up"); };
    l->onMouseScroll = [&](EventMouse* e) { seen.push_back("scroll " + std::to_string(int(e->getScrollY()))); };
    Node* node = Child(scene, "n", 0);
    dispatcher->addEventListenerWithSceneGraphPriority(l, node);
    Mouse(EventMouse::MouseEventType::MOUSE_DOWN, 100, 200, EventMouse::MouseButton::BUTTON_MIDDLE);
    Mouse(EventMouse::MouseEventType::MOUSE_MOVE, 110, 210);
    // Built by hand because a scroll carries scroll data. It is dispatched before the release, so
    // its entry must come between "move" and "up".
    EventMouse scroll(EventMouse::MouseEventType::MOUSE_SCROLL);
    scroll.setScrollData(0, -3);
    dispatcher->dispatchEvent(&scroll);
    Mouse(EventMouse::MouseEventType::MOUSE_UP, 110, 210);
    EXPECT_EQ(seen, (std::vector<std::string>{"down 2", "move", "scroll -3", "up"}));
}

// Key events pass from the front listener to the one behind until a callback stops them.
TEST_F(InputEvents, KeysPressAndReleaseAndStop)
{
    std::vector<std::string> seen;
    auto* top = EventListenerKeyboard::create();
    // Only this callback is set on the top listener, so key presses pass it by and reach the one
    // below.
    top->onKeyReleased = [&](EventKeyboard::KeyCode key, Event* e) {
        seen.push_back("top released " + std::to_string(static_cast<int>(key)));
        if (key == EventKeyboard::KeyCode::KEY_ESCAPE)
            e->stopPropagation();
    };
    auto* below = EventListenerKeyboard::create();
    below->onKeyPressed = [&](EventKeyboard::KeyCode key, Event*) {
        seen.push_back("below pressed " + std::to_string(static_cast<int>(key)));
    };
    below->onKeyReleased = [&](EventKeyboard::KeyCode key, Event*) {
        seen.push_back("below released " + std::to_string(static_cast<int>(key)));
    };
    dispatcher->addEventListenerWithSceneGraphPriority(top, Child(scene, "top", 1));
    // Attached to the scene itself, which is drawn behind its child at z 1, so this listener is
    // asked second.
    dispatcher->addEventListenerWithSceneGraphPriority(below, scene);
    Key(EventKeyboard::KeyCode::KEY_A, true);
    Key(EventKeyboard::KeyCode::KEY_A, false);
    Key(EventKeyboard::KeyCode::KEY_ESCAPE, true);
    Key(EventKeyboard::KeyCode::KEY_ESCAPE, false);
    // Both listeners hear A (124) being released. For escape (6) the top one stops the event, so
    // the last "below released" entry is missing.
    EXPECT_EQ(seen, (std::vector<std::string>{"below pressed 124", "top released 124", "below released 124",
                                              "below pressed 6", "top released 6"}));
}

} // namespace
