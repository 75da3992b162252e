// Options of velmora:// command and session URLs, and percent coding.
//
// An option is the first occurrence of its name followed by '=' anywhere in the text
// (plain and case-sensitive, so "id" also matches inside "userid="); its value runs to
// the next '&' and is percent-decoded. An empty value counts as absent.
#pragma once

#include <string>

namespace vl {

std::wstring GetURLOption(const std::wstring& url, const std::wstring& name);
bool URLOptionExists(const std::wstring& url, const std::wstring& name);
// True only for the exact value "true".
bool GetBoolURLOption(const std::wstring& url, const std::wstring& name);
// Leading decimal part of the value (0 when none); the default when the value is empty.
long GetLongURLOption(const std::wstring& url, const std::wstring& name, long defaultValue);
float GetFloatURLOption(const std::wstring& url, const std::wstring& name, float defaultValue);

// Every byte but ASCII letters, digits and "-._~" becomes %XX (upper-case hex).
std::string CurlEscape(const std::string& text);
std::wstring CurlEscape(const std::wstring& text);
// %XX with two hex digits becomes that byte; everything else, '+' included, is copied.
std::string CurlUnescape(const std::string& text);
std::wstring CurlUnescape(const std::wstring& text);
// True when some byte is neither '%', unreserved, nor one of "!*'()".
bool ContainsUnescapedCharacters(const std::string& text);

} // namespace vl
