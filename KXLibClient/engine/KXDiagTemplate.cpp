/*
 * Fills text templates in place and formats the values that go into them. The value callback runs
 * only once its token has been found.
 */
#include "engine/KXDiagTemplate.h"

#include <cstdarg>
#include <cstdio>

void KXDiagReplaceToken(std::string& text, std::string_view token, const std::function<std::string()>& value)
{
    // An empty token matches at every position, so the loop below would never end.
    if (token.empty())
        return;
    size_t at = text.find(token);
    if (at == std::string::npos)
        return;
    const std::string replacement = value();
    while (at != std::string::npos) {
        text.replace(at, token.size(), replacement);
        // Past the replacement: a value holding the token is not replaced again.
        at = text.find(token, at + replacement.size());
    }
}

std::string KXDiagFormat(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return {};
    // The length excludes the terminator, so 255 characters still fit and 256 take the second
    // pass.
    if (static_cast<size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    // The first pass used up the argument list, so it is started afresh.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    return text;
}
