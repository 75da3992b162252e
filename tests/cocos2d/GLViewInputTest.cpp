// Input through the desktop window view: XTest drives the test display as a mouse and a
// keyboard would, and the engine's listeners receive what the view makes of it.
#include "GLViewTestSupport.h"

#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerKeyboard.h"
#include "cocos2d/base/EventListenerMouse.h"
#include "cocos2d/base/EventListenerTouch.h"
#include "cocos2d/base/EventMouse.h"
#include "cocos2d/base/IMEDispatcher.h"
#include "cocos2d/base/Touch.h"
#include "cocos2d/platform/UIKeyEvent.h"
#include "cocos2d/platform/desktop/GLFWKeyTable.h"
#include "cocos2d/platform/desktop/vlglfwInput.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

using namespace cocos2d;
using K = EventKeyboard::KeyCode;

namespace {

// Records what the text-input dispatcher hands its delegate.
class RecordingIME : public IMEDelegate {
public:
    // Grows with each insertion until a case clears it, so one comparison can cover the text of
    // several keys.
    std::string text;
    int deletes = 0;
    std::vector<int> controlKeys;

protected:
    // Attaching and detaching are both allowed, so that a case can make this delegate the receiver
    // of text and release it again.
    bool canAttachWithIME() override { return true; }
    bool canDetachWithIME() override { return true; }
    // The length is passed on rather than relying on a terminating zero.
    void insertText(const char* t, size_t length) override { text.append(t, length); }
    void deleteBackward() override { ++deletes; }
    // Stored as an int so that googletest can compare and print the codes directly.
    void controlKey(EventKeyboard::KeyCode keyCode) override { controlKeys.push_back(static_cast<int>(keyCode)); }
};

// A global, because the back callback is a plain function pointer and carries no object to count
// in. SetUp resets it for each case.
int g_backPresses = 0;
void OnBack() { ++g_backPresses; }

class GLViewInput : public cocostest::GLViewTest {
protected:
    // Opens a maximised view, hands it to the director and gives it keyboard focus. Key repeat is
    // switched off first, so a key held for a moment cannot add events that the cases do not
    // expect.
    void SetUp() override
    {
        GLViewTest::SetUp();
        // A skip or failed assertion in the base only returns from the base's SetUp, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(x, &event, &error, &major, &minor)) << "no XTest on the display";
        XKeyboardState keyboard;
        XGetKeyboardControl(x, &keyboard);
        m_repeatWasOn = keyboard.global_auto_repeat == AutoRepeatModeOn;
        XAutoRepeatOff(x);
        view = cocostest::CreateView(cocostest::eViewMode::MAXIMISED);
        ASSERT_NE(view, nullptr);
        director->setOpenGLView(view);
        g_backPresses = 0;
        vlglfwSetBackPressedCallback(&OnBack);
        glfwFocusWindow(view->getWindow());
        // The focus request is answered by the window system later. Keys sent before it takes
        // effect would not reach this window.
        ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(view->getWindow(), GLFW_FOCUSED) == GLFW_TRUE; }));
    }
    void TearDown() override
    {
        if (x) {
            // Buttons left down by a case that stopped early would still be pressed on the server
            // when the next case starts.
            for (unsigned button : m_held)
                XTestFakeButtonEvent(x, button, False, CurrentTime);
            if (m_repeatWasOn)
                XAutoRepeatOn(x);
            XSync(x, False);
        }
        vlglfwSetBackPressedCallback(nullptr);
        GLViewTest::TearDown();
    }

    // Coordinates are those of the screen. The cases use the same numbers as view coordinates,
    // which relies on the maximised window starting at the screen's top left corner.
    void MoveTo(int px, int py)
    {
        XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
        XFlush(x);
    }
    void Button(unsigned button, bool down)
    {
        XTestFakeButtonEvent(x, button, down ? True : False, CurrentTime);
        XFlush(x);
        if (down)
            m_held.push_back(button);
        else
            m_held.erase(std::remove(m_held.begin(), m_held.end(), button), m_held.end());
    }
    // Press and release are queued together and sent by one flush, so no key stays down if the
    // case fails afterwards, and TearDown needs no list of held keys.
    void Tap(KeySym key)
    {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), False, CurrentTime);
        XFlush(x);
    }

    GLViewImpl* view = nullptr;

