/*
 * Splits a method string into its top-level groups without copying: the name and parameters handed
 * back are views into the caller's text, which must outlive them. FindGroupEnd finds where a group
 * closes, and each call of Next uses it to cut one group off the front of m_rest. m_stopped
 * latches at the end or on a malformed group, after which Next reports METHOD_END.
 */
#include "coder/MethodString.h"

namespace {

char ClosingBracket(char open)
{
    switch (open) {
    case '(':
        return ')';
    case '<':
        return '>';
    case '[':
        return ']';
    case '{':
        return '}';
    default:
        return 0;
    }
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

size_t FindGroupEnd(std::string_view text)
{
    if (text.empty())
        return std::string_view::npos;
    const char open = text[0];
    const char close = ClosingBracket(open);
    if (!close)
        return std::string_view::npos;
    size_t depth = 1;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == open) {
            ++depth;
        } else if (text[i] == close && --depth == 0) {
            // Past the closing bracket: "[a[b]]c" gives 6, because the inner pair raises depth to
            // 2 and back to 1.
            return i + 1;
        }
    }
    return std::string_view::npos;
}

eMethodStringStatus CMethodStringReader::Next(tMethodGroup& group)
{
    group = {};
    if (m_stopped)
        return METHOD_END;
    if (m_rest.empty()) {
        m_stopped = true;
        return METHOD_END;
    }
    m_stopped = true; // until a whole group has been read
    if (m_rest[0] != '[')
        return METHOD_NO_OPENING_BRACE;
    const size_t end = FindGroupEnd(m_rest);
    if (end == std::string_view::npos)
        return METHOD_UNCLOSED;
    // end counts both brackets, so for "[ab:1]" it is 6 and the four characters "ab:1" remain.
    const std::string_view inside = m_rest.substr(1, end - 2);

    size_t nameLength = 0;
    while (nameLength < inside.size() && IsLetter(inside[nameLength]))
        ++nameLength;
    if (nameLength == 0)
        return METHOD_NO_METHOD;
    group.name = inside.substr(0, nameLength);
    if (nameLength < inside.size()) {
        if (inside[nameLength] != ':')
            return METHOD_MISSING_COLON;
        group.parameters = inside.substr(nameLength + 1);
    }
    m_rest.remove_prefix(end);
    m_stopped = false;
    return METHOD_GROUP;
}
