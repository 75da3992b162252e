// Small text helpers shared by the whole client.
//
// Wide strings carry one character per byte (0-255): UTF-8 text travels through them
// byte by byte and is never decoded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

std::wstring toWstring(const std::string& bytes);
// Empty when any character lies outside 0-255.
std::string toString(const std::wstring& wide);

bool StringBeginsWith(const std::string& text, const std::string& prefix);
bool WstringBeginsWith(const std::wstring& text, const std::wstring& prefix);
bool StringContains(const std::string& text, const std::string& part);
bool WstringContains(const std::wstring& text, const std::wstring& part);
std::string ToLower(const std::string& text);
std::string stringFromChar(const char* text);
bool testOsaConvert();

// The text to place between the double quotes of a JSON string.
std::wstring encodeJSON(const std::wstring& text);
std::string encodeJSON(const std::string& text);

uint32_t HashDjb2(const void* bytes, size_t length);
uint32_t HashDjb2(const char* text);
// Hash of the part before the first '?', '&' or '=': the key of a command URL.
uint32_t HashDjb2Url(const char* text);

// Bounded formatted print: refuses (-1, errno EINVAL or EFAULT) rather than overrun.
int osa_snprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// printf into a new string of whatever length the text needs.
std::string stringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace vl {
void LocalTime(tm* out);
void UTCTime(tm* out);
int clamp(int value, int low, int high);
} // namespace vl
