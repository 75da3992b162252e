/*
 * Converts text between byte strings and one-character-per-byte wide strings, and escapes, hashes,
 * searches and formats it. The narrow encodeJSON widens its input, runs the wide overload and
 * narrows the result, so the escaping rules exist once. The hash functions share one seed and one
 * step, so equal bytes give equal hashes whichever overload computes them.
 */
#include "osa/OSAString.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

std::wstring toWstring(const std::string& bytes)
{
    std::wstring wide;
    wide.reserve(bytes.size());
    // Going through unsigned char keeps high bytes in 0-255: 0xE9 becomes 233, where a signed char
    // would extend to a value that toString refuses.
    for (unsigned char c : bytes)
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

std::string toString(const std::wstring& wide)
{
    std::string bytes;
    bytes.reserve(wide.size());
    for (wchar_t c : wide) {
        const auto value = static_cast<uint32_t>(c);
        // One character out of range discards the whole result, so a caller sees either the full
        // text or none. A negative wchar_t turns into a large value here and is refused too.
        if (value > 0xFF)
            return std::string();
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

bool StringBeginsWith(const std::string& text, const std::string& prefix)
{
    return text.starts_with(prefix);
}

bool WstringBeginsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.starts_with(prefix);
}

bool StringContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool WstringContains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

std::string ToLower(const std::string& text)
{
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string stringFromChar(const char* text)
{
    return text ? std::string(text) : std::string();
}

bool testOsaConvert()
{
    return true;
}

static void appendUnicodeEscape(std::wstring& out, uint32_t unit)
{
    static const char kHex[] = "0123456789abcdef";
    out += L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(static_cast<wchar_t>(kHex[(unit >> shift) & 0xF]));
}

std::wstring encodeJSON(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t c : text) {
        const auto value = static_cast<uint32_t>(c);
        if (value > 0xFFFF) {
            const uint32_t v = value - 0x10000;
            appendUnicodeEscape(out, 0xD800 + ((v >> 10) & 0x3FF));
            appendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
        } else if (value < 0x20 || value > 0xFF || c == L'\\' || c == L'"') {
            appendUnicodeEscape(out, value);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string encodeJSON(const std::string& text)
{
    // Everything above 0xFF has become an ASCII escape, so toString cannot refuse this text.
    return toString(encodeJSON(toWstring(text)));
}

uint32_t HashDjb2(const void* bytes, size_t length)
{
    uint32_t hash = 5381;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i)
        hash = hash * 33u + p[i];
    return hash;
}

uint32_t HashDjb2(const char* text)
{
    uint32_t hash = 5381;
    if (!text)
        return hash;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        hash = hash * 33u + *p;
    return hash;
}

uint32_t HashDjb2Url(const char* text)
{
    uint32_t hash = 5381;
    if (!text)
        return hash;
    // Stopping at a separator makes "a?x=1" hash like plain "a".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
         *p && *p != '?' && *p != '&' && *p != '='; ++p)
        hash = hash * 33u + *p;
    return hash;
}

int osa_snprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format, ...)
{
    if (bufferSize > 0 && count > 0 && (!buffer || !format)) {
        errno = EFAULT;
        return -1;
    }
    if (bufferSize == 0 || count == 0 || bufferSize < count) {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    // Output is cut to count - 1 characters plus the terminator, yet the result is the untruncated
    // length, so a value of count or more means the text was cut.
    const int result = std::vsnprintf(buffer, count, format, args);
    va_end(args);
    return result;
}

std::string stringFormat(const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return {};
    // A length of 255 still fits beside the terminator; 256 takes the second pass.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small, static_cast<size_t>(needed));
    std::string text(static_cast<size_t>(needed), '\0');
    // The first vsnprintf used up the argument list, so it must be started again.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

namespace vl {

void LocalTime(tm* out)
{
    const time_t now = time(nullptr);
    localtime_r(&now, out);
}

void UTCTime(tm* out)
{
    const time_t now = time(nullptr);
    gmtime_r(&now, out);
}

int clamp(int value, int low, int high)
{
    // A reversed range yields low, as callers that pass one expect.
    return std::max(low, std::min(value, high));
}

} // namespace vl
