// The decoders behind Image. Each checks the picture's size against Image's limits
// before it allocates for the pixels, and logs why it refuses. Internal to the engine layer.
#pragma once

#include <cstddef>

namespace cocos2d {

struct tDecodedImage {
    unsigned char* pixels = nullptr; // malloc'd RGBA8888, rows from the top; the caller frees it
    size_t length = 0;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
};

// Whether a picture of this size may be decoded; logs the refusal.
bool ImageSizeAllowed(const char* kind, long width, long height);

bool DecodePNG(const unsigned char* data, size_t dataLen, tDecodedImage& out);
bool DecodeJPEG(const unsigned char* data, size_t dataLen, tDecodedImage& out);

} // namespace cocos2d
