// The window-library input hooks with real GLFW windows on the test display, driven by
// XTest as a keyboard and a mouse would. Without a display the cases skip.
#include "cocos2d/platform/desktop/vlglfwInput.h"

#include "osa/OSAKeyboard.h"
#include "osa/SDLMappings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// What the application's callbacks saw, as short texts ("w1 key 65 press mods 0").
Events g_events;
// MakeWindow fills this before it installs the callbacks. A lookup with operator[] for an unknown
// window would insert an empty name, and the text would then start with a space.
std::map<GLFWwindow*, std::string> g_names;
// Error codes in order of arrival. Cases compare the whole list, so they clear it just before the
// step whose errors they check.
std::vector<int> g_errors;
std::vector<int> g_releaseScancodes;

const char* ActionName(int action)
{
    return action == GLFW_PRESS ? "press" : action == GLFW_RELEASE ? "release" : "repeat";
}

// Both OnKey and the expectations build their text here, so the two sides cannot drift apart.
// Settle and the Ctrl+V case also search for pieces of this format written out by hand; a change
// of format has to be made there too.
std::string KeyText(const std::string& window, int key, int action, int mods)
{
    return window + " key " + std::to_string(key) + " " + ActionName(action) + " mods " + std::to_string(mods);
}

std::string ButtonText(const std::string& window, int button, int action)
{
    return window + " button " + std::to_string(button) + " " + ActionName(action);
}

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    g_events.push_back(KeyText(g_names[window], key, action, mods));
    if (action == GLFW_RELEASE)
        g_releaseScancodes.push_back(scancode);
}

void OnMouseButton(GLFWwindow* window, int button, int action, int)
{
    g_events.push_back(ButtonText(g_names[window], button, action));
}

void OnFocus(GLFWwindow* window, int focused)
{
    g_events.push_back(g_names[window] + " focus " + std::to_string(focused));
}

void OnBack()
{
    g_events.push_back("back");
}

// The last error's text, so a failed start-up says why.
std::string g_lastErrorText;

// The text is copied because GLFW does not promise that the description outlives the callback. A
// null text is stored as an empty string.
void OnError(int code, const char* text)
{
    g_errors.push_back(code);
    g_lastErrorText = text ? text : "";
}

class WindowHooks : public ::testing::Test {
protected:
    // A skip or a failed assertion returns from here early, and googletest still runs TearDown, so
    // TearDown has to cope with every stage at which this can stop.
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "DISPLAY is not set: these cases need an X server (scripts/test starts Xvfb)";
        g_events.clear();
        g_names.clear();
        g_errors.clear();
        g_releaseScancodes.clear();
        // GLFW accepts an error callback before it is initialised. Setting it first lets a failed
        // start-up be recorded and quoted by the assertion below.
        glfwSetErrorCallback(&OnError);
        g_lastErrorText.clear();
        ASSERT_TRUE(vlglfwInit(GetSDLMappings())) << "last window-library error: " << g_lastErrorText;
        vlglfwSetBackPressedCallback(&OnBack);

