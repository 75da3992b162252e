/*
 * Builds, combines, inverts and applies 4x4 transforms. An element sits at m[column * 4 + row],
 * and points are column vectors, so in a product the right-hand matrix acts first. The factories
 * start from the identity and overwrite only the elements they need. The 2D transforms take z as 0
 * and read only the columns for x, y and translation.
 */
#include "cocos2d/math/Mat4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cocos2d {

const Mat4 Mat4::IDENTITY;

Mat4::Mat4()
{
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

Mat4::Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
           float m32, float m33, float m34, float m41, float m42, float m43, float m44)
{
    const float rows[16] = {m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44};
    // Turns the row-by-row arguments into column-major storage: m12, at rows[1], is row 0, column
    // 1 and lands in m[4].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[c * 4 + r] = rows[r * 4 + c];
}

Mat4 Mat4::createTranslation(float x, float y, float z)
{
    Mat4 t;
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

Mat4 Mat4::createScale(float x, float y, float z)
{
    Mat4 s;
    s.m[0] = x;
    s.m[5] = y;
    s.m[10] = z;
    return s;
}

// A quarter turn has c = 0 and s = 1, so (1, 0) goes to (0, 1).
Mat4 Mat4::createRotationZ(float radians)
{
    Mat4 r;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

Mat4 Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear, float zFar)
{
    Mat4 o;
    // A box with no extent on some axis would divide by zero, so the result stays the identity.
    if (right == left || top == bottom || zFar == zNear)
        return o;
    // Maps the box to -1..1 on each axis. With left 0 and right 800, m[0] is 0.0025 and m[12] is
    // -1, so x = 800 gives 1. The z scale is negated: z = -zNear gives -1 and z = -zFar gives 1.
    o.m[0] = 2.0f / (right - left);
    o.m[5] = 2.0f / (top - bottom);
    o.m[10] = 2.0f / (zNear - zFar);
    o.m[12] = (left + right) / (left - right);
    o.m[13] = (top + bottom) / (bottom - top);
    o.m[14] = (zNear + zFar) / (zNear - zFar);
    return o;
}

// The product applies b first, then this matrix: a translation by 10 times a scale by 2 takes x =
// 1 to 12, not 22.
Mat4 Mat4::operator*(const Mat4& b) const
{
    // Summed into a separate matrix because both operands are read until the end; this also lets a
    // matrix be multiplied by itself.
    Mat4 out;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[k * 4 + r] * b.m[c * 4 + k];
            out.m[c * 4 + r] = sum;
        }
    }
    return out;
}

Mat4& Mat4::operator*=(const Mat4& other)
{
    *this = *this * other;
    return *this;
}

// Compares bytes, so 0.0 and -0.0 differ; use equals where rounding or signed zeros may occur.
bool Mat4::operator==(const Mat4& other) const { return std::memcmp(m, other.m, sizeof m) == 0; }

bool Mat4::equals(const Mat4& other, float tolerance) const
{
    for (int i = 0; i < 16; ++i)
        if (std::fabs(m[i] - other.m[i]) > tolerance)
            return false;
    return true;
}

bool Mat4::isIdentity() const { return *this == IDENTITY; }

