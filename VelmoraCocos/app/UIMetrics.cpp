/*
 * Computes overlay scales and margins from the current UI parameters, and converts between
 * transparency percent and opacity. The scale functions return the factor by which an item of
 * itemSize must be multiplied, so itemSize must not be 0. ScaleForMenuButton combines the
 * fixed-height and physical-size rules, and the physical one depends on the DPI.
 */
#include "app/UIMetrics.h"

#include "app/NativeUIParameters.h"
#include "cocos2d/2d/Node.h"

#include <algorithm>
#include <cmath>

namespace {

// Millimetres per inch as the overlays were tuned with (not 25.4).
constexpr float kMillimetresPerInch = 25.0f;
// Screens shorter than this shrink physical requests in proportion.
constexpr float kShortScreenMillimetres = 77.0f;
constexpr float kSmallestPhysicalMillimetres = 6.0f;

} // namespace

cocos2d::Size GetNativeUISize() { return CurrentNativeUIParameters().GetSize(); }

int GetNativeUIDPI() { return CurrentNativeUIParameters().GetDPI(); }

bool NativeUISupportsTouch() { return CurrentNativeUIParameters().HasTouch(); }

float GetUIReferenceHeight() { return 120.0f; }

int GetNativeUIBorder(const cocos2d::Size& size)
{
    NativeUIParameters& parameters = CurrentNativeUIParameters();
    // Single precision on purpose: 1080 gives 8 here, where a double product truncates to 7.
    if (parameters.m_borderCache < 0)
        parameters.m_borderCache = static_cast<int32_t>(size.height * 0.0074074073f);
    return parameters.m_borderCache;
}

float ScaleForScreenRelativeSize(const cocos2d::Size& size, float itemSize, float fraction)
{
    return fraction * size.height / itemSize;
}

float ScaleForFixedHeight(const cocos2d::Size& size, float itemSize, int height)
{
    const float share = static_cast<float>(height) / size.height;
    return share * size.height / itemSize;
}

// With height 1000 and DPI 500 the screen is 50 mm high. A request of 10 mm shrinks to 10 * 50 /
// 77 = 6.49 mm, which for an item of 100 gives a scale of about 1.3. A request of 8 mm shrinks to
// 5.19, is raised to 6 and gives 1.2.
float ScaleForPhysicalSize(const cocos2d::Size& size, float itemSize, float millimetres)
{
    const float mmHeight = size.height / static_cast<float>(GetNativeUIDPI()) * kMillimetresPerInch;
    float mm = millimetres;
    if (mmHeight < kShortScreenMillimetres)
        mm = mm * mmHeight / kShortScreenMillimetres;
    if (!(mm >= kSmallestPhysicalMillimetres)) // a NaN request too
        mm = kSmallestPhysicalMillimetres;
    return (mm / mmHeight) / (itemSize / size.height);
}

float ScaleForMenuButton(const cocos2d::Size& size, int fixedHeight, float itemSize, float millimetres)
{
    const bool touch = NativeUISupportsTouch();
    float scale = size.height * 0.05f / itemSize;
    if (touch)
        scale = std::max(scale, ScaleForPhysicalSize(size, itemSize, millimetres));
    if (fixedHeight != 0) {
        const float unit = ScaleForFixedHeight(size, itemSize, fixedHeight);
        // At most twice the fixed height, but on touch screens the 6 mm minimum wins over this
        // cap. With the 1000-high, 500 DPI screen, an item of 100 and fixedHeight 50, unit is 0.5
        // and the cap 1.0; the minimum of 1.2 is then rounded up to three units, 1.5.
        scale = std::min(scale, 2.0f * unit);
        if (touch) {
            const float minimum = ScaleForPhysicalSize(size, itemSize, kSmallestPhysicalMillimetres);
            if (scale < minimum)
                scale = std::ceil(minimum / unit) * unit;
        }
    }
    return scale;
}

void RecalculateFullscreenOverlay(cocos2d::Node* sprite, const cocos2d::Size& size)
{
    if (!sprite)
        return;
    sprite->setAnchorPoint(cocos2d::Vec2(0.0f, 0.0f));
    sprite->setPosition(0.0f, 0.0f);
    sprite->setContentSize(size);
}

int64_t OpacityToTransparency(uint8_t opacity)
{
    // In floating point: 128 gives 50 (integer division would give 49).
    return static_cast<int64_t>((255.0 - opacity) * 100.0 / 255.0 + 0.5);
}

uint8_t TransparencyToOpacity(int64_t percent)
{
    // 50 percent gives 127.5, cut to 127, and so opacity 128. 150 percent gives 382, which wraps
    // to 126 and so opacity 129.
    const double cut = std::trunc(static_cast<double>(percent) / 100.0 * 255.0);
    // Kept to 8 bits as an integer would wrap; fmod keeps the conversion defined for any percent.
    const double low = std::fmod(cut, 256.0);
    // fmod keeps the sign of its first argument, so a negative remainder is moved into 0 to 255:
    // -10 percent gives -25, then 231, and so opacity 24.
    const int wrapped = static_cast<int>(low < 0 ? low + 256.0 : low);
    return static_cast<uint8_t>(255 - wrapped);
}
