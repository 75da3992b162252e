/*
 * Makes, parses, prints and compares 16-byte identifiers. The bytes are kept in text order, so
 * comparing them with memcmp sorts the same way as comparing the lower-case texts. New values are
 * random bytes with the version and variant bits forced; text is parsed into a scratch buffer and
 * taken over only when complete.
 */
#include "osa/OSAGuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

OSAGuid::OSAGuid()
{
    zeroify();
}

OSAGuid::OSAGuid(const std::array<uint8_t, 16>& bytes)
{
    std::memcpy(m_bytes, bytes.data(), sizeof m_bytes);
}

// Reads exactly 16 bytes from the pointer; null gives the zero value.
OSAGuid::OSAGuid(const uint8_t* bytes)
{
    if (bytes)
        std::memcpy(m_bytes, bytes, sizeof m_bytes);
    else
        zeroify();
}

OSAGuid::OSAGuid(const std::string& text)
{
    zeroify();
    uint8_t parsed[16];
    size_t count = 0;
    // The high digit of an unfinished pair, or -1 between pairs. For "7f", 7 is held here first,
    // then 7 * 16 + 15 = 127 is stored.
    int pendingHigh = -1;
    for (char c : text) {
        if (c == '-')
            continue;
        // The count test turns away a 33rd digit before it could lead to a write past the end of
        // the scratch buffer.
        if (!isValidHexChar(c) || count == sizeof parsed)
            return;
        if (pendingHigh < 0) {
            pendingHigh = hexDigitToChar(c);
        } else {
            parsed[count++] = static_cast<uint8_t>(pendingHigh * 16 + hexDigitToChar(c));
            pendingHigh = -1;
        }
    }
    // Text that is too short ends here with the zero value: 31 digits leave count at 15 and one
    // digit pending.
    if (count == sizeof parsed && pendingHigh < 0)
        std::memcpy(m_bytes, parsed, sizeof m_bytes);
}

static void fillRandom(uint8_t* out, size_t length)
{
    size_t got = 0;
    while (got < length) {
        // May deliver fewer bytes than asked for, so the loop continues after those it got; an
        // interrupted call is simply repeated.
        const ssize_t n = getrandom(out + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source: fall back to the C++ library's entropy device.
            std::random_device device;
            for (; got < length; ++got)
                out[got] = static_cast<uint8_t>(device());
        }
    }
}

OSAGuid OSAGuid::newGuid()
{
    uint8_t bytes[16];
    for (;;) {
        fillRandom(bytes, sizeof bytes);
        // Keeps the low four bits and forces the high four, so 0xAB becomes 0x4B and the third
        // text group begins with 4.
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
        bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
        OSAGuid guid(bytes);
        if (guid.isValid())
            return guid;
    }
}

std::string OSAGuid::str() const
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof m_bytes; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping; 32 digits and 4 dashes make the
        // 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kHex[m_bytes[i] >> 4]);
        text.push_back(kHex[m_bytes[i] & 0xF]);
    }
    return text;
}

bool OSAGuid::isValid() const
{
    for (uint8_t b : m_bytes)
        if (b != 0)
            return true;
    return false;
}

void OSAGuid::zeroify()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
}

void OSAGuid::swap(OSAGuid& other)
{
    uint8_t tmp[16];
    std::memcpy(tmp, m_bytes, sizeof tmp);
    std::memcpy(m_bytes, other.m_bytes, sizeof tmp);
    std::memcpy(other.m_bytes, tmp, sizeof tmp);
}

bool OSAGuid::operator==(const OSAGuid& other) const
{
    return std::memcmp(m_bytes, other.m_bytes, sizeof m_bytes) == 0;
}

bool OSAGuid::operator<(const OSAGuid& other) const
{
    return std::memcmp(m_bytes, other.m_bytes, sizeof m_bytes) < 0;
}

std::ostream& operator<<(std::ostream& stream, const OSAGuid& guid)
{
    return stream << guid.str();
}

uint8_t hexDigitToChar(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    // The same result as for '0', so a caller that must tell them apart checks isValidHexChar
    // first, as the text constructor does.
    return 0;
}

bool isValidHexChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint8_t hexPairToChar(char high, char low)
{
    return static_cast<uint8_t>(16 * hexDigitToChar(high) + hexDigitToChar(low));
}
