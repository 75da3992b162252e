// Whole-block zlib compression (zlib header and trailer, not raw deflate).
#pragma once

#include <cstdint>

// Inflates source into target in one call. True only when the stream ends and fills the
// target exactly: the target's length is the cap on what the source may expand to.
// Negative or oversized lengths and null blocks are refused.
bool UnpackMemory(const uint8_t* source, long sourceLength, uint8_t* target, long targetLength);
// Deflates at level 9 in one call; *targetLength is the room in target on entry and the
// compressed size on return. True only when all input went into one finished stream.
bool PackMemory(const uint8_t* source, long sourceLength, uint8_t* target, long* targetLength);