private:
    // Starts false, so a SetUp that ended before reading the server's setting does not make
    // TearDown turn repeat on.
    bool m_repeatWasOn = false;
    std::vector<unsigned> m_held;
};

// Holds values copied inside the callback, so that later movement of the same touch cannot alter
// what was recorded for an earlier phase.
struct tSeenTouch {
    // 'b' for began, 'm' for moved, 'e' for ended.
    char phase;
    int id;
    Vec2 location;
    Vec2 inView;
};

struct tSeenMouse {
    EventMouse::MouseEventType type;
    EventMouse::MouseButton button;
    Vec2 inView;
    Vec2 location;
    float scrollY;
};

TEST_F(GLViewInput, TheLeftButtonIsATouchWithIdMinusOneInSceneCoordinates)
{
    std::vector<tSeenTouch> touches;
    std::vector<tSeenMouse> mice;
    auto* touch = EventListenerTouchOneByOne::create();
    auto record = [&](char phase) {
        // The phase is captured by copy because it is a parameter of the outer lambda and is gone
        // by the time the listener calls the inner one; the list is captured by reference and
        // lives as long as the test body.
        return [&, phase](Touch* t, Event*) {
            touches.push_back({phase, t->getID(), t->getLocation(), t->getLocationInView()});
        };
    };
    touch->onTouchBegan = [&](Touch* t, Event* e) {
        record('b')(t, e);
        // Returning true claims the touch. Without that the dispatcher would not send this
        // listener the moved and ended phases.
        return true;
    };
    touch->onTouchMoved = record('m');
    touch->onTouchEnded = record('e');
    // A fixed priority needs no scene node, and lower numbers are served first. The value 0 is
    // reserved by cocos2d for scene graph listeners, hence 1 here and 2 for the mouse.
    director->getEventDispatcher()->addEventListenerWithFixedPriority(touch, 1);
    auto* mouse = EventListenerMouse::create();
    auto recordMouse = [&](EventMouse* m) {
        mice.push_back({m->getMouseEventType(), m->getMouseButton(), m->getLocationInView(), m->getLocation(),
                        m->getScrollY()});
    };
    mouse->onMouseDown = recordMouse;
    mouse->onMouseUp = recordMouse;
    mouse->onMouseScroll = recordMouse;
    director->getEventDispatcher()->addEventListenerWithFixedPriority(mouse, 2);

    MoveTo(300, 200);
    // Waits until the window knows the pointer is over it, so that the press happens at the new
    // position.
    ASSERT_TRUE(PollUntil(view, [&] { return glfwGetWindowAttrib(view->getWindow(), GLFW_HOVERED) == GLFW_TRUE; }));
    Button(1, true);
    ASSERT_TRUE(PollUntil(view, [&] { return !touches.empty(); }));
    MoveTo(350, 260);
    // The move must have been seen before the button goes up; otherwise the number of recorded
    // phases would depend on timing.
    ASSERT_TRUE(PollUntil(view, [&] { return touches.size() >= 2; }));
    Button(1, false);
    ASSERT_TRUE(PollUntil(view, [&] { return !touches.empty() && touches.back().phase == 'e'; }));

    // Exactly three: moving the pointer before the press must not produce a touch.
    ASSERT_EQ(touches.size(), 3u);
    // The two heights add up to 1080: a press 200 down from the top is 1080 - 200 = 880 up from
    // the bottom, and the move to 260 gives 820.
    const struct {
        char phase;
        Vec2 location; // scene: y up from the bottom of the 1080-point window
        Vec2 inView;   // y down from the top
    } expected[] = {{'b', {300, 880}, {300, 200}}, {'m', {350, 820}, {350, 260}}, {'e', {350, 820}, {350, 260}}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].phase);
        EXPECT_EQ(touches[i].phase, expected[i].phase);
        EXPECT_EQ(touches[i].id, Touch::MOUSE_TOUCH_ID);
        EXPECT_TRUE(touches[i].location.equals(expected[i].location, 0.01f))
            << touches[i].location.x << ", " << touches[i].location.y;
        EXPECT_TRUE(touches[i].inView.equals(expected[i].inView, 0.01f));
    }

    // Mouse events: in view y up (scene), location y down, the other way round from touches.
    ASSERT_EQ(mice.size(), 2u);
    // Only down, up and scroll have handlers, so the pointer's movement between the two leaves no
    // record here.
    EXPECT_EQ(mice[0].type, EventMouse::MouseEventType::MOUSE_DOWN);
    EXPECT_EQ(mice[0].button, EventMouse::MouseButton::BUTTON_LEFT);
    EXPECT_TRUE(mice[0].inView.equals(Vec2(300, 880), 0.01f)) << mice[0].inView.x << ", " << mice[0].inView.y;
    EXPECT_TRUE(mice[0].location.equals(Vec2(300, 200), 0.01f)) << mice[0].location.x << ", " << mice[0].location.y;
    EXPECT_EQ(mice[1].type, EventMouse::MouseEventType::MOUSE_UP);

    // The right button is no touch; the wheel scrolls with y turned round.
    Button(3, true);
    Button(3, false);
    Button(4, true); // wheel up
    Button(4, false);
    // Two earlier records plus right down, right up and one scroll make five. X sends the wheel as
    // button 4, and releasing that button adds nothing. The right button's press is therefore
    // index 2 and the scroll index 4.
    ASSERT_TRUE(PollUntil(view, [&] { return mice.size() >= 5; }));
    EXPECT_EQ(touches.size(), 3u);
    EXPECT_EQ(mice[2].button, EventMouse::MouseButton::BUTTON_RIGHT);
    EXPECT_EQ(mice[4].type, EventMouse::MouseEventType::MOUSE_SCROLL);
    // GLFW reports one wheel step up as +1; the view hands it on with the sign reversed.
    EXPECT_FLOAT_EQ(mice[4].scrollY, -1.0f);
}

