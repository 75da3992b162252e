/*
 * Holds one two-dimensional texture whose texels live either in GL or, until a context is current,
 * in a byte array in memory. initWithData checks the format and sides, then uploads at once or
 * fills that array; getName performs the delayed upload and drops the array. The GL name is stored
 * with the context it was made in and counts only while that context is current. Once uploaded, no
 * copy of the texels is kept here, so after a change of context getName can only supply a
 * zero-filled texture of the same size. Updates go to whichever place holds the texels.
 */
#include "cocos2d/renderer/Texture2D.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/Image.h"
#include "cocos2d/renderer/GLContext.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace cocos2d {

namespace {

struct tGLFormat {
    GLint internalFormat;
    GLenum format;
};

// BGRA is only an order of bytes in client memory; the texture itself is stored as GL_RGBA and GL
// swaps the channels on upload. Formats that give zeros here also have zero bytes per pixel, and
// initWithData refuses them on that ground.
tGLFormat GLFormatOf(Texture2D::PixelFormat format)
{
    switch (format) {
    case Texture2D::PixelFormat::BGRA8888:
        return {GL_RGBA, GL_BGRA};
    case Texture2D::PixelFormat::RGBA8888:
        return {GL_RGBA, GL_RGBA};
    case Texture2D::PixelFormat::A8:
        return {GL_ALPHA, GL_ALPHA};
    case Texture2D::PixelFormat::I8:
        return {GL_LUMINANCE, GL_LUMINANCE};
    default:
        return {0, 0};
    }
}

// Rows are tightly packed, so the alignment is the largest power of two (up to 8) that
// divides the row's length in bytes.
GLint UnpackAlignmentFor(size_t rowBytes)
{
    // Three RGBA texels make 12 bytes and give 4; a row of 5 A8 texels gives 1. With GL's default
    // of 4, that 5-byte row would be read as 8 bytes long and the picture would slant.
    if (rowBytes % 8 == 0)
        return 8;
    if (rowBytes % 4 == 0)
        return 4;
    if (rowBytes % 2 == 0)
        return 2;
    return 1;
}

// Needs a current context. The smaller of GL's limit and MAX_SIDE applies, and MAX_SIDE alone when
// GL reports no positive limit.
GLint MaxTextureSide()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? std::min<GLint>(side, Texture2D::MAX_SIDE) : Texture2D::MAX_SIDE;
}

} // namespace

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() { releaseGL(); }

// Zero marks a format that cannot be used, including the NONE of an empty texture; both init and
// update test for it.
size_t Texture2D::getBytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGRA8888:
    case PixelFormat::RGBA8888:
        return 4;
    case PixelFormat::A8:
    case PixelFormat::I8:
        return 1;
    default:
        return 0;
    }
}

size_t Texture2D::byteSize() const
{
    // Each side is widened before multiplying, so the product is not computed in int.
    return static_cast<size_t>(_pixelsWide) * static_cast<size_t>(_pixelsHigh) * getBytesPerPixel(_pixelFormat);
}

void Texture2D::releaseGL()
{
    // A name of an earlier context died with it; deleting it here would delete
    // whatever now carries that number.
    if (_name && _context == GLContext::current())
        GL::deleteTexture(_name);
    _name = 0;
    _context = 0;
}

// Resets all but the filter choice: _antialias stays, so a texture filled again keeps the
// filtering set earlier.
void Texture2D::makeEmpty()
{
    releaseGL();
    _pending.clear();
    _pending.shrink_to_fit();
    _hasPending = false;
    _pixelFormat = PixelFormat::NONE;
    _pixelsWide = _pixelsHigh = 0;
    _contentSize = Size::ZERO;
    _premultipliedAlpha = false;
}

