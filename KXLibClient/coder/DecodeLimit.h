// How much a decompression stage lets the server's data expand to: enough for any coded
// form of the stream's declared picture (twice its largest raw frame), and a fixed amount
// for audio, whose blocks are a few milliseconds of sound. Sizes the server declares are
// held to it before anything is allocated.
#pragma once

#include "coder/DataBuffer.h"

#include <cstddef>

inline constexpr size_t KX_AUDIO_DECODE_LIMIT = size_t(4) << 20;

size_t KXDecodedSizeLimit(const CDataBufferInfo* format);