TEST_F(GLViewInput, KeysBecomeKeyboardEventsAndText)
{
    std::vector<std::pair<int, bool>> keys;
    auto* listener = EventListenerKeyboard::create();
    listener->onKeyPressed = [&](K code, Event*) { keys.emplace_back(static_cast<int>(code), true); };
    listener->onKeyReleased = [&](K code, Event*) { keys.emplace_back(static_cast<int>(code), false); };
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    RecordingIME ime;
    // The recorder receives text only while it is attached, so this has to come before the first
    // key.
    ASSERT_TRUE(ime.attachWithIME());

    struct Case {
        const char* name;
        KeySym key;
        K code;
    };
    // The keypad key is named by the keysym it has without Num Lock. It is looked up only to find
    // the physical key, and the engine must report it as the digit 7.
    const Case cases[] = {
        {"a", XK_a, K::KEY_A},
        {"keypad 7, a main digit", XK_KP_Home, K::KEY_7},
        {"backspace", XK_BackSpace, K::KEY_BACKSPACE},
        {"home", XK_Home, K::KEY_HOME},
        {"F5", XK_F5, K::KEY_F5},
        {"right control", XK_Control_R, K::KEY_RIGHT_CTRL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.clear();
        Tap(c.key);
        ASSERT_TRUE(PollUntil(view, [&] { return keys.size() >= 2; }));
        // The wait above accepts two or more events; this line insists on exactly two.
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0], std::make_pair(static_cast<int>(c.code), true));
        EXPECT_EQ(keys[1], std::make_pair(static_cast<int>(c.code), false));
    }
    // These three lines sum up all six keys: a became text, backspace a deletion and home a
    // control key. The keypad 7, F5 and right control left no trace here, although each gave its
    // keyboard events.
    EXPECT_EQ(ime.text, "a");
    EXPECT_EQ(ime.deletes, 1);
    EXPECT_EQ(ime.controlKeys, std::vector<int>{static_cast<int>(K::KEY_HOME)});

    // Escape is the back action, not a key the scene sees.
    keys.clear();
    Tap(XK_Escape);
    Tap(XK_b); // a marker: once it arrives, Escape has been handled
    ASSERT_TRUE(PollUntil(view, [&] { return keys.size() >= 2; }));
    // One tap counts as one back action. Had Escape also been passed to the scene, it would be the
    // first entry in the list instead of b.
    EXPECT_EQ(g_backPresses, 1);
    EXPECT_EQ(keys[0], std::make_pair(static_cast<int>(K::KEY_B), true));
    // The recorder is a local object, so it is detached before it goes out of scope.
    ime.detachWithIME();
}

