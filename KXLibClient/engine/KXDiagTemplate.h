// Filling diagnostics templates: texts with tokens such as "%AVGPING%" that stand for a value.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Replaces every occurrence of the token by the value, which is computed once, when the
// first occurrence is found; a template without the token costs no computation.
void KXDiagReplaceToken(std::string& text, std::string_view token, const std::function<std::string()>& value);

// printf-style formatting into a string, for the values of tokens.
std::string KXDiagFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
