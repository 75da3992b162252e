// Base64 as the page and the server may send it: any bytes of any length. A decode
// either fails with nothing out, or gives bytes that encode back to the input's
// alphabet characters; both forms of the decoder agree.
#include "cocos2d/base/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string encodeWithoutPadding(const std::vector<uint8_t>& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        for (size_t k = 0; k <= n; ++k)
            out.push_back(kAlphabet[(group >> (18 - 6 * k)) & 0x3F]);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out;
    const bool good = cocos2d::base64Decode(text, out);

    unsigned char* buffer = nullptr;
    const int length = cocos2d::base64Decode(data, static_cast<unsigned int>(size), &buffer);
    if (good != (length > 0) || (length > 0) != (buffer != nullptr))
        __builtin_trap();
    if (length > 0 && (static_cast<size_t>(length) != out.size() || std::memcmp(buffer, out.data(), out.size()) != 0))
        __builtin_trap();
    std::free(buffer);

    if (!good) {
        if (!out.empty())
            __builtin_trap();
        return 0;
    }
    if (out.size() > size / 4 * 3 + 2)
        __builtin_trap();
    std::string significant;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=')
            significant.push_back(c);
    if (encodeWithoutPadding(out) != significant)
        __builtin_trap();
    return 0;
}
