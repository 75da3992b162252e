// Widgets: hit tests, the touch events of presses, drags and cancellations, swallowing,
// the button's images and zoom, and typing into an edit box.
#include "InputTestSupport.h"

#include "cocos2d/2d/ActionManager.h"
#include "cocos2d/base/IMEDispatcher.h"
#include "cocos2d/base/Utils.h"
#include "cocos2d/ui/Button.h"
#include "cocos2d/ui/EditBox.h"
#include "cocos2d/ui/Widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cocos2d;
using ui::Widget;

const char* Name(Widget::TouchEventType type)
{
    // There is no default label, so a compiler that checks switches over enums can point out an
    // enumerator added later.
    switch (type) {
    case Widget::TouchEventType::BEGAN:
        return "began";
    case Widget::TouchEventType::MOVED:
        return "moved";
    case Widget::TouchEventType::ENDED:
        return "ended";
    case Widget::TouchEventType::CANCELED:
        return "canceled";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // result.
    return "?";
}

// The widgets made here write their callbacks into one shared log, so a test can check the order
// of events across several widgets.
class Widgets : public cocostest::SceneTest {
protected:
    // A 50 x 40 widget centred at (100, 100) of the scene.
    Widget* Make(const std::string& name, Node* parent = nullptr)
    {
        Widget* w = Widget::create();
        w->setName(name);
        // Centred at (100, 100), this size covers x from 75 to 125 and y from 80 to 120, the
        // bounds the hit tests rely on.
        w->setContentSize(Size(50, 40));
        w->setPosition(100, 100);
        // Needed for any event to arrive; the "top's touch off" case shows that a widget without
        // it is passed over.
        w->setTouchEnabled(true);
        // The name is captured by value because the parameter is gone by the time a touch calls
        // the listener.
        w->addTouchEventListener([this, name](Ref*, Widget::TouchEventType type) {
            events.push_back(name + ":" + Name(type));
        });
        // Clicks have their own listener, so the log also shows that the click comes after
        // "ended".
        w->addClickEventListener([this, name](Ref*) { events.push_back(name + ":click"); });
        (parent ? parent : scene)->addChild(w);
        return w;
    }
    // Events pile up across gestures, so a test clears the log before each gesture it wants to
    // check alone.
    std::vector<std::string> events;
};

// Each point is checked in three ways that must agree: the widget's own hit test, a real touch
// sent through the scene, and the cascade box in world coordinates.
TEST_F(Widgets, HitTests)
{
    struct Case {
        const char* name;
        float scale;
        Vec2 parentOffset;
        Vec2 point;
        bool hit;
    };
    // Points on the edge count as hits. Scaling by 2 works from the centre and gives a box from
    // (50, 60) to (150, 140), so (55, 65) is inside and (45, 100) is not. A parent moved by 300
    // puts the widget's centre at (400, 100).
    const Case cases[] = {
        {"centre", 1, {}, {100, 100}, true},
        {"bottom-left corner", 1, {}, {75, 80}, true},
        {"top-right corner", 1, {}, {125, 120}, true},
        {"just left", 1, {}, {74.9f, 100}, false},
        {"just above", 1, {}, {100, 120.1f}, false},
        {"scaled twice, inside the larger box", 2, {}, {55, 65}, true},
        {"scaled twice, outside it", 2, {}, {45, 100}, false},
        {"parent moved, old place", 1, {300, 0}, {100, 100}, false},
        {"parent moved, new place", 1, {300, 0}, {400, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parent for each case carries the offset and lets the widget be removed together
        // with it.
        Node* parent = Node::create();
        parent->setPosition(c.parentOffset);
        scene->addChild(parent);
        Widget* w = Make("w", parent);
        w->setScale(c.scale);
        EXPECT_EQ(w->hitTest(c.point), c.hit);
        events.clear();
        TouchBegin(0, c.point.x, c.point.y);
        TouchEnd(0, c.point.x, c.point.y);
        // A miss must leave the log empty, without even a "began".
        EXPECT_EQ(events.empty(), !c.hit);
        // The cascade box of the same widget, in world coordinates.
        const Rect box = utils::getCascadeBoundingBox(w);
        EXPECT_EQ(box.containsPoint(c.point), c.hit);
        // Without this the widget would stay in the scene and could take the touch meant for a
        // later case.
        parent->removeFromParent();
    }
}

TEST_F(Widgets, TouchEventSequences)
{
    struct Step {
        char phase; // b(egin), m(ove), e(nd), c(ancel)
        float x, y;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> events;
    };
    // Moves are reported even off the widget. The place of the release decides the ending: inside
    // gives "ended" and a click, outside gives "canceled" and no click. Coming back before the
    // release restores the click, while a touch that began elsewhere is never picked up.
    const Case cases[] = {
        {"press and release", {{'b', 100, 100}, {'e', 100, 100}}, {"w:began", "w:ended", "w:click"}},
        {"press, drag off, release",
         {{'b', 100, 100}, {'m', 110, 105}, {'m', 300, 300}, {'e', 300, 300}},
         {"w:began", "w:moved", "w:moved", "w:canceled"}},
        {"press, drag off and back, release",
         {{'b', 100, 100}, {'m', 300, 300}, {'m', 101, 101}, {'e', 101, 101}},
         {"w:began", "w:moved", "w:moved", "w:ended", "w:click"}},
        {"press, cancelled", {{'b', 100, 100}, {'c', 100, 100}}, {"w:began", "w:canceled"}},
        {"a touch that began elsewhere", {{'b', 10, 10}, {'m', 100, 100}, {'e', 100, 100}}, {}},
    };
    // One widget serves all the cases, so each case must also leave it ready for the next touch.
    Widget* w = Make("w");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        std::vector<bool> highlighted;
        for (const Step& s : c.steps) {
            switch (s.phase) {
            case 'b':
                TouchBegin(0, s.x, s.y);
                break;
            case 'm':
                TouchMove(0, s.x, s.y);
                break;
            case 'e':
                TouchEnd(0, s.x, s.y);
                break;
            default:
                TouchCancel(0, s.x, s.y);
                break;
            }
        }
        EXPECT_EQ(events, c.events);
        // The highlight must be gone however the touch ended, including a release outside and a
        // cancellation.
        EXPECT_FALSE(w->isHighlighted());
    }
    // Highlighted exactly while the touch is over it.
    TouchBegin(0, 100, 100);
    EXPECT_TRUE(w->isHighlighted());
    TouchMove(0, 300, 300);
    EXPECT_FALSE(w->isHighlighted());
    TouchEnd(0, 300, 300);
}

TEST_F(Widgets, HiddenDisabledAndSwallowing)
{
    Make("below");
    // Same place and size as "below" but added later, so it lies above it and is offered the touch
    // first.
    Widget* top = Make("top");
    events.clear();
    TouchBegin(0, 100, 100);
    TouchEnd(0, 100, 100);
    EXPECT_EQ(events, (std::vector<std::string>{"top:began", "top:ended", "top:click"}));
    top->setSwallowTouches(false);
    events.clear();
    TouchBegin(0, 100, 100);
    TouchEnd(0, 100, 100);
    // Without swallowing both widgets take the touch, and each phase goes to the upper one first.
    // The top widget's click therefore comes before "ended" of the one below.
    EXPECT_EQ(events, (std::vector<std::string>{"top:began", "below:began", "top:ended", "top:click", "below:ended",
                                                "below:click"}));
    // Swallowing is on again for the cases that follow, so events for "below" there can only mean
    // that "top" was passed over.
    top->setSwallowTouches(true);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    Node* holder = Node::create();
    scene->addChild(holder);
    const Case cases[] = {
        {"top hidden", [&] { top->setVisible(false); }, [&] { top->setVisible(true); }},
        {"top disabled", [&] { top->setEnabled(false); }, [&] { top->setEnabled(true); }},
        {"top's touch off", [&] { top->setTouchEnabled(false); }, [&] { top->setTouchEnabled(true); }},
        {"top paused", [&] { top->pause(); }, [&] { top->resume(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        events.clear();
        TouchBegin(0, 100, 100);
        TouchEnd(0, 100, 100);
        EXPECT_EQ(events, (std::vector<std::string>{"below:began", "below:ended", "below:click"}));
        // Restores the top widget, so that each case tests a single reason for being passed over.
        c.undo();
    }
    // A hidden ancestor hides the widget from touches; a callback may remove its widget.
    Widget* inner = Make("inner", holder);
    inner->setLocalZOrder(5);
    // The order inside the holder does not place it among the scene's children. The holder itself
    // has to be raised for "inner" to be offered the touch before "top".
    holder->setLocalZOrder(5);
    // Takes the place of the listener set in Make, which is why "inner:began" is logged once per
    // touch.
    inner->addTouchEventListener([&](Ref*, Widget::TouchEventType type) {
        events.push_back(std::string("inner:") + Name(type));
        inner->removeFromParent();
    });
    holder->setVisible(false);
    events.clear();
    TouchBegin(0, 100, 100);
    TouchEnd(0, 100, 100);
    // The inner widget's own visible flag is still set; only its parent is hidden. Had it been
    // offered the touch, its entry would come first.
    EXPECT_EQ(events.front(), "top:began");
    holder->setVisible(true);
    // Objects from create() keep a reference in the autorelease pool until it is cleared. Dropping
    // it here means that the removal inside the callback gives up the parent's reference with no
    // pool reference left behind it. The test must not use "inner" after the touch.
    PoolManager::getInstance()->getCurrentPool()->clear();
    events.clear();
    TouchBegin(0, 100, 100);
    TouchEnd(0, 100, 100);
    // Gone before it could claim the touch, the touch goes on to the widget under it.
    EXPECT_EQ(events, (std::vector<std::string>{"inner:began", "top:began", "top:ended", "top:click"}));
    EXPECT_TRUE(holder->getChildren().empty());
}

TEST_F(Widgets, ButtonImagesAndZoom)
{
    ui::Button* b = ui::Button::create("normal.png");
    ASSERT_NE(b, nullptr);
    b->setContentSize(Size(80, 30));
    b->setPosition(200, 200);
    // The zoom on a press depends on this setting.
    b->setPressedActionEnabled(true);
    int clicks = 0;
    b->addClickEventListener([&](Ref*) { ++clicks; });
    scene->addChild(b);
    EXPECT_EQ(b->getRendererNormal()->getName(), "normal.png");
    // Half of 80 x 30: the image is centred in the button's content size.
    EXPECT_TRUE(b->getRendererNormal()->getPosition().equals(Vec2(40, 15)));
    // The test advances the actions by hand, so the scales below do not depend on real time.
    ActionManager* actions = director->getActionManager();

    TouchBegin(0, 200, 200);
    EXPECT_TRUE(b->isHighlighted());
    // One update as long as the zoom itself brings it to its end, where the scale is exactly 1.1.
    actions->update(ui::Button::ZOOM_ACTION_TIME_STEP);
    EXPECT_FLOAT_EQ(b->getRendererNormal()->getScale(), 1.1f);
    TouchEnd(0, 200, 200);
    actions->update(ui::Button::ZOOM_ACTION_TIME_STEP);
    EXPECT_FLOAT_EQ(b->getRendererNormal()->getScale(), 1.0f);
    EXPECT_EQ(clicks, 1);

    // A pressed image shows instead of the normal one while pressed.
    b->loadTexturePressed("pressed.png");
    TouchBegin(0, 200, 200);
    EXPECT_FALSE(b->getRendererNormal()->isVisible());
    EXPECT_TRUE(b->getRendererClicked()->isVisible());
    EXPECT_EQ(b->getRendererClicked()->getName(), "pressed.png");
    // This release counts as a click too, the second one, which matters for the final count.
    TouchEnd(0, 200, 200);
    EXPECT_TRUE(b->getRendererNormal()->isVisible());

    // The title sits in the middle; a disabled button takes no touch.
    Node* title = Node::create();
    b->setTitleLabel(title);
    EXPECT_TRUE(title->getPosition().equals(Vec2(40, 15)));
    b->setEnabled(false);
    TouchBegin(0, 200, 200);
    TouchEnd(0, 200, 200);
    // One click came from the zoom press and one from the press with the pressed image; the
    // disabled button adds none.
    EXPECT_EQ(clicks, 2);
}

// Records the callbacks in order, with the text where it matters, so a whole editing session can
// be compared with one list.
class Box : public ui::EditBoxDelegate {
public:
    void editBoxEditingDidBegin(ui::EditBox*) override { log.push_back("begin"); }
    void editBoxTextChanged(ui::EditBox*, const std::string& text) override { log.push_back("changed " + text); }
    void editBoxEditingDidEnd(ui::EditBox*) override { log.push_back("end"); }
    // This callback carries no text, so the log asks the box for what it holds at that moment.
    void editBoxReturn(ui::EditBox* box) override { log.push_back("return " + box->getText()); }
    std::vector<std::string> log;
};

TEST_F(Widgets, TypingIntoAnEditBox)
{
    IMEDispatcher* ime = IMEDispatcher::sharedDispatcher();
    Box delegate;
    ui::EditBox* box = ui::EditBox::create(Size(200, 40), "vel.png");
    ASSERT_NE(box, nullptr);
    box->setPosition(300, 300);
    // The box calls back through this pointer to a local object, so the delegate must outlive any
    // editing.
    box->setDelegate(&delegate);
    scene->addChild(box);
    EXPECT_EQ(box->getBackgroundImage(), "vel.png");

    struct Case {
        const char* name;
        ui::EditBox::InputMode mode;
        // Counted in characters, not bytes; 0 sets no limit.
        int maxLength;
        std::string typed;
        std::string text;
    };
    // Numeric mode keeps the digits of "1a2-3 4". The other mode drops the tab and the DEL byte
    // 0x7F. The lone lead byte C3 becomes U+FFFD, written EF BF BD. With a limit of 3, two
    // accented letters and "x" remain, which is five bytes.
    const Case cases[] = {
        {"digits only", ui::EditBox::InputMode::NUMERIC, 0, "1a2-3 4", "1234"},
        {"anything printable", ui::EditBox::InputMode::ANY, 0, "h\xC3\xA9llo\tw\x7F", "h\xC3\xA9llow"},
        {"ill-formed bytes mended", ui::EditBox::InputMode::ANY, 0, "a\xC3", "a\xEF\xBF\xBD"},
        {"at most three characters", ui::EditBox::InputMode::ANY, 3, "\xC3\xA9\xC3\xA9xyz", "\xC3\xA9\xC3\xA9x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first, so text from the last case neither counts towards the limit nor shows up
        // in the result.
        box->setText("");
        box->setInputMode(c.mode);
        box->setMaxLength(c.maxLength);
        TouchBegin(0, 300, 300);
        TouchEnd(0, 300, 300);
        // Without an editing box the inserted text would have no receiver, and the checks below
        // would mean nothing.
        ASSERT_TRUE(box->isEditing());
        EXPECT_EQ(ime->getAttachedDelegate(), box);
        ime->dispatchInsertText(c.typed.data(), c.typed.size());
        EXPECT_EQ(box->getText(), c.text);
        // Ends the session so that the tap of the next case opens a new one.
        box->closeKeyboard();
        EXPECT_FALSE(box->isEditing());
    }

    // Backspace takes a whole character; Enter returns.
    box->setMaxLength(0);
    box->setText("");
    delegate.log.clear();
    box->openKeyboard();
    // Four bytes but three characters: "a", "b" and a letter of two bytes, both of which the
    // backspace must remove.
    ime->dispatchInsertText("ab\xC3\xA9", 4);
    ime->dispatchDeleteBackward();
    Key(EventKeyboard::KeyCode::KEY_ENTER, true);
    // An insertion reports one change however many characters it holds, and "end" comes before
    // "return".
    EXPECT_EQ(delegate.log,
              (std::vector<std::string>{"begin", "changed ab\xC3\xA9", "changed ab", "end", "return ab"}));
    EXPECT_FALSE(ime->isAnyDelegateAttachedWithIME());
    // A line break in the typed text and Escape end the editing too.
    delegate.log.clear();
    box->openKeyboard();
    ime->dispatchInsertText("c\nd", 3);
    // "c" joins the "ab" left from before, the line break ends the editing, and "d" is dropped.
    EXPECT_EQ(box->getText(), "abc");
    // The line break already closed the session, so Escape needs a new one to end.
    box->openKeyboard();
    ime->dispatchControlKey(EventKeyboard::KeyCode::KEY_ESCAPE);
    // Escape keeps the text and reports "return" just as the line break does.
    EXPECT_EQ(delegate.log,
              (std::vector<std::string>{"begin", "changed abc", "end", "return abc", "begin", "end", "return abc"}));
    // Leaving the scene while editing lets go quietly.
    delegate.log.clear();
    box->openKeyboard();
    // The box has to leave the dispatcher here, or later input would still go to it. It is used
    // once more below, so the autorelease pool must not be cleared in between.
    box->removeFromParent();
    EXPECT_FALSE(ime->isAnyDelegateAttachedWithIME());
    // Removal sends neither "end" nor "return" to the delegate.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"begin"}));
    EXPECT_FALSE(box->attachWithIME()); // not in a running scene
}

} // namespace
