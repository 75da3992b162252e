// Sizes and axis-aligned rectangles in points.
#pragma once

#include "cocos2d/math/Vec2.h"

namespace cocos2d {

// Plain width and height with no check on sign, so callers that need a real area test for it
// themselves.
class Size {
public:
    float width = 0.0f;
    float height = 0.0f;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}

    constexpr Size operator*(float s) const { return {width * s, height * s}; }
    constexpr Size operator/(float s) const { return {width / s, height / s}; }
    constexpr bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    constexpr bool operator!=(const Size& o) const { return !(*this == o); }
    // The tolerance is absolute and applies to width and height separately.
    bool equals(const Size& o, float tolerance = 1e-5f) const;

    static const Size ZERO;
};

// Only the origin and size are stored and the far edges are computed, so changing origin moves the
// whole rectangle, while changing size moves only the maximum edges.
class Rect {
public:
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    constexpr Rect(const Vec2& o, const Size& s) : origin(o), size(s) {}

    float getMinX() const { return origin.x; }
    float getMidX() const { return origin.x + size.width / 2.0f; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMidY() const { return origin.y + size.height / 2.0f; }
    float getMaxY() const { return origin.y + size.height; }

    // Edges count as inside.
    bool containsPoint(const Vec2& point) const;
    // Shared edges or corners are enough to intersect.
    bool intersectsRect(const Rect& other) const;
    // The smallest rectangle holding both.
    Rect unionWithRect(const Rect& other) const;
    // Compares origin and size, not the far edges, each within the tolerance.
    bool equals(const Rect& o, float tolerance = 1e-5f) const;
    // Exact comparison; use equals for rectangles that went through a transform, where rounding
    // shifts the values.
    constexpr bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }

    static const Rect ZERO;
};

} // namespace cocos2d