bool Mat4::inverse(Mat4& out) const
{
    // Cofactor expansion over 2x2 minors of the upper and lower halves.
    const float a0 = m[0] * m[5] - m[1] * m[4];
    const float a1 = m[0] * m[6] - m[2] * m[4];
    const float a2 = m[0] * m[7] - m[3] * m[4];
    const float a3 = m[1] * m[6] - m[2] * m[5];
    const float a4 = m[1] * m[7] - m[3] * m[5];
    const float a5 = m[2] * m[7] - m[3] * m[6];
    const float b0 = m[8] * m[13] - m[9] * m[12];
    const float b1 = m[8] * m[14] - m[10] * m[12];
    const float b2 = m[8] * m[15] - m[11] * m[12];
    const float b3 = m[9] * m[14] - m[10] * m[13];
    const float b4 = m[9] * m[15] - m[11] * m[13];
    const float b5 = m[10] * m[15] - m[11] * m[14];
    // Each minor from the first two columns pairs with the complementary minor from the last two.
    const float det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    // Overwritten before the cofactors read m, so out must not be this same matrix.
    out = Mat4();
    // The limit is absolute, so very small scales count as singular: 1e-7 on both x and y gives a
    // determinant of 1e-14. The finite check also catches NaN, which passes the first comparison.
    if (std::fabs(det) <= 1e-12f || !std::isfinite(det))
        return false;
    const float inv = 1.0f / det;
    out.m[0] = (m[5] * b5 - m[6] * b4 + m[7] * b3) * inv;
    out.m[1] = (-m[1] * b5 + m[2] * b4 - m[3] * b3) * inv;
    out.m[2] = (m[13] * a5 - m[14] * a4 + m[15] * a3) * inv;
    out.m[3] = (-m[9] * a5 + m[10] * a4 - m[11] * a3) * inv;
    out.m[4] = (-m[4] * b5 + m[6] * b2 - m[7] * b1) * inv;
    out.m[5] = (m[0] * b5 - m[2] * b2 + m[3] * b1) * inv;
    out.m[6] = (-m[12] * a5 + m[14] * a2 - m[15] * a1) * inv;
    out.m[7] = (m[8] * a5 - m[10] * a2 + m[11] * a1) * inv;
    out.m[8] = (m[4] * b4 - m[5] * b2 + m[7] * b0) * inv;
    out.m[9] = (-m[0] * b4 + m[1] * b2 - m[3] * b0) * inv;
    out.m[10] = (m[12] * a4 - m[13] * a2 + m[15] * a0) * inv;
    out.m[11] = (-m[8] * a4 + m[9] * a2 - m[11] * a0) * inv;
    out.m[12] = (-m[4] * b3 + m[5] * b1 - m[6] * b0) * inv;
    out.m[13] = (m[0] * b3 - m[1] * b1 + m[2] * b0) * inv;
    out.m[14] = (-m[12] * a3 + m[13] * a1 - m[14] * a0) * inv;
    out.m[15] = (m[8] * a3 - m[9] * a1 + m[10] * a0) * inv;
    return true;
}

Mat4 Mat4::getInversed() const
{
    Mat4 out;
    // The result is dropped: a matrix that cannot be inverted yields the identity, so callers who
    // must know the difference use inverse.
    inverse(out);
    return out;
}

Vec2 Mat4::transformPoint(const Vec2& p) const
{
    const float x = m[0] * p.x + m[4] * p.y + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[13];
    const float w = m[3] * p.x + m[7] * p.y + m[15];
    // Affine matrices give w = 1 and skip the division; w = 0 has no finite point, so x and y are
    // returned undivided.
    if (w != 0.0f && w != 1.0f)
        return Vec2(x / w, y / w);
    return Vec2(x, y);
}

// Leaves out m[12] and m[13], so translation does not affect a direction, and never divides by w.
Vec2 Mat4::transformVector(const Vec2& v) const
{
    return Vec2(m[0] * v.x + m[4] * v.y, m[1] * v.x + m[5] * v.y);
}

Rect Mat4::transformRect(const Rect& rect) const
{
    // All four corners are needed because a rotation can make any of them the extreme. A quarter
    // turn takes (0, 0, 2, 1) to (-1, 0, 1, 2).
    const Vec2 corners[4] = {
        transformPoint(Vec2(rect.getMinX(), rect.getMinY())),
        transformPoint(Vec2(rect.getMaxX(), rect.getMinY())),
        transformPoint(Vec2(rect.getMinX(), rect.getMaxY())),
        transformPoint(Vec2(rect.getMaxX(), rect.getMaxY())),
    };
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const Vec2& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

} // namespace cocos2d
