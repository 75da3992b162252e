// The event dispatcher: priorities, stopping, changes during a dispatch, node-tied
// listeners, and the text input dispatcher.
#include "CocosTestSupport.h"

#include "cocos2d/2d/Node.h"
#include "cocos2d/base/EventController.h"
#include "cocos2d/base/EventCustom.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerController.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/base/IMEDispatcher.h"

#include <gtest/gtest.h>

namespace {

using namespace cocos2d;

// Exercises the dispatcher that Director hands out, mostly by having listeners append their names
// to a shared list and comparing that list with the expected order. Listeners are registered
// either with a fixed priority or tied to a node, and an event is then dispatched synchronously,
// so the list can be read right after the call. Cases that dispatch several times clear the list
// in between. The last part leaves the dispatcher aside and sends text to IMEDispatcher, where
// small delegates compete to be the one attached.
class Dispatch : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        dispatcher = Director::getInstance()->getEventDispatcher();
    }
    EventListenerCustom* Listen(const std::string& event, const std::string& name, int priority)
    {
        // The name is captured by copy, because the callback runs long after Listen has returned.
        auto* l = EventListenerCustom::create(event, [this, name](EventCustom*) { calls.push_back(name); });
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(dispatcher->addEventListenerWithFixedPriority(l, priority));
        return l;
    }
    EventDispatcher* dispatcher = nullptr;
    std::vector<std::string> calls;
};

TEST_F(Dispatch, FixedPrioritiesRunLowestFirstAroundTheNodeSlot)
{
    Node* node = Node::create();
    // The node has to be running, or its listener would not be heard.
    node->onEnter();
    Listen("e", "+5", 5);
    Listen("e", "-3", -3);
    Listen("e", "+1 first", 1);
    Listen("e", "+1 second", 1);
    Listen("e", "-10", -10);
    dispatcher->addEventListenerWithSceneGraphPriority(
        EventListenerCustom::create("e", [this](EventCustom* e) {
            calls.push_back("node");
            EXPECT_NE(e->getCurrentTarget(), nullptr);
        }),
        node);
    Listen("other", "other", 1);
    dispatcher->dispatchCustomEvent("e");
    // Negative priorities come first, then the node listener in the place of 0, then the positive
    // ones. The two listeners at 1 keep the order in which they were added, and the listener for
    // "other" hears nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"-10", "-3", "node", "+1 first", "+1 second", "+5"}));
    node->onExit();
    node->cleanup();
}

TEST_F(Dispatch, StoppingAnEventAndChangingPriorities)
{
    auto* stopper = EventListenerCustom::create("e", [this](EventCustom* e) {
        calls.push_back("stopper");
        // Ends the dispatch after this callback, so the listener at 3 is not reached while the one
        // at 1 has already run.
        e->stopPropagation();
    });
    dispatcher->addEventListenerWithFixedPriority(stopper, 2);
    Listen("e", "first", 1);
    Listen("e", "never", 3);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "stopper"}));
    calls.clear();
    // Moving from 2 to -1 puts the stopper ahead of "first" as well, so the next dispatch yields
    // the stopper alone.
    dispatcher->setPriority(stopper, -1);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(calls, (std::vector<std::string>{"stopper"}));
}

