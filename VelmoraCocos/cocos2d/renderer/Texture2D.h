// A 2D texture: pixels of one format, their size in texels and the content size in
// points that sprites take from it.
//
// initWithData reads at most the length it is given and fills the rest of the texture
// with zeros, so a caller may hand over fewer bytes than the texture holds (three planes
// of a four-plane planar picture). Without a current GL context the pixels are kept and
// go to GL at the first draw (getName), so textures can be made and updated in tests
// that have no window. Rows are tightly packed: the unpack alignment follows from each
// upload's row length.
//
// Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Geometry.h"
#include "cocos2d/renderer/GL.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cocos2d {

class Image;

class Texture2D : public Ref {
public:
    // The engine's numbering. Of these, the layer keeps BGRA8888, RGBA8888, A8 and I8;
    // the others are refused.
    enum class PixelFormat : int {
        NONE = -1,
        AUTO = 0,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
    };

    // The largest side accepted, whatever the GL implementation allows.
    static constexpr int MAX_SIDE = 16384;

    // With one reference, held by the caller.
    Texture2D();
    ~Texture2D() override;

    // Bytes per texel of a kept format; 0 for the others.
    static size_t getBytesPerPixel(PixelFormat format);

    // The texture becomes pixelsWide x pixelsHigh texels of the format, with the first
    // dataLen bytes of data (null or 0: none) and zeros after them. Anything held before
    // is dropped. False, leaving the texture empty, for a format that is not kept, a side
    // outside 1..MAX_SIDE (or the GL maximum) or a negative length.
    bool initWithData(const void* data, ptrdiff_t dataLen, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
                      const Size& contentSize);
    // The image's pixels, format and premultiplication; the content size is its size.
    bool initWithImage(Image* image);

    // Replaces the texels of the rectangle (x, y, width, height) with width x height
    // tightly packed texels from data. A rectangle not wholly inside the texture, or data
    // shorter than the rectangle, is refused with a log line and changes nothing.
    bool updateWithData(const void* data, size_t dataLen, int offsetX, int offsetY, int width, int height);
    // The same, trusting data to hold the whole rectangle.
    bool updateWithData(const void* data, int offsetX, int offsetY, int width, int height);

    // Nearest-neighbour sampling, for pictures shown texel for pixel.
    void setAliasTexParameters();
    // Linear sampling (the default).
    void setAntiAliasTexParameters();
    bool isAntialiased() const { return _antialias; }

    // The GL name in the current context, sending kept pixels first; 0 without a context
    // or for an empty texture. A texture whose pixels went with an earlier context comes
    // back zero-filled, with a log line.
    GLuint getName();
    // Whether the texels are in GL (in the current context) rather than kept.
    bool isUploaded() const;

    PixelFormat getPixelFormat() const { return _pixelFormat; }
    int getPixelsWide() const { return _pixelsWide; }
    int getPixelsHigh() const { return _pixelsHigh; }
    const Size& getContentSize() const { return _contentSize; }
    Size getContentSizeInPixels() const { return Size(float(_pixelsWide), float(_pixelsHigh)); }
    float getMaxS() const { return 1.0f; }
    float getMaxT() const { return 1.0f; }
    // Colour channels already multiplied by alpha: sprites blend and tint accordingly.
    bool hasPremultipliedAlpha() const { return _premultipliedAlpha; }
    void setPremultipliedAlpha(bool premultiplied) { _premultipliedAlpha = premultiplied; }

private:
    void releaseGL();
    void makeEmpty();
    void applyTexParameters();
    bool uploadWhole(const uint8_t* data, size_t available);
    size_t byteSize() const;

    PixelFormat _pixelFormat = PixelFormat::NONE;
    int _pixelsWide = 0;
    int _pixelsHigh = 0;
    Size _contentSize;
    bool _antialias = true;
    bool _premultipliedAlpha = false;

    GLuint _name = 0;
    uint32_t _context = 0; // the context _name belongs to
    // The whole texture while it waits for a context.
    std::vector<uint8_t> _pending;
    bool _hasPending = false;
};

} // namespace cocos2d
