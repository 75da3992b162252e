// The comma-separated number lists by which format records are written in method strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t KX_FORMAT_TEXT_MAX = 255;

// Splits the first 255 characters of text (up to a NUL) at commas: runs of commas are one
// separator and leading or trailing commas are skipped. Each field is read as a decimal
// number the way atoi reads it (leading blanks and a sign, digits up to the first other
// character, 0 without digits), saturated to 64 bits. Fills at most maxValues values and
// returns how many fields there were, counting no further than maxValues + 1.
size_t SplitFormatText(std::string_view text, int64_t* values, size_t maxValues);

// One number read the same way: atoi's reading without its undefined overflow. Stage
// parameters that are a single number read through it too.
int64_t ReadFormatNumber(std::string_view field);
// The same, also giving how many characters the number took (blanks and sign included),
// for parameters in which something must follow it.
int64_t ReadFormatNumber(std::string_view field, size_t* consumed);

// A field value for a signed 32-bit record field: saturated, so that no huge number wraps
// into the valid range.
int32_t FormatFieldSaturated(int64_t value);
// A field value for an unsigned 32-bit quantity kept in a signed field (a sample rate):
// taken modulo 2^32, as it is written back with %u.
int32_t FormatFieldUnsigned(int64_t value);
