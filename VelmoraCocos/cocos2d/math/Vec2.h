// A 2D point or vector in points.
#pragma once

#include <cmath>

namespace cocos2d {

// A value type used for positions, offsets and anchor fractions alike; nothing marks which
// coordinate system a value is in, so the caller must keep track.
class Vec2 {
public:
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float xx, float yy) : x(xx), y(yy) {}

    constexpr Vec2 operator+(const Vec2& v) const { return {x + v.x, y + v.y}; }
    constexpr Vec2 operator-(const Vec2& v) const { return {x - v.x, y - v.y}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
    // Returns the vector itself so that calls can be chained.
    Vec2& operator+=(const Vec2& v)
    {
        x += v.x;
        y += v.y;
        return *this;
    }
    Vec2& operator-=(const Vec2& v)
    {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    // Exact comparison; use equals for computed values.
    constexpr bool operator==(const Vec2& v) const { return x == v.x && y == v.y; }
    constexpr bool operator!=(const Vec2& v) const { return !(*this == v); }

    // Each axis is tested on its own, so the accepted area is a square, not a circle.
    bool equals(const Vec2& v, float tolerance = 1e-5f) const
    {
        return std::fabs(x - v.x) <= tolerance && std::fabs(y - v.y) <= tolerance;
    }
    float length() const { return std::sqrt(x * x + y * y); }
    float distance(const Vec2& v) const { return (*this - v).length(); }
    // Exact test: -0.0 counts as zero, 1e-10 does not.
    bool isZero() const { return x == 0.0f && y == 0.0f; }

    // Declared here and defined in Geometry.cpp, as the class is incomplete at this point.
    static const Vec2 ZERO;
    static const Vec2 ONE;
    // Anchor points, as fractions of a node's content size.
    static const Vec2 ANCHOR_MIDDLE;
    // Here y grows upward: bottom is 0 and top is 1.
    static const Vec2 ANCHOR_BOTTOM_LEFT;
    static const Vec2 ANCHOR_TOP_LEFT;
    static const Vec2 ANCHOR_BOTTOM_RIGHT;
    static const Vec2 ANCHOR_TOP_RIGHT;
    static const Vec2 ANCHOR_MIDDLE_LEFT;
    static const Vec2 ANCHOR_MIDDLE_RIGHT;
    static const Vec2 ANCHOR_MIDDLE_TOP;
    static const Vec2 ANCHOR_MIDDLE_BOTTOM;
};

// Lets the scalar stand on the left.
inline constexpr Vec2 operator*(float s, const Vec2& v) { return v * s; }

using Point = Vec2;

} // namespace cocos2d
