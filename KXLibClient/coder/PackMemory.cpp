/*
 * Compresses and expands whole memory blocks, with no state kept between calls. Both functions
 * check their blocks with UsableBlock, then give zlib the entire input and output at once with
 * Z_FINISH, so success depends on reaching Z_STREAM_END in that single call.
 */
#include "coder/PackMemory.h"

#define ZLIB_CONST
#include <zlib.h>

#include <climits>

namespace {

// zlib counts in uInt; a block it cannot count is refused rather than cut.
bool UsableBlock(const void* block, long length)
{
    return length >= 0 && static_cast<unsigned long>(length) <= UINT_MAX && (block || length == 0);
}

} // namespace

bool UnpackMemory(const uint8_t* source, long sourceLength, uint8_t* target, long targetLength)
{
    if (!UsableBlock(source, sourceLength) || !UsableBlock(target, targetLength))
        return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // zlib refuses a null output even with no room, and an empty block may be exactly right.
    uint8_t none = 0;
    stream.next_in = source;
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = target ? target : &none;
    stream.avail_out = static_cast<uInt>(targetLength);
    const int result = inflate(&stream, Z_FINISH);
    // A stream that expands to 90 bytes in a target of 100 leaves avail_out at 10 and fails,
    // though the target has been written to.
    const bool full = stream.avail_out == 0;
    inflateEnd(&stream);
    return result == Z_STREAM_END && full;
}

bool PackMemory(const uint8_t* source, long sourceLength, uint8_t* target, long* targetLength)
{
    if (!targetLength || !UsableBlock(source, sourceLength) || !UsableBlock(target, *targetLength))
        return false;
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        return false;
    uint8_t none = 0;
    stream.next_in = source;
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = target ? target : &none;
    stream.avail_out = static_cast<uInt>(*targetLength);
    // When the room runs out deflate does not return Z_STREAM_END, so the result is false while
    // *targetLength still receives the count written.
    const int result = deflate(&stream, Z_FINISH);
    const bool consumed = stream.avail_in == 0;
    *targetLength = static_cast<long>(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END && consumed;
}