        // A connection separate from the one GLFW opens for itself. Requests made on it stay in
        // its own buffer until it is flushed or synced, which is why the helpers below call XFlush
        // after each fake event.
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_x, &event, &error, &major, &minor)) << "no XTest on the display";
        // Held keys repeat only where a case asks for it.
        XkbGetAutoRepeatRate(m_x, XkbUseCoreKbd, &m_repeatDelay, &m_repeatInterval);
        // The repeat state is read before it is switched off, because it belongs to the X server
        // and outlives this test; TearDown puts it back.
        XKeyboardState keyboard;
        XGetKeyboardControl(m_x, &keyboard);
        m_repeatWasOn = keyboard.global_auto_repeat == AutoRepeatModeOn;
        XAutoRepeatOff(m_x);
        XSync(m_x, False);

        m_w1 = MakeWindow("w1", 40, 40);
        ASSERT_NE(m_w1, nullptr);
        ASSERT_TRUE(Focus(m_w1));
        // Focus returns once the window attribute is set, which is not proof that the focus
        // callback has run. Waiting for its text as well keeps a late "w1 focus 1" out of the list
        // that the case starts with.
        ASSERT_TRUE(WaitFor("w1 focus 1"));
        g_events.clear();
    }

    // m_x is null when SetUp was skipped or failed before the display was opened; then there is no
    // server state to restore.
    void TearDown() override
    {
        if (m_x) {
            // A case that stops at a failed assertion leaves its keys and buttons down on the
            // server, where the next case would find them pressed. After a case that released
            // everything both lists are empty.
            for (KeySym held : m_heldKeys)
                XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, held), False, CurrentTime);
            for (unsigned button : m_heldButtons)
                XTestFakeButtonEvent(m_x, button, False, CurrentTime);
            XkbSetAutoRepeatRate(m_x, XkbUseCoreKbd, m_repeatDelay, m_repeatInterval);
            if (m_repeatWasOn)
                XAutoRepeatOn(m_x);
            XSync(m_x, False);
            XCloseDisplay(m_x);
        }
        vlglfwSetBackPressedCallback(nullptr);
        // A case may have terminated the library itself, in which case this is a second call.
        vlglfwTerminate();
        glfwSetErrorCallback(nullptr);
    }

    // The window is created hidden so that its name, position and callbacks are in place before it
    // is shown and can receive input. Returns null if GLFW cannot create it.
    GLFWwindow* MakeWindow(const char* name, int x, int y)
    {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // Focus moves only where a case moves it.
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
        GLFWwindow* window = glfwCreateWindow(160, 120, name, nullptr, nullptr);
        if (!window)
            return nullptr;
        g_names[window] = name;
        // The positions keep windows apart: w1 at x 40 is 160 wide and ends at 200, while w2
        // starts at 300, so the pointer is over one of them at most.
        glfwSetWindowPos(window, x, y);
        // The callbacks go in through the vlglfw setters rather than GLFW's own, so that events
        // pass through the hooks under test.
        vlglfwSetKeyCallback(window, &OnKey);
        vlglfwSetMouseButtonCallback(window, &OnMouseButton);
        vlglfwSetWindowFocusCallback(window, &OnFocus);
        glfwShowWindow(window);
        return window;
    }

    bool Focus(GLFWwindow* window)
    {
        glfwFocusWindow(window);
        const bool focused = kxtest::WaitUntil([&] {
            glfwPollEvents();
            return glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
        });
        return focused;
    }

    // delayMs: how long the server waits before it takes the event, as a hand would.
    void Key(KeySym key, bool down, unsigned long delayMs = CurrentTime)
    {
        // The default delay, CurrentTime, is 0, which XTest takes as no wait. The keysym is turned
        // into a key code by the server's current layout, so this presses a physical key, not a
        // character.
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, key), down ? True : False, delayMs);
        XFlush(m_x);
        if (down)
            m_heldKeys.push_back(key);
        else
            m_heldKeys.erase(std::remove(m_heldKeys.begin(), m_heldKeys.end(), key), m_heldKeys.end());
    }

    // Takes X button numbers, where 1 is left, 2 is middle and 3 is right; GLFW reports these with
    // its own constants, so expectations use GLFW_MOUSE_BUTTON_*. Buttons still down are
    // remembered for TearDown.
    void Button(unsigned button, bool down)
    {
        XTestFakeButtonEvent(m_x, button, down ? True : False, CurrentTime);
        XFlush(m_x);
        if (down)
            m_heldButtons.push_back(button);
        else
            m_heldButtons.erase(std::remove(m_heldButtons.begin(), m_heldButtons.end(), button), m_heldButtons.end());
    }

    void PointerOver(GLFWwindow* window)
    {
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        // Screen -1 means the screen the pointer is already on. The target is 20 pixels inside the
        // content area: for w1 at (40, 40) that is (60, 60). The result of the wait below is
        // dropped, so a missed hover shows up in the case's later assertions.
        XTestFakeMotionEvent(m_x, -1, x + 20, y + 20, CurrentTime);
        XFlush(m_x);
        kxtest::WaitUntil([&] {
            glfwPollEvents();
            return glfwGetWindowAttrib(window, GLFW_HOVERED) == GLFW_TRUE;
        });
    }

    // Waits until the application has seen the event.
    bool WaitFor(const std::string& event)
    {
        // The text must match in full, and an event already in the list counts at once. Clear
        // g_events first when a new occurrence is meant.
        return kxtest::WaitUntil([&] {
            glfwPollEvents();
            return std::find(g_events.begin(), g_events.end(), event) != g_events.end();
        });
    }

    // Everything sent so far has been handled once a marker key sent after it arrives (the
    // server delivers in order); the marker's own events are taken out again.
    bool Settle()
    {
        Key(XK_F11, true);
        Key(XK_F11, false);
        const bool arrived = kxtest::WaitUntil([&] {
            glfwPollEvents();
            return std::any_of(g_events.begin(), g_events.end(), [](const std::string& e) {
                return e.find(" key " + std::to_string(GLFW_KEY_F11) + " release") != std::string::npos;
            });
        });
        // Marker events are removed whichever window received them, since the key goes to the
        // focused one. The space after the number makes the match cover the whole key code, not
        // just its first digits.
        g_events.erase(std::remove_if(g_events.begin(), g_events.end(),
                                      [](const std::string& e) {
                                          return e.find(" key " + std::to_string(GLFW_KEY_F11) + " ") !=
                                                 std::string::npos;
                                      }),
                       g_events.end());
        return arrived;
    }

    Display* m_x = nullptr;
    GLFWwindow* m_w1 = nullptr;
    std::vector<KeySym> m_heldKeys;
    std::vector<unsigned> m_heldButtons;
    unsigned m_repeatDelay = 660, m_repeatInterval = 40;
    bool m_repeatWasOn = true;
};

