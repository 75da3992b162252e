/*
 * Supplies the LZ4 step for the block-container base class: Decompress turns one compressed block
 * into plain bytes.
 */
#include "coder/CoderStageDecLZ4.h"

#include <lz4.h>

#include <algorithm>
#include <climits>

CCoderStage* CCoderStageDecLZ4::Create(eCoderClasses kind, const char* parameters)
{
    return CreateFor<CCoderStageDecLZ4>(kind, parameters);
}

int64_t CCoderStageDecLZ4::Decompress(const uint8_t* in, size_t csize, uint8_t* out, size_t room) const
{
    // The block sizes are capped far below INT_MAX before a block is gathered.
    if (csize > INT_MAX)
        return -1;
    // Room above INT_MAX is cut to it, as the library takes int sizes; a malformed block gives a
    // negative result, returned as -1.
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                             static_cast<int>(csize), static_cast<int>(std::min<size_t>(room, INT_MAX)));
    return produced < 0 ? -1 : produced;
}