TEST_F(Dispatch, ListenersChangedDuringADispatch)
{
    EventListenerCustom* victim = nullptr;
    EventListenerCustom* added = nullptr;
    // Captures by reference, since victim is assigned after this callback is created and must be
    // seen with its later value.
    auto* changer = EventListenerCustom::create("e", [&](EventCustom*) {
        calls.push_back("changer");
        dispatcher->removeEventListener(victim);
        // The callback runs in both dispatches; the check keeps it from adding a second listener.
        if (!added)
            added = Listen("e", "added", 3);
    });
    dispatcher->addEventListenerWithFixedPriority(changer, 1);
    victim = Listen("e", "victim", 2);
    dispatcher->dispatchCustomEvent("e");
    // The victim at 2 was removed before its turn and stays silent. The listener added at 3 is
    // also silent, although 3 was still ahead: it joins from the next dispatch on.
    EXPECT_EQ(calls, (std::vector<std::string>{"changer"}));
    calls.clear();
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(calls, (std::vector<std::string>{"changer", "added"}));
    // A listener removing itself, and one added then removed within one dispatch.
    calls.clear();
    EventListenerCustom* self = nullptr;
    // The listener takes itself out while its own callback is running, then adds and removes
    // another at 9 that must not be called in this dispatch or the next.
    self = EventListenerCustom::create("s", [&](EventCustom*) {
        calls.push_back("self");
        dispatcher->removeEventListener(self);
        EventListenerCustom* fleeting = Listen("s", "fleeting", 9);
        dispatcher->removeEventListener(fleeting);
    });
    dispatcher->addEventListenerWithFixedPriority(self, 1);
    dispatcher->dispatchCustomEvent("s");
    dispatcher->dispatchCustomEvent("s");
    EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
    // Both removals must also clear the record for "s", not just stop the calls.
    EXPECT_FALSE(dispatcher->hasEventListener("s"));
}

TEST_F(Dispatch, RefusedRegistrations)
{
    auto* l = EventListenerCustom::create("e", [](EventCustom*) {});
    // Priority 0 is refused because it is the node listeners' place. The refused listener stays
    // unregistered, so the next line can add it at 1; after that, even a different priority is
    // refused.
    EXPECT_FALSE(dispatcher->addEventListenerWithFixedPriority(l, 0));
    EXPECT_TRUE(dispatcher->addEventListenerWithFixedPriority(l, 1));
    EXPECT_FALSE(dispatcher->addEventListenerWithFixedPriority(l, 2));
    EXPECT_EQ(EventListenerCustom::create("e", nullptr), nullptr);
    // The two refusals log one line apiece, with different reasons.
    EXPECT_EQ(CountLines("already registered"), 1u);
    EXPECT_EQ(CountLines("fixed priority 0 is kept"), 1u);
}

TEST_F(Dispatch, NodeListenersFollowTheirNode)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    parent->addChild(child);
    dispatcher->addEventListenerWithSceneGraphPriority(
        EventListenerCustom::create("e", [this](EventCustom*) { calls.push_back("parent"); }), parent);
    dispatcher->addEventListenerWithSceneGraphPriority(
        EventListenerCustom::create("e", [this](EventCustom*) { calls.push_back("child"); }), child);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_TRUE(calls.empty()); // not running yet
    // Entering the parent also enters the child added before, so both listeners become active with
    // this one call.
    parent->onEnter();
    dispatcher->dispatchCustomEvent("e");
    // The child is drawn over its parent, so it hears first.
    EXPECT_EQ(calls, (std::vector<std::string>{"child", "parent"}));
    calls.clear();
    // The true flag carries the pause down to the child; without it the child would still be
    // heard.
    dispatcher->pauseEventListenersForTarget(parent, true);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_TRUE(calls.empty());
    dispatcher->resumeEventListenersForTarget(parent, true);
    // Removing with cleanup takes the child's listener along, leaving the parent's.
    parent->removeChild(child, true);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(calls, (std::vector<std::string>{"parent"}));
    parent->onExit();
    parent->cleanup();
    EXPECT_FALSE(dispatcher->hasEventListener("e"));
}

TEST_F(Dispatch, UserDataAndDisabling)
{
    int payload = 7;
    int seen = 0;
    dispatcher->addCustomEventListener("data", [&](EventCustom* e) { seen = *static_cast<int*>(e->getUserData()); });
    dispatcher->dispatchCustomEvent("data", &payload);
    EXPECT_EQ(seen, 7);
    // A new value makes a wrongly delivered event visible: seen would turn to 8.
    payload = 8;
    dispatcher->setEnabled(false);
    dispatcher->dispatchCustomEvent("data", &payload);
    EXPECT_EQ(seen, 7);
    // Dispatching is on again, so the silence that follows comes from the removal and not from the
    // switch.
    dispatcher->setEnabled(true);
    dispatcher->removeCustomEventListeners("data");
    dispatcher->dispatchCustomEvent("data", &payload);
    EXPECT_EQ(seen, 7);
}