TEST_F(WindowHooks, EscapeGivesOneBackActionPerPressAndNothingElse)
{
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    // GLFW takes a release followed within 20 ms by a press of the same key for the
    // server's own key repeat, so the second press comes as a hand would give it.
    Key(XK_Escape, true, 50);
    Key(XK_Escape, false);
    Key(XK_a, true);
    Key(XK_a, false);
    ASSERT_TRUE(Settle());
    // The exact list shows that Escape's two presses each became "back" and that neither its
    // presses nor its releases reached OnKey, while an ordinary key still does.
    EXPECT_EQ(g_events, (Events{"back", "back", KeyText("w1", GLFW_KEY_A, GLFW_PRESS, 0),
                                KeyText("w1", GLFW_KEY_A, GLFW_RELEASE, 0)}));
}

TEST_F(WindowHooks, FocusLossReleasesHeldKeysAndButtonsOnce)
{
    GLFWwindow* w2 = MakeWindow("w2", 300, 40);
    ASSERT_NE(w2, nullptr);
    PointerOver(m_w1);
    Key(XK_a, true);
    Button(1, true);
    ASSERT_TRUE(WaitFor(ButtonText("w1", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS)));
    ASSERT_TRUE(WaitFor(KeyText("w1", GLFW_KEY_A, GLFW_PRESS, 0)));
    // Drops the presses, so that the list compared below holds just what the focus change and the
    // physical releases cause.
    g_events.clear();

    ASSERT_TRUE(Focus(w2));
    ASSERT_TRUE(WaitFor("w2 focus 1")) << ::testing::PrintToString(g_events);
    // The physical releases now: the key goes to the focused w2, which never saw it go
    // down; the button to w1, which holds the pointer.
    Key(XK_a, false);
    Button(1, false);
    ASSERT_TRUE(Settle());
    // The order matters: w1 first hears that it lost focus, then gets the releases for its held
    // key and button, and then w2 gains focus. The physical releases sent afterwards must add no
    // second release to either window.
    EXPECT_EQ(g_events, (Events{"w1 focus 0", KeyText("w1", GLFW_KEY_A, GLFW_RELEASE, 0),
                                ButtonText("w1", GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE), "w2 focus 1"}));
    vlglfwDestroyWindow(w2);
}

