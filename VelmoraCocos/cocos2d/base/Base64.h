// Base64 (RFC 4648, the standard alphabet) for text from the page and the server.
//
// Decoding is strict about what it accepts and never reads or writes out of bounds:
// ASCII spaces, tabs and line breaks are skipped; padding is optional, but when present
// only at the end and only as much as the last group needs; the unused bits of the last
// character must be zero. Anything else is bad input. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cocos2d {

// Decodes in into a buffer from malloc, which the caller frees with free(), and returns
// its length. Bad or empty input gives 0 with *out null. A null in counts as empty.
int base64Decode(const unsigned char* in, unsigned int inLength, unsigned char** out);

// The same into a vector: false, with out empty, for bad or empty input.
bool base64Decode(std::string_view in, std::vector<uint8_t>& out);

} // namespace cocos2d