// cocos thread
bool Texture2D::initWithData(const void* data, ptrdiff_t dataLen, PixelFormat pixelFormat, int pixelsWide,
                             int pixelsHigh, const Size& contentSize)
{
    assertOnCocosThread();
    // Emptied before the checks, so a refused call leaves an empty texture and not the previous
    // picture.
    makeEmpty();

    if (getBytesPerPixel(pixelFormat) == 0) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: pixel format %d is not supported", static_cast<int>(pixelFormat));
        return false;
    }
    // Without a context GL's own limit is unknown, so a size accepted here can still be refused
    // when getName uploads it.
    const int maxSide = GLContext::current() ? MaxTextureSide() : MAX_SIDE;
    if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > maxSide || pixelsHigh > maxSide) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: a texture of %d x %d texels is refused (sides 1 to %d)", pixelsWide,
                  pixelsHigh, maxSide);
        return false;
    }
    // Must come before the cast to size_t below, where a negative length would become huge and the
    // copy would run past the data.
    if (dataLen < 0) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: negative data length %td", dataLen);
        return false;
    }
    // Set before byteSize and uploadWhole, which read these fields.
    _pixelFormat = pixelFormat;
    _pixelsWide = pixelsWide;
    _pixelsHigh = pixelsHigh;
    _contentSize = contentSize;

    const size_t size = byteSize();
    // Short data is allowed and the rest is zero. A 2 x 2 RGBA texture takes 16 bytes: of 10
    // given, 10 are used and 6 zeros follow; of 20 given, 16 are used; null gives 16 zeros.
    const size_t available = data ? std::min(size, static_cast<size_t>(dataLen)) : 0;
    if (GLContext::current()) {
        if (uploadWhole(static_cast<const uint8_t*>(data), available))
            return true;
        makeEmpty();
        return false;
    }
    try {
        _pending.assign(size, 0);
    } catch (const std::bad_alloc&) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: out of memory for %d x %d texels", pixelsWide, pixelsHigh);
        makeEmpty();
        return false;
    }
    if (available)
        std::memcpy(_pending.data(), data, available);
    _hasPending = true;
    return true;
}

// A missing or empty image is refused before initWithData runs, so in that case the texture keeps
// what it had.
bool Texture2D::initWithImage(Image* image)
{
    if (!image || !image->getData() || image->getWidth() <= 0 || image->getHeight() <= 0) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: no image to make a texture of");
        return false;
    }
    const Size size(static_cast<float>(image->getWidth()), static_cast<float>(image->getHeight()));
    if (!initWithData(image->getData(), image->getDataLen(), image->getRenderFormat(), image->getWidth(),
                      image->getHeight(), size))
        return false;
    // Set last, because initWithData empties the texture first and so clears the flag.
    _premultipliedAlpha = image->hasPremultipliedAlpha();
    return true;
}

// cocos thread, with a current context
bool Texture2D::uploadWhole(const uint8_t* data, size_t available)
{
    const size_t size = byteSize();
    // Declared outside the block because data may point into it until glTexImage2D has read the
    // bytes.
    std::vector<uint8_t> padded;
    // GL reads the full size from the pointer, whatever the caller supplied, so shorter data is
    // first copied into a zeroed buffer.
    if (available < size) {
        try {
            padded.assign(size, 0);
        } catch (const std::bad_alloc&) {
            KXLogLine(LOG_LEVEL_ERROR, "Texture2D: out of memory for %d x %d texels", _pixelsWide, _pixelsHigh);
            return false;
        }
        if (available)
            std::memcpy(padded.data(), data, available);
        data = padded.data();
    }
    const tGLFormat gl = GLFormatOf(_pixelFormat);
    // A name from this context is used again. One from another context is forgotten without being
    // deleted, since its number may belong to something else here.
    if (!_name || _context != GLContext::current()) {
        _name = 0;
        glGenTextures(1, &_name);
        _context = GLContext::current();
    }
    GL::bindTexture2D(_name);
    applyTexParameters();
    glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignmentFor(static_cast<size_t>(_pixelsWide) *
                                                          getBytesPerPixel(_pixelFormat)));
    glTexImage2D(GL_TEXTURE_2D, 0, gl.internalFormat, _pixelsWide, _pixelsHigh, 0, gl.format, GL_UNSIGNED_BYTE, data);
    const GLenum error = glGetError();
    // Giving up the name makes isUploaded false, so a refused texture is not taken for a usable
    // one.
    if (error != GL_NO_ERROR) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D: GL refused %d x %d texels (0x%04x)", _pixelsWide, _pixelsHigh, error);
        releaseGL();
        return false;
    }
    return true;
}

