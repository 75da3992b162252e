/*
 * Converts decoded pictures to four-byte pixels by one of two routes. Convert checks the sizes,
 * then asks LegacyPlanes whether the layout suits the integer converter; that one crops and pads
 * by itself, while the libswscale route writes the overlapping area and leaves the black borders
 * to Convert. The libswscale context is kept between pictures and rebuilt when the format or the
 * overlap changes. Refusals go through LogRefusedOnce, which keeps a run of them in one format to
 * a single line.
 */
#include "coder/H264PictureConverter.h"

#include "coder/LegacyColorConverter.h"
#include "log/KXLog.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u; // R, G, B = 0 and 255 in memory order on little-endian

// The picture as the own converter reads it, when its layout is one it can read: three
// 8-bit planes Y, U, V, one sample a byte, chroma subsampled by at most 4.
bool LegacyPlanes(const AVFrame& picture, tYUVPlanes& planes)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    if (!desc || desc->nb_components != 3)
        return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                       AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                       AV_PIX_FMT_FLAG_BAYER))
        return false;
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    // Component c must have plane c to itself, one byte a sample. NV12 fails at c = 1, because its
    // U samples sit two bytes apart; a 10-bit format fails on depth.
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        if (comp.plane != c || comp.depth != 8 || comp.step != 1 || comp.shift != 0 || comp.offset != 0)
            return false;
    }
    if (desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2)
        return false;
    planes.y = picture.data[0];
    planes.u = picture.data[1];
    planes.v = picture.data[2];
    planes.yStride = picture.linesize[0];
    planes.uStride = picture.linesize[1];
    planes.vStride = picture.linesize[2];
    planes.width = picture.width;
    planes.height = picture.height;
    planes.chromaShiftX = desc->log2_chroma_w;
    planes.chromaShiftY = desc->log2_chroma_h;
    return true;
}

void FillBlack(uint8_t* out, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(out + 4 * i, &kOpaqueBlack, 4);
}

} // namespace

CH264PictureConverter::~CH264PictureConverter()
{
    sws_freeContext(m_sws);
}

bool CH264PictureConverter::NeedsSwscale(int pixelFormat)
{
    // LegacyPlanes decides from the format alone and merely copies the plane pointers, so an
    // otherwise zeroed frame gives the same answer as a real picture.
    AVFrame probe{};
    probe.format = pixelFormat;
    tYUVPlanes planes;
    return !LegacyPlanes(probe, planes);
}

void CH264PictureConverter::LogRefusedOnce(int pixelFormat, const char* why)
{
    // Just the last refused format is remembered, so a second reason for the same format stays
    // silent, while formats that alternate log each time. The starting value -2 lets even format
    // -1 be logged.
    if (pixelFormat == m_refusedFormat)
        return;
    m_refusedFormat = pixelFormat;
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat));
    KXLogLine(LOG_LEVEL_ERROR, "H264 picture in pixel format %s (%d) not converted: %s", name ? name : "unknown",
              pixelFormat, why);
}

bool CH264PictureConverter::Convert(const AVFrame& picture, int width, int height, uint8_t* out, size_t outSize)
{
    if (!picture.data[0]) {
        LogRefusedOnce(picture.format, "no luma plane");
        return false;
    }
    // Dividing outSize avoids an overflow in width * height * 4. With width 1280 a row takes 5120
    // bytes, so 3686400 bytes have room for 720 rows, and one byte less for 719.
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0 || !out ||
        static_cast<size_t>(height) > outSize / (static_cast<size_t>(width) * 4)) {
        LogRefusedOnce(picture.format, "no room for the picture");
        return false;
    }

    tYUVPlanes planes;
    if (LegacyPlanes(picture, planes)) {
        if (legacyColorConverter(planes, width, height, out, outSize))
            return true;
        // Sizes, room and chroma shifts have passed by now, so a null U or V plane is what makes
        // the converter refuse.
        LogRefusedOnce(picture.format, "a plane is missing");
        return false;
    }

    const int columns = std::min(width, picture.width);
    const int rows = std::min(height, picture.height);
    if (!ConvertWithSwscale(picture, columns, rows, width, out))
        return false;
    // For a 640x360 picture in a 1280x720 output, each of the 360 converted rows gets 640 black
    // pixels on the right, then the 360 rows below take 460800 more.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (columns < width) {
        for (int row = 0; row < rows; ++row)
            FillBlack(out + row * rowBytes + static_cast<size_t>(columns) * 4, static_cast<size_t>(width - columns));
    }
    FillBlack(out + static_cast<size_t>(rows) * rowBytes, static_cast<size_t>(height - rows) * width);
    return true;
}

bool CH264PictureConverter::ConvertWithSwscale(const AVFrame& picture, int columns, int rows, int width, uint8_t* out)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture.format);
    if (!sws_isSupportedInput(format)) {
        LogRefusedOnce(picture.format, "libswscale cannot read it");
        return false;
    }
    // The output width is not part of the key: it only sets the stride, which is passed anew with
    // each picture.
    if (!m_sws || m_swsFormat != picture.format || m_swsColumns != columns || m_swsRows != rows) {
        sws_freeContext(m_sws);
        m_swsFormat = -1;
        // Same size in and out: libswscale only converts, and reads only the covered area.
        // Its fast chroma path is off by a few steps on deep 4:2:0 pictures; these are rare
        // enough to take the exact one.
        const int flags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        m_sws = sws_getContext(columns, rows, format, columns, rows, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
        if (!m_sws) {
            LogRefusedOnce(picture.format, "libswscale has no conversion for it");
            return false;
        }
        // The own converter's matrix and range, whatever the stream declares, so every
        // layout of one stream gives the same colours. RGB sources ignore it.
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(m_sws, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
        m_swsFormat = picture.format;
        m_swsColumns = columns;
        m_swsRows = rows;
    }
    uint8_t* destination[4] = {out, nullptr, nullptr, nullptr};
    // Rows are spaced by the full output width, not by columns, so each starts where Convert's
    // black fill expects it.
    const int destinationStride[4] = {width * 4, 0, 0, 0};
    const int written = sws_scale(m_sws, picture.data, picture.linesize, 0, rows, destination, destinationStride);
    if (written != rows) {
        LogRefusedOnce(picture.format, "libswscale failed");
        return false;
    }
    return true;
}
