// Keeping the display awake through the X server when the session bus has no
// screensaver service: the server's screensaver stays off while suspended.
#include "GLViewTestSupport.h"

#include "cocos2d/platform/Device.h"
#include "cocos2d/platform/linux/DisplayAwakeX11.h"

#include <X11/extensions/scrnsaver.h>

using namespace cocos2d;

namespace {

// Runs the keep-awake code against a real X server whose screensaver is set to start after one
// second without input. FakeBus plays the session bus with a preset answer, and the fixture arms
// the saver before a case and turns it off afterwards. The cases first drive the X11 suspender
// directly, then place it behind the fallback through Device, and last let the window view code do
// the installing. Device holds a plain pointer to one inhibitor for the process, so a case has to
// clear it before its own objects go away.
class FakeBus : public IDisplaySleepInhibitor {
public:
    explicit FakeBus(int result) : result(result) {}
    int Inhibit(const char*, const char*, uint32_t& cookie) override
    {
        ++inhibits;
        // A grant hands out cookie 7 and a failure 0; UnInhibit ignores the value and just counts
        // the call.
        cookie = result == DISPLAY_AWAKE_OK ? 7 : 0;
        return result;
    }
    int UnInhibit(uint32_t) override
    {
        ++releases;
        return DISPLAY_AWAKE_OK;
    }
    int result;
    int inhibits = 0;
    int releases = 0;
};

class DisplayAwakeX11 : public cocostest::GLViewTest {
protected:
    void SetUp() override
    {
        GLViewTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it is
        // checked again here before the display is used. TearDown still runs after this early
        // return, with info still null.
        if (IsSkipped() || HasFatalFailure())
            return;
        int event = 0, error = 0;
        ASSERT_TRUE(XScreenSaverQueryExtension(x, &event, &error)) << "no MIT-SCREEN-SAVER on the display";
        info = XScreenSaverAllocInfo();
        // The saver starts after a second of no input, so that a case sees it come.
        XSetScreenSaver(x, 1, 0, DontPreferBlanking, AllowExposures);
        // Ends a saver that is already on and restarts the idle count, so the one second runs from
        // here.
        XForceScreenSaver(x, ScreenSaverReset);
        // Xlib buffers requests; the sync makes the server act on them before the case begins.
        XSync(x, False);
    }
    void TearDown() override
    {
        // A case that stopped halfway may still be keeping the screen on, which has to be released
        // while its inhibitor is still installed.
        if (Device::isKeepingScreenOn())
            Device::setKeepScreenOn(false);
        Device::setDisplaySleepInhibitor(nullptr);
        if (x) {
            // A timeout of 0 disables the saver, so later tests on this display do not meet it.
            XSetScreenSaver(x, 0, 0, DefaultBlanking, DefaultExposures);
            XForceScreenSaver(x, ScreenSaverReset);
            XSync(x, False);
        }
        if (info)
            XFree(info);
        GLViewTest::TearDown();
    }

    bool SaverOn()
    {
        XScreenSaverQueryInfo(x, DefaultRootWindow(x), info);
        return info->state == ScreenSaverOn;
    }
    // The saver would have started twice over in this time.
    bool StaysOffForTwoSeconds()
    {
        // WaitUntil ends early if the saver appears, so success takes the full two seconds.
        return !kxtest::WaitUntil([&] { return SaverOn(); }, std::chrono::milliseconds(2000));
    }

