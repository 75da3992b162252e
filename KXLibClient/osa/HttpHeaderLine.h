// Reading the header block of an HTTP reply as libcurl hands it over: one status line
// per response (interim 1xx replies included), the header lines, and the blank line
// that ends each block. Everything here is outside input and is only ever read through
// bounds-checked views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class eHttpHeaderLine {
    END_OF_HEADERS, // the blank line after a block of headers
    STATUS,         // "HTTP/1.1 200 OK", "HTTP/2 201", or any line without a colon
    HEADER,         // "Name: value"
};

struct tHttpHeaderLine {
    eHttpHeaderLine kind = eHttpHeaderLine::END_OF_HEADERS;
    int status = 0;              // STATUS: the number after the first blank, 0 when none
    std::string_view name;       // HEADER: the text before the first colon
    std::string_view value;      // HEADER: after the colon, blanks trimmed at both ends
};

// Moves the first whole line (through its line feed) out of `pending` into `line`,
// without its trailing carriage returns and line feeds. False when no whole line is there.
bool TakeHttpHeaderLine(std::string& pending, std::string& line);

tHttpHeaderLine ParseHttpHeaderLine(std::string_view line);

// Header names compare without regard to case: HTTP/2 sends them in lower case.
bool HttpHeaderNameIs(std::string_view name, std::string_view expected);

// A length header's value read as atol would (leading blanks, a sign, digits; 0 when
// there are none), but saturating instead of overflowing.
int64_t ParseHttpContentLength(std::string_view value);

// The host part of a URL of any scheme: after "scheme://" and any "user@", up to the
// next "/", ":", "?" or "#" (a bracketed IPv6 address is kept whole); the whole text
// when it has no "://".
std::string HostOfURL(std::string_view url);
