/*
 * Decodes one Zstandard block per call straight into the caller's buffer, and folds each library
 * error, including too little room, into -1.
 */
#include "coder/CoderStageDecZstandard.h"

#include <zstd.h>

CCoderStage* CCoderStageDecZstandard::Create(eCoderClasses kind, const char* parameters)
{
    return CreateFor<CCoderStageDecZstandard>(kind, parameters);
}

int64_t CCoderStageDecZstandard::Decompress(const uint8_t* in, size_t csize, uint8_t* out, size_t room) const
{
    const size_t produced = ZSTD_decompress(out, room, in, csize);
    return ZSTD_isError(produced) ? -1 : static_cast<int64_t>(produced);
}
