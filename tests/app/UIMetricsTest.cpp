// UI metrics: the margin, the four scale rules and the opacity conversions as tables,
// and the real parameters reading the window view, the device and the platform.
#include "app/NativeUIParameters.h"
#include "app/NativeUIRoot.h"
#include "app/UIMetrics.h"
#include "cocos2d/2d/Node.h"
#include "cocos2d/CocosTestSupport.h"
#include "cocos2d/platform/Device.h"
#include "cocos2d/platform/FakeGLView.h"
#include "osa/KXPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using cocos2d::Size;

// Checks the native UI's size arithmetic against tables of expected values, and the source of its
// screen size, DPI and touch support. FakeNativeUIParameters installs fixed values for the calls
// that follow, and RealNativeUIParameters switches back to the view, the device and the platform.
// That choice is global, so TearDown restores the real parameters for whichever test comes next.
class UIMetricsTest : public cocostest::CocosTest {
protected:
    void TearDown() override
    {
        RealNativeUIParameters();
        CocosTest::TearDown();
    }
};

TEST_F(UIMetricsTest, TheBorderIsComputedOnceInSinglePrecision)
{
    FakeNativeUIParameters(Size(1920, 1080), 100, FAKE_UI_NO_TOUCH);
    // -1 marks a border that has not been computed yet; the first GetNativeUIBorder call below
    // fills it in.
    EXPECT_EQ(CurrentNativeUIParameters().m_borderCache, -1);
    EXPECT_EQ(GetNativeUIBorder(Size(1920, 1080)), 8); // double arithmetic would give 7
    EXPECT_EQ(GetNativeUIBorder(Size(3840, 2160)), 8); // kept, whatever later calls pass
    // Installing new parameters also discards the kept border, so the same size that gave 8 a
    // moment ago now gives 16.
    FakeNativeUIParameters(Size(3840, 2160), 100, FAKE_UI_NO_TOUCH);
    EXPECT_EQ(GetNativeUIBorder(Size(3840, 2160)), 16);
}

struct tScaleCase {
    const char* name;
    float height;
    int dpi;
    FAKE_UI_TOUCH_SUPPORT touch;
    // A plain function pointer, called only after the row's fake parameters are in place, since
    // the menu rule depends on touch support as well as on its arguments.
    float (*scale)();
    float expected;
};

TEST_F(UIMetricsTest, ScaleRules)
{
    // Static, so that a lambda can use it without a capture; a lambda with a capture would not
    // convert to the table's function pointer.
    static const float s_nan = std::numeric_limits<float>::quiet_NaN();
    // The menu rows follow one chain. 5% of 1080 over an item of 100 gives 0.54. A unit of 10 caps
    // this at 2 x 10 / 100 = 0.2, and a unit of 0 sets no cap. With touch, the physical size is a
    // lower bound: 30 mm gives (30 / 270) / (100 / 1080) = 1.2, which beats 0.54. On the short
    // screen 4 mm shrinks further but is still raised to the full 6 mm.
    const tScaleCase cases[] = {
        // mmHeight = 1080 / 100 x 25 = 270: (10 / 270) / (100 / 1080).
        {"physical 10 mm", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForPhysicalSize(Size(1920, 1080), 100, 10); }, 0.4f},
        {"physical 4 mm is raised to 6", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForPhysicalSize(Size(1920, 1080), 100, 4); }, 0.24f},
        {"physical NaN is 6 mm", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForPhysicalSize(Size(1920, 1080), 100, s_nan); }, 0.24f},
        // mmHeight 75 < 77: 10 mm becomes 10 x 75 / 77.
        {"physical on a short screen", 300, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForPhysicalSize(Size(400, 300), 100, 10); }, (10.0f * 75 / 77 / 75) / (100.0f / 300)},
        {"physical short screen floor", 300, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForPhysicalSize(Size(400, 300), 100, 4); }, (6.0f / 75) / (100.0f / 300)},
        {"screen relative", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForScreenRelativeSize(Size(1920, 1080), 100, 0.1f); }, 1.08f},
        {"fixed height", 1080, 100, FAKE_UI_NO_TOUCH, [] { return ScaleForFixedHeight(Size(1920, 1080), 50, 120); },
         2.4f},
        {"menu: 5% without touch", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 1080), 0, 100, 10); }, 0.54f},
        {"menu: capped at twice the unit", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 1080), 10, 100, 10); }, 0.2f},
        {"menu: a fixed height of 120 is above 5%", 1080, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 1080), 120, 100, 10); }, 0.54f},
        {"menu: cap of 2 x 120 / item", 10000, 100, FAKE_UI_NO_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 10000), 120, 100, 10); }, 2.0f * 120 / 100},
        {"menu: touch raises to the physical size", 1080, 100, FAKE_UI_HAS_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 1080), 0, 100, 30); }, 1.2f},
        // Capped at 0.2, below the 6 mm minimum of 0.24: the next whole unit (3 x 0.1).
        {"menu: touch minimum in whole units", 1080, 100, FAKE_UI_HAS_TOUCH,
         [] { return ScaleForMenuButton(Size(1920, 1080), 10, 100, 10); }, 0.3f},
    };
    for (const auto& c : cases) {
        FakeNativeUIParameters(Size(1920, c.height), c.dpi, c.touch);
        EXPECT_NEAR(c.scale(), c.expected, 1e-5f) << c.name;
    }
}