    XScreenSaverInfo* info = nullptr;
};

TEST_F(DisplayAwakeX11, TheSaverStaysOffWhileSuspendedAndComesBackAfter)
{
    CX11ScreenSaverSuspender suspender;
    uint32_t cookie = 0;
    ASSERT_EQ(suspender.Inhibit("VELMORA", "test", cookie), DISPLAY_AWAKE_OK);
    // Asked again: the server is not asked twice, or one release would not end it.
    ASSERT_EQ(suspender.Inhibit("VELMORA", "test", cookie), DISPLAY_AWAKE_OK);
    EXPECT_TRUE(suspender.isSuspended());
    EXPECT_TRUE(StaysOffForTwoSeconds());
    // One release must undo both requests above.
    EXPECT_EQ(suspender.UnInhibit(cookie), DISPLAY_AWAKE_OK);
    EXPECT_FALSE(suspender.isSuspended());
    EXPECT_TRUE(kxtest::WaitUntil([&] { return SaverOn(); }));
    EXPECT_EQ(suspender.UnInhibit(cookie), DISPLAY_AWAKE_OK); // nothing held: nothing happens
}

TEST_F(DisplayAwakeX11, KeepingAwakeEndsASaverAlreadyOn)
{
    // Without waiting for the saver first, the check after Inhibit could pass with nothing to end.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return SaverOn(); }));
    CX11ScreenSaverSuspender suspender;
    uint32_t cookie = 0;
    ASSERT_EQ(suspender.Inhibit("VELMORA", "test", cookie), DISPLAY_AWAKE_OK);
    // A single query with no waiting: the saver must already be off at the server.
    EXPECT_FALSE(SaverOn()) << "off by the time the call returns";
    EXPECT_TRUE(StaysOffForTwoSeconds());
    EXPECT_EQ(suspender.UnInhibit(cookie), DISPLAY_AWAKE_OK);
}

TEST_F(DisplayAwakeX11, TheXServerStandsInOnlyWhenTheBusHasNoService)
{
    // Shared by all rows, so each row has to end with it released.
    CX11ScreenSaverSuspender x11;
    struct Case {
        const char* name;
        int busResult;
        int result;
        bool x11Holds;
    };
    const Case cases[] = {
        {"bus service", DISPLAY_AWAKE_OK, DISPLAY_AWAKE_OK, false},
        {"no session bus", DISPLAY_AWAKE_NO_SESSION_BUS, DISPLAY_AWAKE_OK, true},
        {"no service on the bus", DISPLAY_AWAKE_NO_SERVICE, DISPLAY_AWAKE_OK, true},
        {"the service refused", DISPLAY_AWAKE_CALL_FAILED, DISPLAY_AWAKE_CALL_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBus bus(c.busResult);
        CDisplayAwakeWithX11Fallback fallback(bus, x11);
        Device::setDisplaySleepInhibitor(&fallback);
        // For "no session bus" the fake fails, the fallback turns to x11, and the caller sees
        // DISPLAY_AWAKE_OK with x11 suspended. A refused call is passed on as it is, and x11 stays
        // out.
        EXPECT_EQ(Device::setKeepScreenOn(true), c.result);
        EXPECT_EQ(x11.isSuspended(), c.x11Holds);
        Device::setKeepScreenOn(false);
        EXPECT_FALSE(x11.isSuspended());
        // The bus gets a release just where it granted the request: one for the first row, none
        // for the others.
        EXPECT_EQ(bus.releases, c.busResult == DISPLAY_AWAKE_OK ? 1 : 0);
        // bus and fallback die at the end of this pass, so Device must drop its pointer first.
        Device::setDisplaySleepInhibitor(nullptr);
    }
}

TEST_F(DisplayAwakeX11, TheWindowViewInstallsTheFallbackUnlessOneIsThere)
{
    FakeBus mine(DISPLAY_AWAKE_OK);
    Device::setDisplaySleepInhibitor(&mine);
    GLViewImpl* view = cocostest::CreateView(cocostest::eViewMode::MAXIMISED);
    ASSERT_NE(view, nullptr);
    // Creating the view must leave an inhibitor that is already set in place.
    EXPECT_EQ(Device::getDisplaySleepInhibitor(), &mine);
    Device::setDisplaySleepInhibitor(nullptr);
    // The slot was emptied just above, so this call has to fill it.
    InstallX11DisplayAwakeFallback();
    IDisplaySleepInhibitor* installed = Device::getDisplaySleepInhibitor();
    ASSERT_NE(installed, nullptr);
    // The test namespace has no session bus: the X server keeps the display awake.
    ASSERT_EQ(Device::setKeepScreenOn(true), DISPLAY_AWAKE_OK);
    EXPECT_TRUE(StaysOffForTwoSeconds());
    Device::setKeepScreenOn(false);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return SaverOn(); }));
}

} // namespace
