// Turns a picture from the H.264 decoder into the stage's output: width x height pixels
// R, G, B, 255 (KX_FORMAT_JSXRGB), row after row.
//
// 8-bit planar YUV (4:2:0 in either range, 4:2:2, 4:4:4) goes through the stage's own
// integer converter. Every other layout the decoder can produce (high bit depths, RGB
// coded as GBR planes, grey, semi-planar) goes through libswscale with the same BT.601
// limited-range matrix, so one stream looks the same whatever its chroma layout.
//
// One owner, one thread at a time (the engine thread in the client).
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwsContext;

class CH264PictureConverter {
public:
    CH264PictureConverter() = default;
    ~CH264PictureConverter();
    CH264PictureConverter(const CH264PictureConverter&) = delete;
    CH264PictureConverter& operator=(const CH264PictureConverter&) = delete;

    // Writes width x height pixels at out. Only the area both the picture and the output
    // cover is converted; the rest is opaque black. False, with a log line, when the
    // picture has no luma plane, its layout cannot be converted, or outSize is smaller
    // than width * height * 4.
    bool Convert(const AVFrame& picture, int width, int height, uint8_t* out, size_t outSize);

    // Whether the picture's layout goes through libswscale rather than the own converter.
    static bool NeedsSwscale(int pixelFormat);

private:
    bool ConvertWithSwscale(const AVFrame& picture, int columns, int rows, int width, uint8_t* out);
    void LogRefusedOnce(int pixelFormat, const char* why);

    SwsContext* m_sws = nullptr;
    int m_swsFormat = -1;
    int m_swsColumns = 0;
    int m_swsRows = 0;
    int m_refusedFormat = -2; // the last format refused, so a stream of them logs once
};