TEST_F(WindowHooks, ClearReleasesEverythingHeldAndThePhysicalReleaseGoesNowhere)
{
    PointerOver(m_w1);
    Key(XK_a, true);
    Key(XK_z, true);
    Button(3, true);
    ASSERT_TRUE(WaitFor(ButtonText("w1", GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS)));
    // The server delivers in order, so once z has arrived a has arrived too.
    ASSERT_TRUE(WaitFor(KeyText("w1", GLFW_KEY_Z, GLFW_PRESS, 0)));
    g_events.clear();

    // The list is checked without polling in between, so the releases have to be delivered from
    // inside this call: keys first, a before z, then the button.
    vlglfwClearKeyboard(m_w1);
    EXPECT_EQ(g_events, (Events{KeyText("w1", GLFW_KEY_A, GLFW_RELEASE, 0), KeyText("w1", GLFW_KEY_Z, GLFW_RELEASE, 0),
                                ButtonText("w1", GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE)}));
    EXPECT_EQ(g_releaseScancodes, (std::vector<int>{glfwGetKeyScancode(GLFW_KEY_A), glfwGetKeyScancode(GLFW_KEY_Z)}))
        << "each release carries its key's scan code";
    g_events.clear();

    // The hooks already count these as up, so the real releases must not reach the callbacks
    // again.
    Key(XK_a, false);
    Key(XK_z, false);
    Button(3, false);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(g_events, Events{});
    vlglfwClearKeyboard(m_w1);
    EXPECT_EQ(g_events, Events{}) << "nothing is held any more";
}

TEST_F(WindowHooks, AKeyStillHeldAfterAClearComesBackAsAPressWhenItRepeats)
{
    // Repeats start after 50 ms and then come every 20 ms, which keeps the case short. TearDown
    // restores the earlier rate.
    XkbSetAutoRepeatRate(m_x, XkbUseCoreKbd, 50, 20);
    XAutoRepeatOn(m_x);
    XSync(m_x, False);
    Key(XK_q, true);
    ASSERT_TRUE(WaitFor(KeyText("w1", GLFW_KEY_Q, GLFW_PRESS, 0)));
    vlglfwClearKeyboard(m_w1);
    // Throws away the release that the clear produced. No events are polled between the two lines,
    // so the repeat that returns as a press cannot be lost here.
    g_events.clear();

    // The next repeat of the held key is a press again, later ones are repeats.
    ASSERT_TRUE(kxtest::WaitUntil([] {
        glfwPollEvents();
        return g_events.size() >= 2;
    }));
    Key(XK_q, false);
    ASSERT_TRUE(WaitFor(KeyText("w1", GLFW_KEY_Q, GLFW_RELEASE, 0)));
    XAutoRepeatOff(m_x);
    XSync(m_x, False);
    ASSERT_TRUE(Settle());

    // One press, at least one repeat and one release; this also guards the front and back accesses
    // below.
    ASSERT_GE(g_events.size(), 3u);
    EXPECT_EQ(g_events.front(), KeyText("w1", GLFW_KEY_Q, GLFW_PRESS, 0));
    EXPECT_EQ(g_events.back(), KeyText("w1", GLFW_KEY_Q, GLFW_RELEASE, 0));
    // Checks what lies between the first and last event. With five events i runs over 1, 2 and 3.
    for (size_t i = 1; i + 1 < g_events.size(); ++i)
        EXPECT_EQ(g_events[i], KeyText("w1", GLFW_KEY_Q, GLFW_REPEAT, 0)) << "event " << i;
}

TEST_F(WindowHooks, CtrlVReachesTheGameWindowDownAndUp)
{
    Key(XK_Control_L, true);
    Key(XK_v, true);
    Key(XK_v, false);
    Key(XK_Control_L, false);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(g_events.size(), 4u);
    EXPECT_EQ(g_events[0], KeyText("w1", GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0));
    // V goes down and up while Control is held, so both of its events carry the modifier.
    // Control's own press does not, because X reports the state from before the event.
    EXPECT_EQ(g_events[1], KeyText("w1", GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL));
    EXPECT_EQ(g_events[2], KeyText("w1", GLFW_KEY_V, GLFW_RELEASE, GLFW_MOD_CONTROL));
    // Its own release may or may not carry the Control modifier; X reports the state before the event.
    EXPECT_EQ(g_events[3].rfind("w1 key " + std::to_string(GLFW_KEY_LEFT_CONTROL) + " release", 0), 0u) << g_events[3];
}

