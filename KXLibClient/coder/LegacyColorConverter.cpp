#include "coder/LegacyColorConverter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_AVX2_KERNEL 1
#endif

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
void ConvertRowHalfChromaScalar(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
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

#if defined(KX_AVX2_KERNEL)
// 4:2:0 and 4:2:2 rows, thirty-two pixels at a time in 16-bit lanes, twice as many a
// vector as the 32-bit formula allows. Each channel's value splits into a multiple of 256
// and a remainder that fits 16 bits (U' = U - 128, V' = V - 128):
//   red   298 Y - 4640 + 409 V'           = 256 (Y + V')   + (42 Y - 4640 + 153 V')
//   green 298 Y - 4640 - 100 U' - 208 V'  = 256 (Y - V')   + (42 Y - 4640 - 100 U' + 48 V')
//   blue  298 Y - 4640 + 516 U'           = 256 (Y + 2 U') + (42 Y - 4640 + 4 U')
// so value >> 8 is the first part plus the remainder >> 8, exactly, and the unsigned
// saturation of the pack is the clamp. The remainders stay within -24224..25501.
__attribute__((target("avx2"))) inline __m256i Channel16(__m256i y, __m256i luma, __m256i whole, __m256i rest)
{
    return _mm256_add_epi16(_mm256_add_epi16(y, whole), _mm256_srai_epi16(_mm256_add_epi16(luma, rest), 8));
}

// The even and the odd pixels' channel, clamped and back in pixel order: pixels 0..15 in
// the low half, 16..31 in the high half.
__attribute__((target("avx2"))) inline __m256i Interleave(__m256i even, __m256i odd)
{
    return _mm256_unpacklo_epi8(_mm256_packus_epi16(even, even), _mm256_packus_epi16(odd, odd));
}

// Returns how many pixels it converted: the whole 32-pixel runs of the row.
__attribute__((target("avx2"))) int ConvertRowHalfChromaAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                             uint8_t* out, int width)
{
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i lumaScale = _mm256_set1_epi16(42);
    const __m256i lumaOffset = _mm256_set1_epi16(4640);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
    int done = 0;
    for (; done + 32 <= width; done += 32) {
        const int pair = done / 2;
        const __m256i cu =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + pair))), bias);
        const __m256i cv =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + pair))), bias);
        const __m256i redRest = _mm256_mullo_epi16(cv, _mm256_set1_epi16(153));
        const __m256i greenRest =
            _mm256_add_epi16(_mm256_mullo_epi16(cu, _mm256_set1_epi16(-100)), _mm256_mullo_epi16(cv, _mm256_set1_epi16(48)));
        const __m256i blueRest = _mm256_slli_epi16(cu, 2);
        const __m256i greenWhole = _mm256_sub_epi16(_mm256_setzero_si256(), cv);
        const __m256i blueWhole = _mm256_slli_epi16(cu, 1);

        // Each 16-bit lane holds a pair: its low byte the even pixel, its high byte the odd.
        const __m256i luma8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + done));
        const __m256i yEven = _mm256_and_si256(luma8, lowBytes);
        const __m256i yOdd = _mm256_srli_epi16(luma8, 8);
        const __m256i lEven = _mm256_sub_epi16(_mm256_mullo_epi16(yEven, lumaScale), lumaOffset);
        const __m256i lOdd = _mm256_sub_epi16(_mm256_mullo_epi16(yOdd, lumaScale), lumaOffset);

        const __m256i red = Interleave(Channel16(yEven, lEven, cv, redRest), Channel16(yOdd, lOdd, cv, redRest));
        const __m256i green =
            Interleave(Channel16(yEven, lEven, greenWhole, greenRest), Channel16(yOdd, lOdd, greenWhole, greenRest));
        const __m256i blue =
            Interleave(Channel16(yEven, lEven, blueWhole, blueRest), Channel16(yOdd, lOdd, blueWhole, blueRest));

        // R, G, B, 255 a pixel; each half of a vector below holds four pixels, the low halves
        // from the first sixteen pixels and the high halves from the second.
        const __m256i rgLow = _mm256_unpacklo_epi8(red, green);   // 0..7 | 16..23
        const __m256i rgHigh = _mm256_unpackhi_epi8(red, green);  // 8..15 | 24..31
        const __m256i baLow = _mm256_unpacklo_epi8(blue, opaque);
        const __m256i baHigh = _mm256_unpackhi_epi8(blue, opaque);
        const __m256i p0 = _mm256_unpacklo_epi16(rgLow, baLow);   // 0..3 | 16..19
        const __m256i p1 = _mm256_unpackhi_epi16(rgLow, baLow);   // 4..7 | 20..23
        const __m256i p2 = _mm256_unpacklo_epi16(rgHigh, baHigh); // 8..11 | 24..27
        const __m256i p3 = _mm256_unpackhi_epi16(rgHigh, baHigh); // 12..15 | 28..31
        __m256i* to = reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(done));
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return done;
}

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

void ConvertRowHalfChroma(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    int done = 0;
#if defined(KX_AVX2_KERNEL)
    if (HaveAvx2())
        done = ConvertRowHalfChromaAvx2(y, u, v, out, width);
#endif
    // The rest of the row, and every row on a processor without AVX2, by the 32-bit formula.
    ConvertRowHalfChromaScalar(y + done, u + done / 2, v + done / 2, out + 4 * static_cast<size_t>(done), width - done);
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
