// Image bytes as the page sends them for an avatar: anything at all, decoded as PNG or
// JPEG, then made into a texture the way the avatar is (no GL context: the texels are kept).
#include "cocos2d/platform/Image.h"
#include "cocos2d/renderer/Texture2D.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* image = new cocos2d::Image();
    if (image->initWithImageData(data, static_cast<ptrdiff_t>(size))) {
        // Every pixel is there to be read.
        const unsigned char* pixels = image->getData();
        volatile unsigned sum = 0;
        for (ptrdiff_t i = 0; i < image->getDataLen(); i += 4099)
            sum = sum + pixels[i];
        if (image->getDataLen() != ptrdiff_t(image->getWidth()) * image->getHeight() * 4)
            __builtin_trap();
        auto* texture = new cocos2d::Texture2D();
        texture->initWithImage(image);
        texture->release();
    }
    image->Reset();
    image->release();
    return 0;
}