TEST_F(WindowHooks, TheMappingTableLoadsAndOneBadGUIDUndoesTheInitialisation)
{
    // Every Linux entry on its own: GLFW takes it without a word.
    int linuxEntries = 0;
    // The table ends with a null pointer, which is what stops the loop.
    for (const char* const* entry = GetSDLMappings(); *entry; ++entry) {
        if (!std::strstr(*entry, "platform:Linux"))
            continue;
        ++linuxEntries;
        g_errors.clear();
        EXPECT_EQ(glfwUpdateGamepadMappings(*entry), GLFW_TRUE) << *entry;
        EXPECT_EQ(g_errors, std::vector<int>{}) << *entry;
    }
    EXPECT_GT(linuxEntries, 6);

    vlglfwTerminate();
    std::vector<const char*> table;
    for (const char* const* entry = GetSDLMappings(); *entry; ++entry)
        table.push_back(*entry);
    // Placed after the first three entries, so the bad one is met among good ones. A GUID in a
    // GLFW mapping has 32 hexadecimal digits; this one is a digit short.
    table.insert(table.begin() + 3, "0300000050320000021000000000000,Thirty-one digits,platform:Linux,a:b0,");
    // The copying loop stopped before the terminator, so the new table needs its own.
    table.push_back(nullptr);
    g_errors.clear();
    EXPECT_FALSE(vlglfwInit(table.data()));
    EXPECT_EQ(g_errors, std::vector<int>{GLFW_INVALID_VALUE}) << "the application hears of the rejection";

    g_errors.clear();
    // Called for its side effect: without an initialised library it reports GLFW_NOT_INITIALIZED,
    // which reveals that the failed start-up was undone.
    glfwGetCurrentContext();
    EXPECT_EQ(g_errors, std::vector<int>{GLFW_NOT_INITIALIZED}) << "the library was terminated";
    // Terminating GLFW destroyed the window, so the pointer must not be used again.
    m_w1 = nullptr;
}

TEST_F(WindowHooks, LockUnlockAndClearBeforeInitialisationReportNotInitialised)
{
    vlglfwLockFirstResponder(m_w1);
    EXPECT_TRUE(vlglfwIsFirstResponderLocked());
    vlglfwUnlockFirstResponder(m_w1);
    EXPECT_FALSE(vlglfwIsFirstResponderLocked());
    EXPECT_EQ(g_errors, std::vector<int>{});

    // Locked again so that the termination below has a lock to clear.
    vlglfwLockFirstResponder(m_w1);
    vlglfwTerminate();
    m_w1 = nullptr;
    EXPECT_FALSE(vlglfwIsFirstResponderLocked()) << "terminating clears the lock";
    g_errors.clear();
    vlglfwLockFirstResponder(nullptr);
    EXPECT_FALSE(vlglfwIsFirstResponderLocked());
    vlglfwUnlockFirstResponder(nullptr);
    vlglfwClearKeyboard(nullptr);
    // One error each for lock, unlock and clear. The lock query made in between adds none, and it
    // reads false because the refused lock did not take hold.
    EXPECT_EQ(g_errors, (std::vector<int>{GLFW_NOT_INITIALIZED, GLFW_NOT_INITIALIZED, GLFW_NOT_INITIALIZED}));
    EXPECT_EQ(GLFW_NOT_INITIALIZED, 0x00010001);
}

TEST_F(WindowHooks, TheFiveLettersThatMoveBetweenLayoutsMapToThemselvesOnQwerty)
{
    velmora::SetKeyScancodeSource(&glfwGetKeyScancode);
    // B is checked besides the five letters of the test's name and has to map to itself as well.
    for (eKXKeyCode key : {KX_KEY_A, KX_KEY_Q, KX_KEY_W, KX_KEY_Y, KX_KEY_Z, KX_KEY_B})
        EXPECT_EQ(velmora::MapKeyToQWERTY(key), key) << "key " << int(key);
    // Taken back so that the key mapping does not keep a GLFW function as its source after
    // TearDown terminates the library.
    velmora::SetKeyScancodeSource(nullptr);
}

} // namespace
