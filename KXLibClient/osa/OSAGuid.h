// A 16-byte globally unique identifier with its canonical text form
// (8-4-4-4-12 lower-case hex digits). The all-zero value is the invalid GUID.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

class OSAGuid {
public:
    OSAGuid();
    explicit OSAGuid(const std::array<uint8_t, 16>& bytes);
    explicit OSAGuid(const uint8_t* bytes);
    OSAGuid(const OSAGuid&) = default;
    // Dashes are skipped anywhere; exactly 32 hex digits must remain, or the result is zero.
    explicit OSAGuid(const std::string& text);

    OSAGuid& operator=(const OSAGuid&) = default;

    // A new random (version 4) value.
    static OSAGuid newGuid();

    std::string str() const;
    explicit operator std::string() const { return str(); }
    bool isValid() const;
    const uint8_t* bytes() const { return m_bytes; }
    void zeroify();
    void swap(OSAGuid& other);

    bool operator==(const OSAGuid& other) const;
    bool operator!=(const OSAGuid& other) const { return !(*this == other); }
    bool operator<(const OSAGuid& other) const;

private:
    uint8_t m_bytes[16];
};

std::ostream& operator<<(std::ostream& stream, const OSAGuid& guid);

// 0-15 for a hex digit of either case, 0 for anything else.
uint8_t hexDigitToChar(char c);
bool isValidHexChar(char c);
uint8_t hexPairToChar(char high, char low);