// Acts on the texture currently bound, so callers bind first. The minifying filter has to be set:
// GL's default expects mipmaps, and only level 0 is uploaded. Clamping stops linear filtering at a
// border from mixing in texels of the opposite edge.
void Texture2D::applyTexParameters()
{
    const GLint filter = _antialias ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

bool Texture2D::updateWithData(const void* data, int offsetX, int offsetY, int width, int height)
{
    // A negative side would turn into a huge length when cast, so it is passed on with length 0
    // for the rectangle check to refuse.
    if (width < 0 || height < 0)
        return updateWithData(data, 0, offsetX, offsetY, width, height);
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * getBytesPerPixel(_pixelFormat);
    return updateWithData(data, need, offsetX, offsetY, width, height);
}

// cocos thread
bool Texture2D::updateWithData(const void* data, size_t dataLen, int offsetX, int offsetY, int width, int height)
{
    assertOnCocosThread();
    const size_t bpp = getBytesPerPixel(_pixelFormat);
    if (bpp == 0) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D::updateWithData: the texture is empty");
        return false;
    }
    // In 64 bits, so that no sum of two sides can wrap.
    const int64_t right = int64_t(offsetX) + width;
    const int64_t top = int64_t(offsetY) + height;
    // The far edges are exclusive: in a texture 100 wide, offset 90 with width 10 ends at 100 and
    // fits, while width 11 does not.
    if (offsetX < 0 || offsetY < 0 || width < 1 || height < 1 || right > _pixelsWide || top > _pixelsHigh) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D::updateWithData: rectangle (%d, %d, %d x %d) is not inside the %d x %d texture",
                  offsetX, offsetY, width, height, _pixelsWide, _pixelsHigh);
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    const size_t need = rowBytes * static_cast<size_t>(height);
    // Unlike init, an update does not pad short data. Surplus bytes are ignored.
    if (!data || dataLen < need) {
        KXLogLine(LOG_LEVEL_ERROR, "Texture2D::updateWithData: %zu bytes for a rectangle of %zu", data ? dataLen : 0,
                  need);
        return false;
    }

    if (_hasPending) {
        const size_t textureRow = static_cast<size_t>(_pixelsWide) * bpp;
        const auto* src = static_cast<const uint8_t*>(data);
        // Source rows are packed to the rectangle, target rows to the texture. For a 4-wide A8
        // rectangle at (2, 3) in a texture 8 wide, row 1 is copied from byte 4 to byte (3 + 1) * 8
        // + 2 = 34.
        for (int row = 0; row < height; ++row)
            std::memcpy(_pending.data() + (static_cast<size_t>(offsetY) + row) * textureRow + offsetX * bpp,
                        src + static_cast<size_t>(row) * rowBytes, rowBytes);
        return true;
    }
    // If the texels went with an earlier context, this first makes a zero-filled texture, and the
    // rectangle is then written into it.
    const GLuint name = getName();
    if (!name)
        return false;
    GL::bindTexture2D(name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignmentFor(rowBytes));
    glTexSubImage2D(GL_TEXTURE_2D, 0, offsetX, offsetY, width, height, GLFormatOf(_pixelFormat).format,
                    GL_UNSIGNED_BYTE, data);
    return true;
}

// When the texture is not in GL yet only the flag changes, and uploadWhole applies it later.
void Texture2D::setAliasTexParameters()
{
    if (!_antialias)
        return;
    _antialias = false;
    if (isUploaded()) {
        GL::bindTexture2D(_name);
        applyTexParameters();
    }
}

// The reverse switch, to linear filtering, under the same rules.
void Texture2D::setAntiAliasTexParameters()
{
    if (_antialias)
        return;
    _antialias = true;
    if (isUploaded()) {
        GL::bindTexture2D(_name);
        applyTexParameters();
    }
}

bool Texture2D::isUploaded() const { return _name && _context != 0 && _context == GLContext::current(); }

// cocos thread
GLuint Texture2D::getName()
{
    if (!GLContext::current() || _pixelFormat == PixelFormat::NONE)
        return 0;
    if (isUploaded())
        return _name;
    if (_hasPending) {
        // On failure the bytes stay pending, so the next call tries the upload again.
        if (!uploadWhole(_pending.data(), _pending.size()))
            return 0;
        // GL now has the texels, and later updates must go there; clearing the flag sends them
        // that way.
        _pending.clear();
        _pending.shrink_to_fit();
        _hasPending = false;
        return _name;
    }
    KXLogLine(LOG_LEVEL_WARNING, "Texture2D: the %d x %d texels went with an earlier GL context; zero-filled",
              _pixelsWide, _pixelsHigh);
    // Once this succeeds the texture counts as uploaded, so the warning is not repeated in this
    // context.
    return uploadWhole(nullptr, 0) ? _name : 0;
}

} // namespace cocos2d