TEST_F(GLViewInput, ASyntheticKeyPressGoesDownAndUp)
{
    std::vector<std::pair<int, bool>> keys;
    auto* listener = EventListenerKeyboard::create();
    listener->onKeyPressed = [&](K code, Event*) { keys.emplace_back(static_cast<int>(code), true); };
    listener->onKeyReleased = [&](K code, Event*) { keys.emplace_back(static_cast<int>(code), false); };
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);

    // With false as the second argument the call must have no effect; a single call with true
    // gives both the press and the release. The exact comparison below covers both, since an event
    // for q would show up in it.
    HandleUIKeyEvent(XK_q, false); // nothing
    HandleUIKeyEvent(XK_Return, true);
    ASSERT_TRUE(PollUntil(view, [&] { return keys.size() >= 2; }));
    EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{static_cast<int>(K::KEY_ENTER), true},
                                                       {static_cast<int>(K::KEY_ENTER), false}}));
    // The count is taken before the call and compared as a difference, so earlier messages of the
    // same kind do not matter.
    const size_t before = CountLines("HandleUIKeyEvent: no key for keysym");
    HandleUIKeyEvent(0x10fffff, true);
    EXPECT_EQ(CountLines("HandleUIKeyEvent: no key for keysym"), before + 1);
}

TEST_F(GLViewInput, CharactersThatAreNotTextAreDropped)
{
    RecordingIME ime;
    ASSERT_TRUE(ime.attachWithIME());
    struct Case {
        unsigned int character;
        // The bytes expected at the text delegate; an empty string means that the character was
        // dropped.
        const char* utf8;
    };
    // The accepted characters cover each UTF-8 length from one to four bytes. For example 0xe9 is
    // 11101001 in binary: its upper two bits go into 0xc3 and its lower six into 0xa9.
    const Case cases[] = {
        {'A', "A"},
        {0xe9, "\xc3\xa9"},
        {0x20ac, "\xe2\x82\xac"},
        {0x1f600, "\xf0\x9f\x98\x80"},
        {0xf700, ""},     // up arrow, as a private-use code
        {0xf709, ""},     // F6
        {0xd800, ""},     // a lone surrogate
        {0x110000, ""},   // past Unicode
    };
    for (const Case& c : cases) {
        ime.text.clear();
        // The callback is called directly, because most of these codes cannot be typed on the test
        // keyboard.
        view->onGLFWCharCallback(view->getWindow(), c.character);
        EXPECT_EQ(ime.text, c.utf8) << std::hex << c.character;
    }
    ime.detachWithIME();
}

