// How overlays size and place themselves: the scale that makes an item a share of the
// screen height, a fixed height in points or a physical size in millimetres, the margin
// kept from the screen edge, and the conversion between the front end's transparency
// percent and engine opacity. Over the current UI parameters; cocos thread.
#pragma once

#include "cocos2d/math/Geometry.h"

#include <cstdint>

namespace cocos2d {
class Node;
}

cocos2d::Size GetNativeUISize();
int GetNativeUIDPI();
bool NativeUISupportsTouch();
// The height in points that the on-screen controls are designed for.
float GetUIReferenceHeight();
// The margin between overlays and the screen edge: 1/135 of the height. Computed on the
// first call and kept, whatever size later calls pass.
int GetNativeUIBorder(const cocos2d::Size& size);

float ScaleForScreenRelativeSize(const cocos2d::Size& size, float itemSize, float fraction);
float ScaleForFixedHeight(const cocos2d::Size& size, float itemSize, int height);
float ScaleForPhysicalSize(const cocos2d::Size& size, float itemSize, float millimetres);
float ScaleForMenuButton(const cocos2d::Size& size, int fixedHeight, float itemSize, float millimetres);

// Anchors the node bottom-left at (0, 0) and stretches it over the size; null: nothing.
void RecalculateFullscreenOverlay(cocos2d::Node* sprite, const cocos2d::Size& size);

// Transparency percent (0 opaque, 100 clear) of an opacity, rounded.
int64_t OpacityToTransparency(uint8_t opacity);
// Opacity of a transparency percent, kept to 8 bits.
uint8_t TransparencyToOpacity(int64_t percent);
