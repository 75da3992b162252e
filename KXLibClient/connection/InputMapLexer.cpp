// Lexical layer of the control-specification parser: white space and comments, tokens,
// numbers, booleans, errors and recovery.
#include "connection/InputMapParser.h"

#include "log/KXLog.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace velmora::inputmap {

static bool IsWhitespace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

int InputSpecParser::Position1() const
{
    const size_t position = m_state.text.position() + 1;
    return position > size_t(INT_MAX) ? INT_MAX : static_cast<int>(position);
}

// A comment runs from "/*" to the next "*/"; a text that ends inside one ends there. A
// lone "/" counts as white space.
void InputSpecParser::SkipWhitespace()
{
    TextReader& t = m_state.text;
    while (!t.atEnd()) {
        const wchar_t c = t.peek();
        if (IsWhitespace(c)) {
            t.advance();
        } else if (c == L'/' && t.peek(1) == L'*') {
            t.advance(2);
            while (!t.atEnd() && !(t.peek() == L'*' && t.peek(1) == L'/'))
                t.advance();
            t.advance(2);
        } else if (c == L'/') {
            t.advance();
        } else {
            return;
        }
    }
}

// Tokens are case-insensitive prefixes of what is left, with no check for a word
// boundary: "truex" reads as "true" followed by "x".
bool InputSpecParser::Token(std::string_view token)
{
    SkipWhitespace();
    return m_state.text.consumeNoCase(token);
}

// One or more decimal digits, no sign, within int.
bool InputSpecParser::ReadInteger(int& value)
{
    SkipWhitespace();
    TextReader& t = m_state.text;
    if (t.atEnd()) {
        Fail("Unexpected end-of-file at integer", true);
        return false;
    }
    if (!TextReader::isDigit(t.peek())) {
        Fail("Couldn't read integer");
        return false;
    }
    long long v = 0;
    bool overflow = false;
    // The digits are consumed even past an overflow, so recovery starts after them.
    while (TextReader::isDigit(t.peek())) {
        if (!overflow) {
            v = v * 10 + (t.peek() - L'0');
            overflow = v > INT_MAX;
        }
        t.advance();
    }
    if (overflow) {
        Fail("Couldn't read integer");
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// An optional sign, digits and an optional fraction, rounded once to the nearest single
// (so that the largest scale, 7.999756, is exactly 32767/4096); a value that does not
// stay finite is refused.
bool InputSpecParser::ReadFloat(float& value)
{
    SkipWhitespace();
    TextReader& t = m_state.text;
    if (t.atEnd()) {
        Fail("Unexpected end-of-file at float", true);
        return false;
    }
    const size_t start = t.position();
    bool negative = false;
    if (t.peek() == L'+' || t.peek() == L'-') {
        negative = t.peek() == L'-';
        t.advance();
    }
    if (!TextReader::isDigit(t.peek())) {
        t.seek(start);
        Fail("Couldn't read float");
        return false;
    }
    std::string digits;
    while (TextReader::isDigit(t.peek())) {
        digits.push_back(static_cast<char>(t.peek()));
        t.advance();
    }
    if (t.peek() == L'.') {
        t.advance();
        if (TextReader::isDigit(t.peek()))
            digits.push_back('.');
        while (TextReader::isDigit(t.peek())) {
            digits.push_back(static_cast<char>(t.peek()));
            t.advance();
        }
    }
    float v = 0.0f;
    const auto [end, result] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (result != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) {
        Fail("Couldn't read float");
        return false;
    }
    value = negative ? -v : v;
    return true;
}

bool InputSpecParser::ReadBoolean(bool& value)
{
    if (Token("true") || Token("on") || Token("1")) {
        value = true;
        return true;
    }
    if (Token("false") || Token("off") || Token("0")) {
        value = false;
        return true;
    }
    Fail("Couldn't read boolean");
    return false;
}

// The error text is the message and the 1-based position; it enters the log as an
// argument, never as the format.
void InputSpecParser::Fail(const char* message, bool stops)
{
    m_state.error = message;
    m_state.error += " at position ";
    m_state.error += std::to_string(Position1());
    m_state.failed = true;
    m_state.fatal = stops;
    KXLogLine(LOG_LEVEL_ERROR, "Input parser error: %s", m_state.error.c_str());
}

void InputSpecParser::FailAdditional(const char* message)
{
    m_state.error += " (";
    m_state.error += message;
    m_state.error += ")";
    KXLogLine(LOG_LEVEL_ERROR, "Input parser error (additional): %s", message);
}

bool InputSpecParser::SkipToDirectiveEnd()
{
    TextReader& t = m_state.text;
    for (;;) {
        SkipWhitespace();
        if (t.atEnd())
            return false;
        if (t.peek() == L';' || t.peek() == L'}')
            return true;
        t.advance();
    }
}

bool InputSpecParser::Recover()
{
    if (!m_state.failed)
        return true;
    if (m_state.recover && !m_state.fatal) {
        if (!SkipToDirectiveEnd()) {
            KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser: hit end of string during recovery");
            m_state.stopped = true;
            return false;
        }
        KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser: resuming from next '%lc' (position %d)",
                  static_cast<wint_t>(m_state.text.peek()), Position1());
        m_state.failed = false;
        return true;
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "Input parser couldn't recover from this error.");
    m_state.stopped = true;
    return false;
}

std::string NarrowForLog(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) {
        const uint32_t v = static_cast<uint32_t>(c);
        bytes.push_back(v <= 0xFF ? static_cast<char>(v) : '?');
    }
    return bytes;
}

} // namespace velmora::inputmap
