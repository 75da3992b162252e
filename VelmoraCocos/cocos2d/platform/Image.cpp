/*
 * Loads a picture from a file, from encoded bytes or from raw pixels into one owned buffer of four
 * bytes per pixel. initWithImageFile reads the bytes and passes them to initWithImageData, which
 * chooses the decoder by the leading bytes, not by the file name; that method and initWithRawData
 * both finish in adopt. Loading starts with Reset, so a failure leaves the image empty instead of
 * keeping the earlier picture.
 */
#include "cocos2d/platform/Image.h"

#include "cocos2d/platform/ImageDecode.h"

#include "log/KXLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cocos2d {

bool ImageSizeAllowed(const char* kind, long width, long height)
{
    // The sides are checked first and the product is taken in 64 bits, so it cannot overflow.
    if (width < 1 || height < 1 || width > Image::MAX_SIDE || height > Image::MAX_SIDE ||
        int64_t(width) * int64_t(height) > Image::MAX_PIXELS) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: a %s of %ld x %ld pixels is refused (sides up to %d, %lld pixels)", kind,
                  width, height, Image::MAX_SIDE, static_cast<long long>(Image::MAX_PIXELS));
        return false;
    }
    return true;
}

Image::Image() = default;

Image::~Image() { Reset(); }

void Image::Reset()
{
    // Buffers given to adopt must come from malloc, since they are freed here.
    std::free(_data);
    _data = nullptr;
    _dataLen = 0;
    _width = 0;
    _height = 0;
    _fileType = Format::UNKNOWN;
    _renderFormat = Texture2D::PixelFormat::NONE;
    _hasAlpha = false;
    _hasPremultipliedAlpha = false;
}

// Takes ownership of pixels without copying. It does not free an earlier buffer, so Reset must
// have run before.
void Image::adopt(unsigned char* pixels, size_t length, int width, int height, Format format, bool hasAlpha,
                  bool premultiplied)
{
    _data = pixels;
    _dataLen = static_cast<ptrdiff_t>(length);
    _width = width;
    _height = height;
    _fileType = format;
    _renderFormat = Texture2D::PixelFormat::RGBA8888;
    _hasAlpha = hasAlpha;
    _hasPremultipliedAlpha = premultiplied;
}

bool Image::isPng(const unsigned char* data, size_t dataLen)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // The length is tested first, so memcmp never reads past short data.
    return data && dataLen >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool Image::isJpg(const unsigned char* data, size_t dataLen)
{
    return data && dataLen >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

bool Image::initWithImageFile(const std::string& path)
{
    // Needed here as well as in initWithImageData, because a failure to open or read returns
    // before that is reached.
    Reset();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: cannot open '%s'", path.c_str());
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[64 * 1024];
    bool tooBig = false;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        // Zero means the end or an error; ferror tells them apart below, and must be asked before
        // fclose.
        if (got == 0)
            break;
        // Checked before the insert, so the vector never holds more than the limit; a file of
        // exactly MAX_FILE_BYTES is accepted.
        if (bytes.size() + got > MAX_FILE_BYTES) {
            tooBig = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (tooBig) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: '%s' is over %zu bytes", path.c_str(), MAX_FILE_BYTES);
        return false;
    }
    if (failed) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: cannot read '%s'", path.c_str());
        return false;
    }
    // An empty file arrives with length 0 and is refused there.
    if (!initWithImageData(bytes.data(), static_cast<ptrdiff_t>(bytes.size()))) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: '%s' could not be decoded", path.c_str());
        return false;
    }
    return true;
}

bool Image::initWithImageData(const unsigned char* data, ptrdiff_t dataLen)
{
    Reset();
    if (!data || dataLen <= 0) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: no data to decode");
        return false;
    }
    const size_t length = static_cast<size_t>(dataLen);
    tDecodedImage decoded;
    Format format = Format::UNKNOWN;
    if (isPng(data, length)) {
        format = Format::PNG;
        if (!DecodePNG(data, length, decoded))
            return false;
    } else if (isJpg(data, length)) {
        format = Format::JPG;
        if (!DecodeJPEG(data, length, decoded))
            return false;
    } else {
        KXLogLine(LOG_LEVEL_ERROR, "Image: %zu bytes that are neither PNG nor JPEG", length);
        return false;
    }
    // Colours with alpha are premultiplied, as sprites blend them.
    bool premultiplied = false;
    if (format == Format::PNG && decoded.hasAlpha) {
        unsigned char* p = decoded.pixels;
        for (size_t i = 0; i + 3 < decoded.length; i += 4) {
            const unsigned a = p[i + 3];
            // Scaling by 255 / 255 would change nothing, so opaque pixels are skipped.
            if (a == 255)
                continue;
            // Adding 127 rounds to the nearest value: 201 at alpha 128 gives (25728 + 127) / 255 =
            // 101, where plain division would give 100. Alpha 0 turns every colour to 0.
            p[i] = static_cast<unsigned char>((p[i] * a + 127) / 255);
            p[i + 1] = static_cast<unsigned char>((p[i + 1] * a + 127) / 255);
            p[i + 2] = static_cast<unsigned char>((p[i + 2] * a + 127) / 255);
        }
        premultiplied = true;
    }
    adopt(decoded.pixels, decoded.length, decoded.width, decoded.height, format, decoded.hasAlpha, premultiplied);
    return true;
}

bool Image::initWithRawData(const unsigned char* data, ptrdiff_t dataLen, int width, int height,
                            int bitsPerComponent, bool preMulti)
{
    Reset();
    if (bitsPerComponent != 8) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: raw data of %d bits per component is not supported", bitsPerComponent);
        return false;
    }
    if (!ImageSizeAllowed("raw picture", width, height))
        return false;
    // Four bytes per pixel, so 2 x 2 needs 16; the size check above must come first, as it rules
    // out negative sides.
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // A negative length is caught before the cast, which would make it huge. Longer data is
    // accepted, but only the first need bytes are copied.
    if (!data || dataLen < 0 || static_cast<size_t>(dataLen) < need) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: %td bytes of raw data for %d x %d pixels (%zu needed)", data ? dataLen : 0,
                  width, height, need);
        return false;
    }
    auto* pixels = static_cast<unsigned char*>(std::malloc(need));
    if (!pixels) {
        KXLogLine(LOG_LEVEL_ERROR, "Image: out of memory for %d x %d pixels", width, height);
        return false;
    }
    std::memcpy(pixels, data, need);
    // preMulti is recorded as the caller states it; the colours themselves are not changed.
    adopt(pixels, need, width, height, Format::RAW_DATA, true, preMulti);
    return true;
}

} // namespace cocos2d
