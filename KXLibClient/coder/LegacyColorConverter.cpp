#include "coder/LegacyColorConverter.h"

#include <algorithm>
#include <cstring>

// The row loops are written so the compiler vectorises them; a second copy built for
// AVX2 is chosen at load time where the processor has it, which keeps the conversion of
// a 720p picture well inside a millisecond. ThreadSanitizer instruments the resolver that
// chooses, and the resolver runs before ThreadSanitizer has started.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KX_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KX_ROW_KERNEL
#endif

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u; // R, G, B = 0 and 255 in memory order on little-endian

// (value >> 8) with a negative value giving 0 and a value above 65535 giving 255.
inline uint32_t Channel(int value)
{
    return static_cast<uint32_t>(std::clamp(value, 0, 65535) >> 8);
}

inline uint32_t Pixel(int luma, int red, int green, int blue)
{
    return Channel(luma + red) | (Channel(luma + green) << 8) | (Channel(luma + blue) << 16) | kOpaqueBlack;
}

inline int Luma(uint8_t Y)
{
    return 298 * Y - 4640; // 298 * (Y - 16) + 128, the 128 rounding the final shift
}

inline void Store(uint8_t* out, uint32_t pixel)
{
    std::memcpy(out, &pixel, 4);
}

// Pairs of pixels sharing one chroma sample (4:2:0 and 4:2:2 rows); `width` may be odd.
KX_ROW_KERNEL
void ConvertRowHalfChroma(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                          uint8_t* __restrict out, int width)
{
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        const int cu = u[i] - 128;
        const int cv = v[i] - 128;
        const int red = 409 * cv;
        const int green = -100 * cu - 208 * cv;
        const int blue = 516 * cu;
        Store(out + 8 * i, Pixel(Luma(y[2 * i]), red, green, blue));
        Store(out + 8 * i + 4, Pixel(Luma(y[2 * i + 1]), red, green, blue));
    }
    if (width & 1) {
        const int cu = u[pairs] - 128;
        const int cv = v[pairs] - 128;
        Store(out + 8 * pairs, Pixel(Luma(y[2 * pairs]), 409 * cv, -100 * cu - 208 * cv, 516 * cu));
    }
}

// One chroma sample a pixel (4:4:4 rows).
KX_ROW_KERNEL
void ConvertRowFullChroma(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                          uint8_t* __restrict out, int width)
{
    for (int i = 0; i < width; ++i) {
        const int cu = u[i] - 128;
        const int cv = v[i] - 128;
        Store(out + 4 * i, Pixel(Luma(y[i]), 409 * cv, -100 * cu - 208 * cv, 516 * cu));
    }
}

// Any other horizontal subsampling (4:1:1).
void ConvertRowShifted(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int shift)
{
    for (int i = 0; i < width; ++i) {
        const int cu = u[i >> shift] - 128;
        const int cv = v[i >> shift] - 128;
        Store(out + 4 * i, Pixel(Luma(y[i]), 409 * cv, -100 * cu - 208 * cv, 516 * cu));
    }
}

void FillBlack(uint8_t* out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
        Store(out + 4 * i, kOpaqueBlack);
}

} // namespace

void legacyColorConvertPixel(uint8_t Y, uint8_t U, uint8_t V, uint8_t out[4])
{
    const int cu = U - 128;
    const int cv = V - 128;
    Store(out, Pixel(Luma(Y), 409 * cv, -100 * cu - 208 * cv, 516 * cu));
}

bool legacyColorConverter(const tYUVPlanes& picture, int width, int height, uint8_t* out, size_t outSize)
{
    if (!picture.y || !picture.u || !picture.v || !out)
        return false;
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0)
        return false;
    if (picture.chromaShiftX < 0 || picture.chromaShiftX > 2 || picture.chromaShiftY < 0 || picture.chromaShiftY > 2)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (static_cast<size_t>(height) > outSize / rowBytes)
        return false;

    const int columns = std::min(width, picture.width);
    const int rows = std::min(height, picture.height);
    for (int row = 0; row < rows; ++row) {
        const int chromaRow = row >> picture.chromaShiftY;
        const uint8_t* y = picture.y + static_cast<ptrdiff_t>(row) * picture.yStride;
        const uint8_t* u = picture.u + static_cast<ptrdiff_t>(chromaRow) * picture.uStride;
        const uint8_t* v = picture.v + static_cast<ptrdiff_t>(chromaRow) * picture.vStride;
        uint8_t* line = out + static_cast<size_t>(row) * rowBytes;
        switch (picture.chromaShiftX) {
        case 0:
            ConvertRowFullChroma(y, u, v, line, columns);
            break;
        case 1:
            ConvertRowHalfChroma(y, u, v, line, columns);
            break;
        default:
            ConvertRowShifted(y, u, v, line, columns, picture.chromaShiftX);
            break;
        }
        FillBlack(line + static_cast<size_t>(columns) * 4, static_cast<size_t>(width - columns));
    }
    FillBlack(out + static_cast<size_t>(rows) * rowBytes, static_cast<size_t>(height - rows) * width);
    return true;
}
