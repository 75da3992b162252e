// JPEG through libjpeg. Its errors leave by longjmp, so everything between setjmp and
// the end of the decode lives in one plain function that holds no C++ object: the jump
// skips no destructor. Warnings (corrupt or truncated data, which libjpeg would patch
// over with grey) end the decode too.
#include "cocos2d/platform/ImageDecode.h"
#include "cocos2d/platform/Image.h"

#include "log/KXLog.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace cocos2d {

namespace {

// The most libjpeg may allocate for one picture (a progressive picture keeps all its
// coefficients); beyond it the decode fails instead of growing.
constexpr long kMaxDecoderMemory = 320L * 1024 * 1024;

struct tJPEGError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct tJPEGProgress {
    jpeg_progress_mgr pub;
    int scanLimitHit;
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<tJPEGError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int msgLevel)
{
    // Level -1 is a warning: the data is corrupt or cut short.
    if (msgLevel < 0)
        ErrorExit(cinfo);
}

void ProgressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* progress = reinterpret_cast<tJPEGProgress*>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > Image::MAX_JPEG_SCANS) {
        progress->scanLimitHit = 1;
        auto* error = reinterpret_cast<tJPEGError*>(cinfo->err);
        std::snprintf(error->message, sizeof error->message, "more than %d scans", Image::MAX_JPEG_SCANS);
        std::longjmp(error->jump, 1);
    }
}

enum eJPEGResult { JPEG_DECODED, JPEG_FAILED, JPEG_TOO_BIG, JPEG_NO_MEMORY };

// The whole decode between setjmp and the last libjpeg call. Plain data only.
eJPEGResult DecodeJPEGPlain(const unsigned char* data, size_t dataLen, tDecodedImage* out, tJPEGError* error,
                            long* width, long* height)
{
    jpeg_decompress_struct cinfo;
    tJPEGProgress progress;
    unsigned char* volatile pixels = nullptr;
    std::memset(&progress, 0, sizeof progress);
    progress.pub.progress_monitor = &ProgressMonitor;

    cinfo.err = jpeg_std_error(&error->pub);
    error->pub.error_exit = &ErrorExit;
    error->pub.emit_message = &EmitMessage;
    error->message[0] = '\0';
    if (setjmp(error->jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(pixels);
        return JPEG_FAILED;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress.pub;
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(dataLen));
    jpeg_read_header(&cinfo, TRUE);
    *width = static_cast<long>(cinfo.image_width);
    *height = static_cast<long>(cinfo.image_height);
    if (!ImageSizeAllowed("JPEG", *width, *height)) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_TOO_BIG;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 4;
    const size_t length = rowBytes * cinfo.output_height;
    pixels = static_cast<unsigned char*>(std::malloc(length));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_NO_MEMORY;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    out->pixels = pixels;
    out->length = length;
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->hasAlpha = false;
    jpeg_destroy_decompress(&cinfo);
    return JPEG_DECODED;
}

} // namespace

bool DecodeJPEG(const unsigned char* data, size_t dataLen, tDecodedImage& out)
{
    out = tDecodedImage();
    tJPEGError error;
    long width = 0;
    long height = 0;
    switch (DecodeJPEGPlain(data, dataLen, &out, &error, &width, &height)) {
    case JPEG_DECODED:
        return true;
    case JPEG_TOO_BIG:
        return false; // logged by the size check
    case JPEG_NO_MEMORY:
        KXLogLine(LOG_LEVEL_ERROR, "Image: out of memory for a JPEG of %ld x %ld", width, height);
        return false;
    case JPEG_FAILED:
        break;
    }
    KXLogLine(LOG_LEVEL_ERROR, "Image: JPEG refused: %s", error.message[0] ? error.message : "unknown error");
    return false;
}

} // namespace cocos2d