TEST_F(UIMetricsTest, OpacityAndTransparency)
{
    const struct {
        uint8_t opacity;
        int64_t transparency;
    } toTransparency[] = {{255, 0}, {0, 100}, {128, 50}, {127, 50}, {1, 100}, {254, 0}};
    // The result is rounded to the nearest percent, so 127 and 128 both give 50, and a trip
    // through transparency and back can change an opacity: 127 becomes 50 and then 128.
    for (const auto& c : toTransparency)
        EXPECT_EQ(OpacityToTransparency(c.opacity), c.transparency) << int(c.opacity);

    // Outside 0 to 100 the result wraps as an 8-bit value would.
    const struct {
        int64_t transparency;
        uint8_t opacity;
    } toOpacity[] = {{50, 128}, {0, 255}, {100, 0}, {1, 253}, {99, 3}, {-10, 24}, {200, 1}};
    // The values match 255 minus 2.55 x transparency cut to a whole number. For 1 that is 255 - 2
    // = 253; for -10 it is 255 + 25 = 280, which wraps to 24; for 200 it is 255 - 510 = -255,
    // which wraps to 1.
    for (const auto& c : toOpacity)
        EXPECT_EQ(TransparencyToOpacity(c.transparency), c.opacity) << c.transparency;
    // Far outside, the conversion stays defined (UBSan checks the float-to-integer step).
    (void)TransparencyToOpacity(INT64_MAX);
    (void)TransparencyToOpacity(INT64_MIN);
}

TEST_F(UIMetricsTest, FullscreenOverlayCoversTheScreen)
{
    cocos2d::Node* node = cocos2d::Node::create();
    // Anchor and position start away from zero, so the checks show that the call resets them and
    // does not only set the size.
    node->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
    node->setPosition(10, 20);
    RecalculateFullscreenOverlay(node, Size(1280, 720));
    EXPECT_EQ(node->getAnchorPoint(), cocos2d::Vec2(0, 0));
    EXPECT_EQ(node->getPosition(), cocos2d::Vec2(0, 0));
    EXPECT_EQ(node->getContentSize(), Size(1280, 720));
    // A null node is accepted and ignored; the test passes here simply by returning from the call.
    RecalculateFullscreenOverlay(nullptr, Size(1280, 720));
}

// Gives the layer methods empty bodies, so that a root can be created just to ask for its size.
class TestRoot : public NativeUIRoot {
public:
    void AddChildLayer(cocos2d::Node*, SCREEN_LAYERS, const std::string&) override {}
    void RemoveChildLayer(cocos2d::Node*, bool) override {}
};

TEST_F(UIMetricsTest, RealParametersReadTheViewDeviceAndPlatform)
{
    RealNativeUIParameters();
    EXPECT_EQ(GetNativeUISize(), Size::ZERO); // no view yet
    cocos2d::Director::getInstance()->setOpenGLView(cocos2d::FakeGLView::create(1280, 720));
    // The size was zero a moment ago and follows the new view at once, so it is read on each call
    // and not remembered.
    EXPECT_EQ(GetNativeUISize(), Size(1280, 720));
    TestRoot root;
    EXPECT_EQ(root.GetSize(), Size(1280, 720));
    // Compared with the device's own answer, because the number depends on the machine that runs
    // the test.
    EXPECT_EQ(GetNativeUIDPI(), cocos2d::Device::getDPI());
    EXPECT_GT(GetNativeUIDPI(), 0);
    EXPECT_EQ(NativeUISupportsTouch(), KXPlatform::HasTouch());
    EXPECT_FLOAT_EQ(GetUIReferenceHeight(), 120.0f);

    FakeNativeUIParameters(Size(800, 600), 150, FAKE_UI_HAS_TOUCH);
    // The root was created before the switch and still reports the fake size, so it keeps no size
    // of its own.
    EXPECT_EQ(root.GetSize(), Size(800, 600));
    EXPECT_EQ(GetNativeUIDPI(), 150);
    EXPECT_TRUE(NativeUISupportsTouch());
}

} // namespace
