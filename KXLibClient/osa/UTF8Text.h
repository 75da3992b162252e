// Checking and mending UTF-8 text that arrives from outside (log lines cut at a byte
// limit, server-supplied texts, values from the page).
#pragma once

#include <string>
#include <string_view>

namespace vl {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
bool IsValidUTF8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed part (the usual practice of text decoders). Well-formed text comes
// back unchanged.
std::string ReplaceInvalidUTF8(std::string_view bytes);

// The code points of the text, with U+FFFD for each maximal ill-formed part, as above.
std::u32string DecodeUTF8(std::string_view bytes);

} // namespace vl
