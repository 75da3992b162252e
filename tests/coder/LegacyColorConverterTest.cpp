/*
 * Checks the conversion of planar YUV pictures to RGBA. The single-pixel function is first held
 * against values worked by hand, and then serves as the reference for whole pictures converted by
 * the picture function. Those runs cover chroma subsampling, odd sizes, outputs larger or smaller
 * than the picture, padded rows and each pairing of luma and chroma. The last test covers input
 * that must be refused. A fault in the single-pixel function would therefore mislead the later
 * tests too, so look at the first test first.
 */
#include "coder/LegacyColorConverter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Rgba = std::array<uint8_t, 4>;

// Turns the channels into decimal digits; a uint8_t streamed directly would print as a character.
std::string Show(const Rgba& p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

// Inputs are limited range, with luma from 16 to 235 and 128 as neutral chroma. Mid grey follows
// from that scale: (126 - 16) * 255 / 219 is about 128.
struct PixelCase {
    const char* name;
    uint8_t y, u, v;
    Rgba expected;
};

// Expected values worked by hand from the integer formula.
const PixelCase kPixels[] = {
    {"black", 16, 128, 128, {0, 0, 0, 255}},
    {"white", 235, 128, 128, {255, 255, 255, 255}},
    {"luma below black clamps", 0, 128, 128, {0, 0, 0, 255}},
    {"luma above white clamps", 255, 128, 128, {255, 255, 255, 255}},
    {"mid grey", 126, 128, 128, {128, 128, 128, 255}},
    // BT.601 red, green and blue as a limited-range encoder writes them.
    {"red", 81, 90, 240, {255, 0, 0, 255}},
    {"green", 145, 54, 34, {0, 255, 1, 255}},
    {"blue", 41, 240, 110, {0, 0, 255, 255}},
    {"chroma extremes clamp", 128, 255, 0, {0, 185, 255, 255}},
};

TEST(LegacyColorConverter, PixelsFollowTheIntegerFormula)
{
    for (const PixelCase& c : kPixels) {
        Rgba out{};
        legacyColorConvertPixel(c.y, c.u, c.v, out.data());
        EXPECT_EQ(Show(out), Show(c.expected)) << c.name;
    }
}

// A picture whose planes are separate heap blocks of exactly their size, so reading past
// any of them shows under ASan.
struct Picture {
    // The shifts are the powers of two by which chroma is reduced: 1 and 1 is 4:2:0, 2 and 0 is
    // 4:1:1.
    int width, height, shiftX, shiftY;
    std::unique_ptr<uint8_t[]> y, u, v;
    // Rounds up, so a last odd column still has a chroma sample: a width of 15 with shift 1 gives
    // (15 + 1) >> 1 = 8.
    int chromaWidth() const { return (width + (1 << shiftX) - 1) >> shiftX; }
    int chromaHeight() const { return (height + (1 << shiftY) - 1) >> shiftY; }

    Picture(int w, int h, int sx, int sy) : width(w), height(h), shiftX(sx), shiftY(sy)
    {
        y = std::make_unique<uint8_t[]>(static_cast<size_t>(w) * h);
        u = std::make_unique<uint8_t[]>(static_cast<size_t>(chromaWidth()) * chromaHeight());
        v = std::make_unique<uint8_t[]>(static_cast<size_t>(chromaWidth()) * chromaHeight());
        // Luma stays within 16 to 235 and runs through all 220 values before repeating, since 37
        // and 220 share no factor. Neighbouring pixels thus differ, and a read from the wrong
        // column or row shows up.
        for (int i = 0; i < w * h; ++i)
            y[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
        for (int i = 0; i < chromaWidth() * chromaHeight(); ++i) {
            u[i] = static_cast<uint8_t>(40 + (i * 53) % 180);
            v[i] = static_cast<uint8_t>(30 + (i * 71) % 200);
        }
    }
    // Only lends pointers to the blocks, so the Picture must outlive the planes. Each stride
    // equals its plane's width, as there is no padding.
    tYUVPlanes planes() const
    {
        return tYUVPlanes{y.get(), u.get(), v.get(), width, chromaWidth(), chromaWidth(), width, height, shiftX, shiftY};
    }
    Rgba expected(int col, int row) const
    {
        // Several pixels share one chroma sample. In the 15 by 7 picture at 4:2:0, pixel 14 of row
        // 6 uses 3 * 8 + 7 = 31, the last of its 8 * 4 samples.
        const int c = (row >> shiftY) * chromaWidth() + (col >> shiftX);
        Rgba p{};
        legacyColorConvertPixel(y[row * width + col], u[c], v[c], p.data());
        return p;
    }
};

Rgba At(const std::vector<uint8_t>& out, int width, int col, int row)
{
    const size_t i = (static_cast<size_t>(row) * width + col) * 4;
    return {out[i], out[i + 1], out[i + 2], out[i + 3]};
}

// Picture and output sizes are independent, so either may be larger in each direction.
struct LayoutCase {
    const char* name;
    int pictureWidth, pictureHeight, shiftX, shiftY;
    int outWidth, outHeight;
};

const LayoutCase kLayouts[] = {
    {"4:2:0 even", 16, 8, 1, 1, 16, 8},
    {"4:2:0 odd width and height", 15, 7, 1, 1, 15, 7},
    {"4:2:2", 10, 6, 1, 0, 10, 6},
    {"4:4:4", 9, 5, 0, 0, 9, 5},
    {"4:1:1", 12, 4, 2, 0, 12, 4},
    {"4:2:0 into a larger output", 10, 6, 1, 1, 16, 9},
    {"4:2:0 into a smaller output", 17, 11, 1, 1, 8, 4},
    {"4:2:0 wider but shorter output", 9, 9, 1, 1, 14, 3},
    {"4:4:4 one pixel", 1, 1, 0, 0, 1, 1},
};

TEST(LegacyColorConverter, ConvertsTheCoveredAreaAndBlackensTheRest)
{
    for (const LayoutCase& c : kLayouts) {
        const Picture picture(c.pictureWidth, c.pictureHeight, c.shiftX, c.shiftY);
        // Prefilled with a value that is never a correct alpha, so a pixel the converter leaves
        // out cannot pass as black.
        std::vector<uint8_t> out(static_cast<size_t>(c.outWidth) * c.outHeight * 4, 0x5A);
        ASSERT_TRUE(legacyColorConverter(picture.planes(), c.outWidth, c.outHeight, out.data(), out.size()))
            << c.name;
        int wrong = 0;
        for (int row = 0; row < c.outHeight && wrong < 3; ++row) {
            for (int col = 0; col < c.outWidth && wrong < 3; ++col) {
                // A 9 by 9 picture in a 14 by 3 output covers columns 0 to 8; columns 9 to 13 must
                // be opaque black, and the picture's rows from 3 on go unused.
                const bool covered = col < c.pictureWidth && row < c.pictureHeight;
                const Rgba want = covered ? picture.expected(col, row) : Rgba{0, 0, 0, 255};
                const Rgba got = At(out, c.outWidth, col, row);
                if (got != want) {
                    ++wrong;
                    ADD_FAILURE() << c.name << ": pixel " << col << "," << row << " is " << Show(got) << ", want "
                                  << Show(want);
                }
            }
        }
    }
}

// Rows wide enough for the vector kernels, with a tail past their last whole run, in
// which every luma value meets every chroma pair at an even and at an odd pixel: pair i
// of row V in picture U has luma i and 255 - i and chroma (U + i, V + 3 i).
TEST(LegacyColorConverter, EveryColourOfAPairedRowFollowsTheFormula)
{
    // The odd width leaves pair 263 with an even pixel only. The first 256 pairs already hold
    // every luma value at both positions; the rest repeat some of them as the row's tail.
    constexpr int kWidth = 527, kPairs = (kWidth + 1) / 2, kRows = 256;
    std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kRows), u(static_cast<size_t>(kPairs) * kRows),
        v(static_cast<size_t>(kPairs) * kRows), out(static_cast<size_t>(kWidth) * kRows * 4);
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            const int i = col / 2;
            y[static_cast<size_t>(row) * kWidth + col] = static_cast<uint8_t>(col % 2 ? 255 - i : i);
        }
    }
    // No vertical subsampling, so each row has its own chroma and can stand for one V. The planes
    // point into the vectors, which are refilled in place and must not be resized in the loop.
    const tYUVPlanes planes{y.data(), u.data(), v.data(), kWidth, kPairs, kPairs, kWidth, kRows, 1, 0};
    for (int U = 0; U < 256; ++U) {
        for (int row = 0; row < kRows; ++row) {
            for (int i = 0; i < kPairs; ++i) {
                // The sums wrap at 256, which is what makes the cover complete. Luma 10 at an even
                // pixel meets chroma (5, 7) in pair 10 with U = 251 and row 233, as 251 + 10 and
                // 233 + 30 wrap to 5 and 7.
                u[static_cast<size_t>(row) * kPairs + i] = static_cast<uint8_t>(U + i);
                v[static_cast<size_t>(row) * kPairs + i] = static_cast<uint8_t>(row + 3 * i);
            }
        }
        ASSERT_TRUE(legacyColorConverter(planes, kWidth, kRows, out.data(), out.size()));
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kWidth; ++col) {
                const size_t c = static_cast<size_t>(row) * kPairs + col / 2;
                Rgba want{};
                legacyColorConvertPixel(y[static_cast<size_t>(row) * kWidth + col], u[c], v[c], want.data());
                const Rgba got = At(out, kWidth, col, row);
                if (got != want) {
                    // Ends the test at the first mismatch; a broken kernel could otherwise report
                    // millions of pixels.
                    FAIL() << "picture " << U << ", pixel " << col << "," << row << " is " << Show(got) << ", want "
                           << Show(want);
                }
            }
        }
    }
}

