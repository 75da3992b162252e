/*
 * Checks, repairs and decodes UTF-8 by walking the bytes one sequence at a time. All three public
 * functions rely on sequenceLength, which either gives the length of a good sequence or says how
 * many bytes to skip as one bad part. Because that skip is at least one byte, the loops end on any
 * input, and because they share the judgement, repair and decoding place their replacements alike.
 */
#include "osa/UTF8Text.h"

#include <cstddef>
#include <cstdint>

namespace {

// Length of the well-formed sequence starting at bytes[at], or 0 when it is ill-formed;
// `consumed` is then how many bytes form its maximal ill-formed part (at least 1).
size_t sequenceLength(std::string_view bytes, size_t at, size_t& consumed)
{
    const auto lead = static_cast<uint8_t>(bytes[at]);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        // Stray continuation bytes, the overlong leads 0xC0 and 0xC1, and leads above 0xF4 end
        // here as bad parts of one byte.
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        const auto next = static_cast<uint8_t>(bytes[at + i]);
        const uint8_t lo = i == 1 ? low : 0x80;
        const uint8_t hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi)
            return 0;
        // Grows only after a byte is accepted, so the offending byte is examined again as a
        // possible lead: E2 82 41 gives one replacement for E2 82, then 'A'.
        consumed = i + 1;
    }
    return length;
}

} // namespace

namespace vl {

bool IsValidUTF8(std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        const size_t length = sequenceLength(bytes, at, consumed);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string ReplaceInvalidUTF8(std::string_view bytes)
{
    if (IsValidUTF8(bytes))
        return std::string(bytes);
    std::string out;
    // U+FFFD takes three bytes and may replace a single one, so the result can outgrow this
    // reserve.
    out.reserve(bytes.size() + 8);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        const size_t length = sequenceLength(bytes, at, consumed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += consumed;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::u32string DecodeUTF8(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        const size_t length = sequenceLength(bytes, at, consumed);
        if (length == 0) {
            out.push_back(U'\uFFFD');
            at += consumed;
            continue;
        }
        const auto lead = static_cast<uint8_t>(bytes[at]);
        // Strips the length marker from the lead; each later byte adds six bits. E2 82 AC goes
        // 0x2, 0x82, 0x20AC.
        char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t i = 1; i < length; ++i)
            point = (point << 6) | (static_cast<uint8_t>(bytes[at + i]) & 0x3F);
        out.push_back(point);
        at += length;
    }
    return out;
}

} // namespace vl
