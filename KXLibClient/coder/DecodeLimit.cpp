#include "coder/DecodeLimit.h"

#include "coder/VideoBuffer.h"

#include <algorithm>

size_t KXDecodedSizeLimit(const CDataBufferInfo* format)
{
    const auto* video = dynamic_cast<const CVideoBufferInfo*>(format);
    if (!video)
        return KX_AUDIO_DECODE_LIMIT;
    // Format records are validated to at most 4096 x 4096, so this stays below 128 MiB.
    const size_t width = static_cast<size_t>(std::max(video->fullWidth, 1));
    const size_t height = static_cast<size_t>(std::max(video->fullHeight, 1));
    return width * height * 4 * 2 + 65536;
}
