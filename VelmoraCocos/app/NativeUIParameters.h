// The screen as overlays size themselves by: its size in points, its DPI and whether it
// has touch. One parameters object is current for the whole process: the real one,
// unless a test installs the fake one with FakeNativeUIParameters.
//
// Cocos thread; the current pointer and the border cache are not guarded.
#pragma once

#include "cocos2d/math/Geometry.h"

#include <cstdint>

class NativeUIParameters {
public:
    virtual cocos2d::Size GetSize() = 0;
    virtual int GetDPI() = 0;
    virtual bool HasTouch() = 0;
    virtual ~NativeUIParameters() = default;

    // The screen-edge margin, -1 until first computed; kept from then on.
    int32_t m_borderCache = -1;
};

// The window's frame size, the device DPI and the platform's touch flag.
class RealNativeUI : public NativeUIParameters {
public:
    cocos2d::Size GetSize() override;
    int GetDPI() override;
    bool HasTouch() override;
};

// 0 means touch is supported; any other value that it is not.
enum FAKE_UI_TOUCH_SUPPORT : int32_t {
    FAKE_UI_HAS_TOUCH = 0,
    FAKE_UI_NO_TOUCH = 1,
};

class FakeNativeUI : public NativeUIParameters {
public:
    cocos2d::Size GetSize() override { return m_size; }
    int GetDPI() override { return m_dpi; }
    bool HasTouch() override { return m_touch == FAKE_UI_HAS_TOUCH; }

    cocos2d::Size m_size;
    int m_dpi = 0;
    FAKE_UI_TOUCH_SUPPORT m_touch = FAKE_UI_NO_TOUCH;
};

// Fills the fake parameters, resets their border cache and makes them current. Nothing
// in the client calls it.
void FakeNativeUIParameters(const cocos2d::Size& size, int dpi, FAKE_UI_TOUCH_SUPPORT touch);
// Makes the real parameters current again (tests).
void RealNativeUIParameters();
// The current parameters object.
NativeUIParameters& CurrentNativeUIParameters();
