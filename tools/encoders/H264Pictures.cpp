/*
 * Computes RGBA test pictures from integer arithmetic alone. The gradient and moving pictures
 * share PutGradient, and the moving one then paints its box on top. A width or height of zero or
 * less gives an empty picture.
 */
#include "encoders/H264Pictures.h"

#include <algorithm>

namespace {

void PutGradient(std::vector<uint8_t>& picture, int width, int height, int shift, bool stripes)
{
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const int x = (col + shift) % width;
            uint8_t* p = &picture[(static_cast<size_t>(row) * width + col) * 4];
            // The divisors limit the slope on small pictures and the total rise on large ones. Red
            // climbs at most 170 / 340, half a step a pixel, and ends no higher than 40 + 85 =
            // 125, so the 24 added below still fits a byte.
            int red = 40 + x * 170 / std::max(340, 2 * (width - 1));
            int green = 30 + row * 190 / std::max(380, 2 * (height - 1));
            const int blue = 200 - (x + row) * 150 / std::max(600, 4 * (width + height - 2));
            // Cells of 4 columns by 6 rows alternate like a chessboard, and follow the scroll
            // because they use x rather than col.
            if (stripes && ((x / 4 + row / 6) & 1)) {
                red += 24;
                green += 16;
            }
            p[0] = static_cast<uint8_t>(red);
            p[1] = static_cast<uint8_t>(green);
            p[2] = static_cast<uint8_t>(blue);
            p[3] = 255;
        }
    }
}

} // namespace

std::vector<uint8_t> KXMakeSolidPicture(int width, int height, tRgba colour)
{
    std::vector<uint8_t> picture(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    for (size_t i = 0; i < picture.size(); i += 4)
        std::copy(colour.begin(), colour.end(), picture.begin() + static_cast<long>(i));
    return picture;
}

std::vector<uint8_t> KXMakeGradientPicture(int width, int height)
{
    std::vector<uint8_t> picture(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    PutGradient(picture, width, height, 0, false);
    return picture;
}

std::vector<uint8_t> KXMakeMovingPicture(int width, int height, int index)
{
    std::vector<uint8_t> picture(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    if (picture.empty())
        return picture;
    PutGradient(picture, width, height, index * 3, true);
    // At 320x240 the box is 40 wide, so picture 50 puts it at left 350 % 280 = 70 and top 250 %
    // 200 = 50. index must not be negative, as the remainder would then place the box outside the
    // buffer. max(1, ...) avoids a zero divisor when the box is as large as the picture.
    const int box = std::max(8, std::min(width, height) / 6);
    const int left = (index * 7) % std::max(1, width - box);
    const int top = (index * 5) % std::max(1, height - box);
    for (int row = top; row < std::min(height, top + box); ++row)
        for (int col = left; col < std::min(width, left + box); ++col)
            std::fill_n(&picture[(static_cast<size_t>(row) * width + col) * 4], 3, uint8_t{235});
    return picture;
}
