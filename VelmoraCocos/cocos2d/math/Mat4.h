// A 4x4 matrix in column-major order, the layout OpenGL takes: m[12], m[13], m[14]
// hold the translation.
#pragma once

#include "cocos2d/math/Geometry.h"

namespace cocos2d {

class Mat4 {
public:
    float m[16];

    // The identity.
    Mat4();
    // Values given row by row, as written on paper.
    Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
         float m32, float m33, float m34, float m41, float m42, float m43, float m44);

    static Mat4 createTranslation(float x, float y, float z);
    static Mat4 createScale(float x, float y, float z);
    // Counter-clockwise about the z axis, in radians.
    static Mat4 createRotationZ(float radians);
    static Mat4 createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear,
                                            float zFar);

    Mat4 operator*(const Mat4& other) const;
    Mat4& operator*=(const Mat4& other);
    bool operator==(const Mat4& other) const;
    bool operator!=(const Mat4& other) const { return !(*this == other); }
    bool equals(const Mat4& other, float tolerance = 1e-4f) const;

    bool isIdentity() const;
    // False, leaving the identity in out, when the matrix cannot be inverted.
    bool inverse(Mat4& out) const;
    Mat4 getInversed() const;

    // The point (x, y, 0, 1) through the matrix, perspective divide included.
    Vec2 transformPoint(const Vec2& point) const;
    // The direction (x, y, 0, 0) through the matrix.
    Vec2 transformVector(const Vec2& vector) const;
    // The axis-aligned rectangle around the rectangle's four corners through the matrix.
    Rect transformRect(const Rect& rect) const;

    static const Mat4 IDENTITY;
};

} // namespace cocos2d
