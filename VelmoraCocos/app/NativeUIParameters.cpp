/*
 * Switches the process between measured and preset screen values through one pointer, s_current.
 * Both parameter objects are statics, so the switch allocates nothing and references to them stay
 * usable while the program runs.
 */
#include "app/NativeUIParameters.h"

#include "app/NativeUIRoot.h"
#include "app/UIMetrics.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/Device.h"
#include "cocos2d/platform/GLView.h"
#include "osa/KXPlatform.h"

namespace {

RealNativeUI s_realNativeUI;
FakeNativeUI s_fakeNativeUI;
// Starts at the real object and is never null.
NativeUIParameters* s_current = &s_realNativeUI; // cocos thread

} // namespace

// cocos thread
cocos2d::Size RealNativeUI::GetSize()
{
    cocos2d::Director* director = cocos2d::Director::getInstanceIfExists();
    cocos2d::GLView* view = director ? director->getOpenGLView() : nullptr;
    // Without a director or a view the size is zero, so callers must cope with zero dimensions.
    return view ? view->getFrameSize() : cocos2d::Size::ZERO;
}

int RealNativeUI::GetDPI() { return cocos2d::Device::getDPI(); }

bool RealNativeUI::HasTouch() { return KXPlatform::HasTouch(); }

// cocos thread
void FakeNativeUIParameters(const cocos2d::Size& size, int dpi, FAKE_UI_TOUCH_SUPPORT touch)
{
    s_fakeNativeUI.m_size = size;
    s_fakeNativeUI.m_dpi = dpi;
    s_fakeNativeUI.m_touch = touch;
    // A margin kept from an earlier fake screen would not match the new size and DPI.
    s_fakeNativeUI.m_borderCache = -1;
    s_current = &s_fakeNativeUI;
}

// cocos thread
void RealNativeUIParameters() { s_current = &s_realNativeUI; }

NativeUIParameters& CurrentNativeUIParameters() { return *s_current; }

cocos2d::Size NativeUIRoot::GetSize() { return GetNativeUISize(); }
