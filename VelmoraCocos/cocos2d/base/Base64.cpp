/*
 * Decodes Base64 by looking each character up in a 256-entry table and gathering six-bit values in
 * a group that yields three bytes when it holds four characters. The leftover group is checked and
 * written after the loop. The pointer version wraps the vector version and copies its result into
 * a malloc buffer.
 */
#include "cocos2d/base/Base64.h"

#include "osa/ByteReader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace cocos2d {

namespace {

// Both marks lie above 63, the largest six-bit value, so they cannot be mistaken for a decoded
// character.
constexpr uint8_t kSkip = 0xFE;
constexpr uint8_t kBad = 0xFF;

struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kBad;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
        value[static_cast<unsigned char>(' ')] = kSkip;
        value[static_cast<unsigned char>('\t')] = kSkip;
        value[static_cast<unsigned char>('\r')] = kSkip;
        value[static_cast<unsigned char>('\n')] = kSkip;
    }
};

constexpr DecodeTable kTable;

} // namespace

bool base64Decode(std::string_view in, std::vector<uint8_t>& out)
{
    out.clear();
    // Every 4 characters make at most 3 bytes.
    out.reserve(in.size() / 4 * 3 + 3);
    ByteReader reader(in.data(), in.size());
    ByteWriter writer(out);
    uint32_t group = 0;
    int held = 0;    // characters in group
    int padding = 0; // '=' seen
    uint8_t c = 0;
    while (reader.u8(c)) {
        // Handled before the lookup, where '=' would count as bad.
        if (c == '=') {
            ++padding;
            continue;
        }
        const uint8_t v = kTable.value[c];
        if (v == kSkip)
            continue;
        // Nothing but padding and spaces may follow padding.
        if (v == kBad || padding > 0) {
            out.clear();
            return false;
        }
        // "TWFu" gives 19, 22, 5 and 46, which make 0x4D616E and so the bytes of "Man".
        group = (group << 6) | v;
        if (++held == 4) {
            writer.u8(static_cast<uint8_t>(group >> 16));
            writer.u8(static_cast<uint8_t>(group >> 8));
            writer.u8(static_cast<uint8_t>(group));
            group = 0;
            held = 0;
        }
    }
    // A last group of 2 or 3 characters holds 1 or 2 bytes and needs 2 or 1 pads when
    // padded; 1 character cannot hold a byte.
    const bool goodTail = (held == 0 && padding == 0) || (held == 2 && (padding == 0 || padding == 2)) ||
                          (held == 3 && (padding == 0 || padding == 1));
    // Two characters carry 12 bits for one byte, three carry 18 for two bytes. "TQ==" leaves
    // 0x4D0: the low four bits are zero and the shift by 4 gives 'M'. "TR==" leaves 0x4D1 and is
    // refused, so one byte has one spelling.
    const uint32_t unusedBits = held == 2 ? (group & 0xF) : held == 3 ? (group & 0x3) : 0;
    if (!goodTail || unusedBits != 0 || !writer.ok()) {
        out.clear();
        return false;
    }
    if (held == 2) {
        writer.u8(static_cast<uint8_t>(group >> 4));
    } else if (held == 3) {
        writer.u8(static_cast<uint8_t>(group >> 10));
        writer.u8(static_cast<uint8_t>(group >> 2));
    }
    // Input of nothing but spaces passes the checks above and is turned down here.
    return !out.empty();
}

int base64Decode(const unsigned char* in, unsigned int inLength, unsigned char** out)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!in || inLength == 0)
        return 0;
    std::vector<uint8_t> bytes;
    // The length is returned as an int, so a larger result is refused.
    if (!base64Decode(std::string_view(reinterpret_cast<const char*>(in), inLength), bytes) ||
        bytes.size() > static_cast<size_t>(INT_MAX))
        return 0;
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (!buffer)
        return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    *out = buffer;
    return static_cast<int>(bytes.size());
}

} // namespace cocos2d
