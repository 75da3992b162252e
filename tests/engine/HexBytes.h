// Golden bytes written as hex in the tests, and back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// "02 40 0a" -> {0x02, 0x40, 0x0a}; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // First digit of a pair, or -1 between pairs. Skipped characters leave it alone, so "4 0"
    // still reads as 0x40.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A single digit left at the end is dropped: "02 4" gives only 0x02.
    return bytes;
}

inline std::string ToHex(std::span<const uint8_t> bytes)
{
    std::string text;
    // Room for a blank, two digits and the terminating zero.
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i ? " %02x" : "%02x", bytes[i]);
        text += part;
    }
    return text;
}

inline std::span<const uint8_t> Bytes(const std::string& text)
{
    // A view without a copy: the string must outlive it and stay unchanged.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
