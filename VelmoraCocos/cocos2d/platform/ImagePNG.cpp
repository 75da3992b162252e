// PNG through libpng's simplified API, which keeps its error jumps to itself.
#include "cocos2d/platform/ImageDecode.h"

#include "log/KXLog.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace cocos2d {

// Works in two steps: the header is read first, then the pixels, with the size check and the
// allocation between them. out is filled only after the last step succeeds, so any failure leaves
// it reset with null pixels.
bool DecodePNG(const unsigned char* data, size_t dataLen, tDecodedImage& out)
{
    out = tDecodedImage();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, dataLen)) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: PNG refused: %s", image.message);
        png_image_free(&image);
        return false;
    }
    if (!ImageSizeAllowed("PNG", static_cast<long>(image.width), static_cast<long>(image.height))) {
        png_image_free(&image);
        return false;
    }
    // Must be read before the next line overwrites format: once RGBA is requested the flag is set
    // for opaque pictures too.
    const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    // Four bytes a pixel with no row padding: 100 x 50 gives 20000 bytes.
    const size_t length = PNG_IMAGE_SIZE(image);
    auto* pixels = static_cast<unsigned char*>(std::malloc(length));
    if (!pixels) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: out of memory for a PNG of %u x %u", image.width, image.height);
        png_image_free(&image);
        return false;
    }
    // The row stride of 0 means tightly packed rows from the top, which matches length.
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: PNG refused: %s", image.message);
        std::free(pixels);
        png_image_free(&image);
        return false;
    }
    out.pixels = pixels;
    out.length = length;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.hasAlpha = hasAlpha;
    png_image_free(&image);
    return true;
}

} // namespace cocos2d