// A plain test without the fixture: it only reads the key table and needs no window or display.
TEST(GLFWKeyTable, GLFWKeysOntoEngineKeyCodes)
{
    struct Case {
        int glfwKey;
        K code;
    };
    // Several keys may share one engine code: both rows of digits give the same KEY_0 to KEY_9,
    // and both super keys give KEY_HYPER. Keys without an engine counterpart, such as F13, and
    // numbers GLFW does not define, such as 9999, give KEY_NONE.
    const Case cases[] = {
        {GLFW_KEY_A, K::KEY_A},
        {GLFW_KEY_Z, K::KEY_Z},
        {GLFW_KEY_0, K::KEY_0},
        {GLFW_KEY_9, K::KEY_9},
        {GLFW_KEY_KP_0, K::KEY_0},
        {GLFW_KEY_KP_9, K::KEY_9},
        {GLFW_KEY_KP_DECIMAL, K::KEY_PERIOD},
        {GLFW_KEY_KP_ADD, K::KEY_KP_PLUS},
        {GLFW_KEY_KP_SUBTRACT, K::KEY_KP_MINUS},
        {GLFW_KEY_KP_MULTIPLY, K::KEY_KP_MULTIPLY},
        {GLFW_KEY_KP_DIVIDE, K::KEY_KP_DIVIDE},
        {GLFW_KEY_KP_ENTER, K::KEY_KP_ENTER},
        {GLFW_KEY_KP_EQUAL, K::KEY_EQUAL},
        {GLFW_KEY_F1, K::KEY_F1},
        {GLFW_KEY_F12, K::KEY_F12},
        {GLFW_KEY_F13, K::KEY_NONE},
        {GLFW_KEY_F25, K::KEY_NONE},
        {GLFW_KEY_ESCAPE, K::KEY_ESCAPE},
        {GLFW_KEY_ENTER, K::KEY_ENTER},
        {GLFW_KEY_TAB, K::KEY_TAB},
        {GLFW_KEY_BACKSPACE, K::KEY_BACKSPACE},
        {GLFW_KEY_INSERT, K::KEY_INSERT},
        {GLFW_KEY_DELETE, K::KEY_DELETE},
        {GLFW_KEY_HOME, K::KEY_HOME},
        {GLFW_KEY_END, K::KEY_END},
        {GLFW_KEY_PAGE_UP, K::KEY_PG_UP},
        {GLFW_KEY_PAGE_DOWN, K::KEY_PG_DOWN},
        {GLFW_KEY_LEFT, K::KEY_LEFT_ARROW},
        {GLFW_KEY_RIGHT, K::KEY_RIGHT_ARROW},
        {GLFW_KEY_UP, K::KEY_UP_ARROW},
        {GLFW_KEY_DOWN, K::KEY_DOWN_ARROW},
        {GLFW_KEY_LEFT_SHIFT, K::KEY_LEFT_SHIFT},
        {GLFW_KEY_RIGHT_SHIFT, K::KEY_RIGHT_SHIFT},
        {GLFW_KEY_LEFT_CONTROL, K::KEY_LEFT_CTRL},
        {GLFW_KEY_RIGHT_CONTROL, K::KEY_RIGHT_CTRL},
        {GLFW_KEY_LEFT_ALT, K::KEY_LEFT_ALT},
        {GLFW_KEY_RIGHT_ALT, K::KEY_RIGHT_ALT},
        {GLFW_KEY_LEFT_SUPER, K::KEY_HYPER},
        {GLFW_KEY_RIGHT_SUPER, K::KEY_HYPER},
        {GLFW_KEY_MENU, K::KEY_MENU},
        {GLFW_KEY_CAPS_LOCK, K::KEY_CAPS_LOCK},
        {GLFW_KEY_SCROLL_LOCK, K::KEY_SCROLL_LOCK},
        {GLFW_KEY_NUM_LOCK, K::KEY_NUM_LOCK},
        {GLFW_KEY_PRINT_SCREEN, K::KEY_PRINT},
        {GLFW_KEY_PAUSE, K::KEY_PAUSE},
        {GLFW_KEY_SPACE, K::KEY_SPACE},
        {GLFW_KEY_APOSTROPHE, K::KEY_APOSTROPHE},
        {GLFW_KEY_COMMA, K::KEY_COMMA},
        {GLFW_KEY_MINUS, K::KEY_MINUS},
        {GLFW_KEY_PERIOD, K::KEY_PERIOD},
        {GLFW_KEY_SLASH, K::KEY_SLASH},
        {GLFW_KEY_SEMICOLON, K::KEY_SEMICOLON},
        {GLFW_KEY_EQUAL, K::KEY_EQUAL},
        {GLFW_KEY_LEFT_BRACKET, K::KEY_LEFT_BRACKET},
        {GLFW_KEY_BACKSLASH, K::KEY_BACK_SLASH},
        {GLFW_KEY_RIGHT_BRACKET, K::KEY_RIGHT_BRACKET},
        {GLFW_KEY_GRAVE_ACCENT, K::KEY_GRAVE},
        {GLFW_KEY_WORLD_1, K::KEY_NONE},
        {GLFW_KEY_UNKNOWN, K::KEY_NONE},
        {9999, K::KEY_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(GLFWKeyToKeyCode(c.glfwKey)), static_cast<int>(c.code)) << "GLFW key " << c.glfwKey;

    // Every key GLFW 3.3 names is in the table once.
    size_t count = 0;
    // The size comes back through the reference argument.
    const tGLFWKeyPair* table = GLFWKeyTable(count);
    EXPECT_EQ(count, 121u);
    std::vector<int> keys;
    for (size_t i = 0; i < count; ++i)
        keys.push_back(table[i].glfwKey);
    // Sorting brings equal keys next to each other, so a search for an equal neighbouring pair
    // finds any duplicate. It also puts the highest key last, which is then compared with
    // GLFW_KEY_LAST.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(keys.back(), GLFW_KEY_LAST);
}

} // namespace
