// Matrices, rectangles and colours.
#include "cocos2d/math/Color.h"
#include "cocos2d/math/Geometry.h"
#include "cocos2d/math/Mat4.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace cocos2d;

// Checks the matrix, rectangle and colour types against results worked out by hand. The matrix
// case first pins down the order of multiplication and the storage layout, then multiplies a set
// of matrices by their inverses from both sides and maps the window's corners through a
// projection. The second case probes the inclusive edges of rectangles and the clamping and
// rounding of colour conversions. The values are plain objects, so no node, director or GL context
// takes part.
TEST(Math, MatricesComposeAndInvert)
{
    const Mat4 t = Mat4::createTranslation(3, -2, 0);
    const Mat4 r = Mat4::createRotationZ(std::numbers::pi_v<float> / 2);
    // Traced for the point (1, 1): the scale gives (2, 4), the quarter turn (-4, 2), and the move
    // (-1, 0). Any other order of the three factors lands elsewhere.
    const Mat4 s = Mat4::createScale(2, 4, 1);
    // Rightmost first: scale, then turn, then move.
    EXPECT_TRUE((t * r * s).transformPoint(Vec2(1, 1)).equals(Vec2(3 - 4, -2 + 2)));
    const Mat4 rows(1, 2, 0, 4, 0, 1, 0, -3, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_EQ(rows.m[12], 4.0f); // row-major arguments, column-major storage
    EXPECT_EQ(rows.m[4], 2.0f);
    const Mat4 cases[] = {t, r, s, t * r * s, rows, Mat4::createOrthographicOffCenter(0, 1920, 0, 1080, -1024, 1024)};
    for (const Mat4& m : cases) {
        Mat4 inverse;
        ASSERT_TRUE(m.inverse(inverse));
        EXPECT_TRUE((m * inverse).equals(Mat4::IDENTITY));
        EXPECT_TRUE((inverse * m).equals(Mat4::IDENTITY));
    }
    Mat4 out;
    // A zero scale on x makes the determinant 0, so there is no inverse: the call reports false
    // and the output reads as identity.
    EXPECT_FALSE(Mat4::createScale(0, 1, 1).inverse(out));
    EXPECT_TRUE(out.isIdentity());
    // The window's corners map to the corners of clip space.
    const Mat4 ortho = Mat4::createOrthographicOffCenter(0, 1920, 0, 1080, -1024, 1024);
    EXPECT_TRUE(ortho.transformPoint(Vec2(0, 0)).equals(Vec2(-1, -1)));
    EXPECT_TRUE(ortho.transformPoint(Vec2(1920, 1080)).equals(Vec2(1, 1)));
}

TEST(Math, RectanglesAndColours)
{
    const Rect a(0, 0, 10, 10);
    EXPECT_TRUE(a.containsPoint(Vec2(10, 10)));
    EXPECT_FALSE(a.containsPoint(Vec2(10.01f, 5)));
    // The two share just the corner point (10, 10), and touching counts as intersecting.
    EXPECT_TRUE(a.intersectsRect(Rect(10, 10, 5, 5)));
    EXPECT_FALSE(a.intersectsRect(Rect(11, 0, 5, 5)));
    // The union spans x from -5 to 10 and y from 0 to 21, hence 15 by 21.
    EXPECT_EQ(a.unionWithRect(Rect(-5, 20, 1, 1)), Rect(-5, 0, 15, 21));
    // Channels outside 0 to 1 are clamped, and 0.5 x 255 = 127.5 rounds up to 128.
    EXPECT_EQ(Color4B(Color4F(1.0f, 0.5f, -1.0f, 2.0f)), Color4B(255, 128, 0, 255));
    EXPECT_EQ(Color3B(Color4B(1, 2, 3, 4)), Color3B(1, 2, 3));
    EXPECT_FLOAT_EQ(Color4F(Color3B(255, 0, 51)).b, 0.2f);
}

} // namespace