TEST(LegacyColorConverter, RowStridesBeyondTheWidthAreSkipped)
{
    // Line sizes as a decoder pads them: 32 bytes for a 6-pixel row.
    const int width = 6, height = 4, stride = 32, chromaStride = 32;
    // White padding exposes a converter that ignores the stride: row 1 starts at y[32], while y[6]
    // is already padding. Four rows at shift 1 need two chroma rows.
    std::vector<uint8_t> y(stride * height, 235), u(chromaStride * 2, 128), v(chromaStride * 2, 128);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            y[row * stride + col] = 16; // black inside the picture, white in the padding
    const tYUVPlanes planes{y.data(), u.data(), v.data(), stride, chromaStride, chromaStride, width, height, 1, 1};
    std::vector<uint8_t> out(width * height * 4);
    ASSERT_TRUE(legacyColorConverter(planes, width, height, out.data(), out.size()));
    for (int i = 0; i < width * height; ++i)
        ASSERT_EQ(Show(At(out, width, i % width, i / width)), "0,0,0,255") << "pixel " << i;
}

TEST(LegacyColorConverter, RefusesWhatItCannotConvert)
{
    const Picture picture(8, 8, 1, 1);
    std::vector<uint8_t> out(8 * 8 * 4, 0x5A);
    // Each case differs in one respect from a call with an 8 by 8 picture and a 256-byte output,
    // so the refusal can be put down to that.
    struct Refusal {
        const char* name;
        tYUVPlanes planes;
        int width, height;
        size_t outSize;
    };
    tYUVPlanes noLuma = picture.planes();
    noLuma.y = nullptr;
    tYUVPlanes noChroma = picture.planes();
    noChroma.v = nullptr;
    tYUVPlanes emptyPicture = picture.planes();
    emptyPicture.width = 0;
    tYUVPlanes badShift = picture.planes();
    // A shift of 2 is accepted in the layouts above, so 3 is the first value past the range.
    badShift.chromaShiftX = 3;
    const Refusal refusals[] = {
        {"no luma plane", noLuma, 8, 8, out.size()},
        {"no V plane", noChroma, 8, 8, out.size()},
        {"empty picture", emptyPicture, 8, 8, out.size()},
        {"shift of 3", badShift, 8, 8, out.size()},
        {"output of no width", picture.planes(), 0, 8, out.size()},
        {"output one byte short", picture.planes(), 8, 8, out.size() - 1},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(legacyColorConverter(r.planes, r.width, r.height, out.data(), r.outSize)) << r.name;
        // The buffer is shared by all cases, so a first byte written by one case fails the later
        // ones as well; look at the first failure.
        EXPECT_EQ(out[0], 0x5A) << r.name << ": the output was written";
    }
}

} // namespace