TEST_F(Dispatch, AnUnknownControllerEventTypeIsLoggedNotFatal)
{
    auto* listener = EventListenerController::create();
    // A local counter that hides the fixture's list of the same name.
    int calls = 0;
    listener->onConnected = [&](Controller*, Event*) { ++calls; };
    listener->onAxisEvent = [&](Controller*, int, Event*) { ++calls; };
    dispatcher->addEventListenerWithFixedPriority(listener, 1);
    // A type value neither callback answers to, with a null controller: the dispatch must log it
    // and call nothing.
    EventController odd(static_cast<EventController::ControllerEventType>(7), nullptr, 0);
    dispatcher->dispatchEvent(&odd);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(CountExactLines("Invalid EventController type"), 1u);
    const auto texts = capture.Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("IMPORTANT : KXLog : Invalid EventController type") != std::string::npos;
    }));
}

// A text target with two switches that decide whether it agrees to attach or to let go. The log
// keeps the order of the notices it gets, and content holds the text received.
class Field : public IMEDelegate {
public:
    bool canAttachWithIME() override { return attachable; }
    bool canDetachWithIME() override { return detachable; }
    void didAttachWithIME() override { log.push_back("attached"); }
    void didDetachWithIME() override { log.push_back("detached"); }
    void insertText(const char* text, size_t length) override { content.append(text, length); }
    void deleteBackward() override
    {
        // pop_back on an empty string is undefined, hence the check. One byte is removed, which is
        // the whole of the '!' deleted in the case below.
        if (!content.empty())
            content.pop_back();
    }
    void controlKey(EventKeyboard::KeyCode keyCode) override
    {
        log.push_back("key " + std::to_string(static_cast<int>(keyCode)));
    }
    const std::string& getContentText() override { return content; }
    bool attachable = true;
    bool detachable = true;
    std::string content;
    std::vector<std::string> log;
};

TEST_F(Dispatch, TextGoesToTheOneAttachedDelegate)
{
    IMEDispatcher* ime = IMEDispatcher::sharedDispatcher();
    Field a, b;
    EXPECT_FALSE(ime->isAnyDelegateAttachedWithIME());
    // With no delegate attached the text is dropped; it must not turn up in a later one.
    ime->dispatchInsertText("lost", 4);
    EXPECT_TRUE(a.attachWithIME());
    // The length counts bytes: the two-byte character makes 7 out of six characters.
    ime->dispatchInsertText("h\xC3\xA9llo!", 7);
    ime->dispatchDeleteBackward();
    ime->dispatchControlKey(EventKeyboard::KeyCode::KEY_LEFT_ARROW);
    EXPECT_EQ(a.content, "h\xC3\xA9llo");
    EXPECT_EQ(ime->getContentText(), "h\xC3\xA9llo");
    a.detachable = false;
    // Attaching b needs a to let go as well as b to agree. Here a refuses; further down b itself
    // does, and a must stay attached both times.
    EXPECT_FALSE(b.attachWithIME());
    a.detachable = true;
    b.attachable = false;
    EXPECT_FALSE(b.attachWithIME());
    b.attachable = true;
    EXPECT_TRUE(b.attachWithIME());
    // A single "detached" shows that the two failed attempts sent a no notice. The 26 is the
    // numeric value of KEY_LEFT_ARROW.
    EXPECT_EQ(a.log, (std::vector<std::string>{"attached", "key 26", "detached"}));
    ime->dispatchInsertText("x", 1);
    EXPECT_EQ(b.content, "x");
    {
        // Attaching this one detaches b, and b is not put back when it is destroyed, so the "y"
        // below reaches nobody.
        Field gone;
        EXPECT_TRUE(gone.attachWithIME());
    }
    // A destroyed delegate is forgotten.
    EXPECT_FALSE(ime->isAnyDelegateAttachedWithIME());
    ime->dispatchInsertText("y", 1);
    EXPECT_EQ(b.content, "x");
}

} // namespace
