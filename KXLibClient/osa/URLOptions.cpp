/*
 * Looks up named options in the raw text of a URL and codes or decodes percent escapes. The typed
 * getters all go through GetURLOption, which cuts out the raw value first and decodes it second,
 * so an escaped %26 inside a value does not end it. The wide overloads convert to bytes, run the
 * byte version and convert back. Nothing is shared between calls.
 */
#include "osa/URLOptions.h"

#include "osa/OSAString.h"

#include <cerrno>
#include <cstdlib>

namespace vl {

static std::wstring rawOptionValue(const std::wstring& url, const std::wstring& name)
{
    std::wstring key = name;
    key.push_back(L'=');
    const size_t at = url.find(key);
    // With url "a?id=42&x=1" and name "id", the key is found at 2, start is 5 and end is 7, so two
    // characters, "42", are returned. Without a later '&' the value runs to the end of the text.
    if (at == std::wstring::npos)
        return std::wstring();
    const size_t start = at + key.size();
    const size_t end = url.find(L'&', start);
    return url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

std::wstring GetURLOption(const std::wstring& url, const std::wstring& name)
{
    return CurlUnescape(rawOptionValue(url, name));
}

bool URLOptionExists(const std::wstring& url, const std::wstring& name)
{
    return !GetURLOption(url, name).empty();
}

bool GetBoolURLOption(const std::wstring& url, const std::wstring& name)
{
    return GetURLOption(url, name) == L"true";
}

long GetLongURLOption(const std::wstring& url, const std::wstring& name, long defaultValue)
{
    const std::wstring value = GetURLOption(url, name);
    if (value.empty())
        return defaultValue;
    // A NUL decoded from %00 ends the number, as it would for any C string.
    const std::string narrow = toString(value);
    errno = 0;
    // Text with no leading number gives 0, not the default; "12px" gives 12, and a number too
    // large for long is clamped to the limit.
    return std::strtol(narrow.c_str(), nullptr, 10);
}

float GetFloatURLOption(const std::wstring& url, const std::wstring& name, float defaultValue)
{
    const std::wstring value = GetURLOption(url, name);
    if (value.empty())
        return defaultValue;
    const std::string narrow = toString(value);
    return std::strtof(narrow.c_str(), nullptr);
}

static bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

static int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string CurlEscape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a byte such as 0xC3 must index kHex with 12 and 3, giving "%C3";
    // a signed char could make the index negative.
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::wstring CurlEscape(const std::wstring& text)
{
    return toWstring(CurlEscape(toString(text)));
}

std::string CurlUnescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Both digits must lie inside the text, so a trailing "%2" is copied as it stands.
        if (c == '%' && text.size() - i >= 3) {
            const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
            const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits, so decoded output is not scanned again: "%2541" becomes
                // "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::wstring CurlUnescape(const std::wstring& text)
{
    return toWstring(CurlUnescape(toString(text)));
}

bool ContainsUnescapedCharacters(const std::string& text)
{
    for (unsigned char c : text) {
        // A '%' passes without a look at the digits after it.
        if (c == '%' || isUnreserved(c) || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')')
            continue;
        return true;
    }
    return false;
}

} // namespace vl
