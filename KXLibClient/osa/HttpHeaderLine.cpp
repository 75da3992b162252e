/*
 * Cuts buffered header bytes into lines, classifies each line as status, header or end of block,
 * and picks numbers and host names out of text. TakeHttpHeaderLine can be called until it returns
 * false, with more bytes appended to the buffer in between, and each line it yields goes to
 * ParseHttpHeaderLine. The parsed name and value are views into that line, so the line must
 * outlive them and stay unchanged. No state is kept between calls.
 */
#include "osa/HttpHeaderLine.h"

#include <limits>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leading decimal digits of the text (after blanks and an optional sign), saturated.
int64_t leadingNumber(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (isBlank(text[at]) || text[at] == '\r' || text[at] == '\n'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // Testing before multiplying means value * 10 + digit cannot overflow. With
        // 922337203685477580 held, a 7 still fits and gives the maximum, while an 8 saturates.
        if (value > (kMax - digit) / 10) {
            value = kMax;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                ++at;
            break;
        }
        value = value * 10 + digit;
    }
    // The magnitude stops at the maximum, so its negation always fits as well.
    return negative ? -value : value;
}

} // namespace

bool TakeHttpHeaderLine(std::string& pending, std::string& line)
{
    const size_t end = pending.find('\n');
    if (end == std::string::npos)
        return false;
    // A line of only CR LF comes out empty and still returns true, which is how the end of a
    // header block reaches the parser.
    size_t length = end;
    while (length > 0 && (pending[length - 1] == '\r' || pending[length - 1] == '\n'))
        --length;
    line.assign(pending, 0, length);
    pending.erase(0, end + 1);
    return true;
}

tHttpHeaderLine ParseHttpHeaderLine(std::string_view line)
{
    tHttpHeaderLine parsed;
    if (trimBlanks(line).empty()) {
        parsed.kind = eHttpHeaderLine::END_OF_HEADERS;
        return parsed;
    }
    const size_t colon = line.find(':');
    // The prefix is tested as well as the colon because a reason phrase may hold one: "HTTP/1.1
    // 200 OK: done" is still a status line with status 200.
    if (colon == std::string_view::npos || line.starts_with("HTTP/")) {
        parsed.kind = eHttpHeaderLine::STATUS;
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const int64_t status = leadingNumber(line.substr(blank + 1));
            // The range check comes before the cast, so a saturated number is not narrowed to int.
            parsed.status = status < 0 || status > 999 ? 0 : static_cast<int>(status);
        }
        return parsed;
    }
    parsed.kind = eHttpHeaderLine::HEADER;
    parsed.name = trimBlanks(line.substr(0, colon));
    parsed.value = trimBlanks(line.substr(colon + 1));
    return parsed;
}

bool HttpHeaderNameIs(std::string_view name, std::string_view expected)
{
    if (name.size() != expected.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lowerAscii(name[i]) != lowerAscii(expected[i]))
            return false;
    return true;
}

int64_t ParseHttpContentLength(std::string_view value)
{
    return leadingNumber(value);
}

std::string HostOfURL(std::string_view url)
{
    std::string_view rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    // userinfo ends at the last "@" before the path starts
    const size_t pathStart = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, pathStart);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    // The colons inside the brackets would otherwise end the host early: "[a:b]:80" gives "[a:b]".
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close != std::string_view::npos)
            return std::string(rest.substr(0, close + 1));
    }
    return std::string(rest.substr(0, rest.find_first_of("/:?#")));
}
