// A decoded picture: PNG (libpng) or JPEG (libjpeg), or raw pixels, always held as
// RGBA8888 rows from the top, tightly packed. PNG colours with alpha are multiplied by
// their alpha, as textures made from them expect; JPEG and raw pixels are kept as given.
//
// Pictures come from the page (avatars) as well as from the client's resources, so
// every decode is bounded: a side over MAX_SIDE, more than MAX_PIXELS pixels (refused
// before anything is allocated for them), a JPEG of more than MAX_JPEG_SCANS scans, and
// corrupt, truncated or empty data all give false and a log line.
//
// Any thread, one image at a time; the client uses it on the cocos thread.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/renderer/Texture2D.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cocos2d {

class Image : public Ref {
public:
    enum class Format { JPG, PNG, RAW_DATA, UNKNOWN };

    static constexpr int MAX_SIDE = 8192;
    static constexpr int64_t MAX_PIXELS = 32 * 1024 * 1024;
    static constexpr int MAX_JPEG_SCANS = 500;
    // Image files are read whole; a bigger one is refused.
    static constexpr size_t MAX_FILE_BYTES = 64 * 1024 * 1024;

    // With one reference, held by the caller.
    Image();
    ~Image() override;

    // The file at the path as given.
    bool initWithImageFile(const std::string& path);
    // PNG or JPEG bytes, told apart by their signatures.
    bool initWithImageData(const unsigned char* data, ptrdiff_t dataLen);
    // width x height pixels of four 8-bit components (RGBA), rows from the top; dataLen
    // must hold them all. Only 8 bits per component are taken.
    bool initWithRawData(const unsigned char* data, ptrdiff_t dataLen, int width, int height, int bitsPerComponent,
                         bool preMulti = false);
    // Back to the empty state (no pixels, size 0, format unknown, render format none, not
    // premultiplied), so that the image can be initialised again. Every init starts with it.
    void Reset();

    unsigned char* getData() const { return _data; }
    ptrdiff_t getDataLen() const { return _dataLen; }
    Format getFileType() const { return _fileType; }
    Texture2D::PixelFormat getRenderFormat() const { return _renderFormat; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    int getNumberOfMipmaps() const { return _data ? 1 : 0; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    // Whether the source had an alpha channel (or transparency), not just opaque pixels.
    bool hasAlpha() const { return _hasAlpha; }
    int getBitPerPixel() const { return _data ? 32 : 0; }

    static bool isPng(const unsigned char* data, size_t dataLen);
    static bool isJpg(const unsigned char* data, size_t dataLen);

private:
    // Takes ownership of a malloc'd buffer.
    void adopt(unsigned char* pixels, size_t length, int width, int height, Format format, bool hasAlpha,
               bool premultiplied);

    unsigned char* _data = nullptr; // malloc'd
    ptrdiff_t _dataLen = 0;
    int _width = 0;
    int _height = 0;
    Format _fileType = Format::UNKNOWN;
    Texture2D::PixelFormat _renderFormat = Texture2D::PixelFormat::NONE;
    bool _hasAlpha = false;
    bool _hasPremultipliedAlpha = false;
};

} // namespace cocos2d
