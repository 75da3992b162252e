// Base64 from the page and the server: what decodes, what is refused, and the
// allocating form's contract.
#include "cocos2d/base/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using cocos2d::base64Decode;

// An empty vector gives an empty string, which is what the refused cases expect.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// The test's own encoder, the oracle for the round trip.
std::string Encode(const std::vector<uint8_t>& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Missing bytes stay zero in the 24-bit group, so the unused bits of the last character
        // are zero, as the decoder demands.
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        // A group of n bytes yields n + 1 characters and is filled up with padding. The single
        // byte 4d gives the indices 19 and 16, hence "TQ==".
        for (size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

TEST(Base64, Decoding)
{
    struct Case {
        const char* name;
        // A std::string and not a C string, because one case has a NUL in the middle and needs its
        // length kept.
        std::string in;
        bool good;
        const char* hex;
    };
    // "TR==" is refused although its first eight bits are a valid 4d: R is 17, binary 010001, and
    // its last four bits belong to no byte and must be zero.
    const Case cases[] = {
        {"one byte", "TQ==", true, "4d"},
        {"two bytes", "TWE=", true, "4d61"},
        {"three bytes", "TWFu", true, "4d616e"},
        {"one byte unpadded", "TQ", true, "4d"},
        {"two bytes unpadded", "TWE", true, "4d61"},
        {"line breaks and spaces skipped", " SGVs\r\nbG8=\n", true, "48656c6c6f"},
        {"spaces among the padding", "TQ= =", true, "4d"},
        {"zeros and ones", "AP8A", true, "00ff00"},
        {"the two last letters", "+/+/", true, "fbffbf"},
        {"empty", "", false, ""},
        {"only spaces", " \r\n\t", false, ""},
        {"a lone character", "T", false, ""},
        {"five characters", "TWFuT", false, ""},
        {"too little padding", "TQ=", false, ""},
        {"too much padding", "TQ===", false, ""},
        {"padding on a full group", "TWFu=", false, ""},
        {"only padding", "====", false, ""},
        {"unused bits set", "TR==", false, ""},
        {"unused bits set, two bytes", "TWF=", false, ""},
        {"data after padding", "TQ==TQ==", false, ""},
        {"padding inside", "TQ=Q", false, ""},
        {"a character outside the alphabet", "T@Q=", false, ""},
        {"URL-safe letters", "-_-_", false, ""},
        {"a NUL", std::string("TW\0u", 4), false, ""},
        {"UTF-8", "\xC3\xA9\xC3\xA9", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so that a refusal has to empty the vector and cannot just leave it
        // alone.
        std::vector<uint8_t> out{0xAA};
        EXPECT_EQ(base64Decode(c.in, out), c.good);
        EXPECT_EQ(Hex(out), c.hex);

        // Starts as a non-null value that must be overwritten, which shows that a refusal really
        // sets the pointer to null.
        unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
        const int length = base64Decode(reinterpret_cast<const unsigned char*>(c.in.data()),
                                        static_cast<unsigned int>(c.in.size()), &buffer);
        if (c.good) {
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(Hex(std::vector<uint8_t>(buffer, buffer + length)), c.hex);
        } else {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(buffer, nullptr);
        }
        // The caller owns the buffer and gives it back with free, which accepts the null of a
        // refused case.
        std::free(buffer);
    }
    unsigned char* buffer = nullptr;
    // A null input or a null place for the result gives length 0 instead of a crash.
    EXPECT_EQ(base64Decode(nullptr, 4, &buffer), 0);
    EXPECT_EQ(base64Decode(reinterpret_cast<const unsigned char*>("TQ=="), 4, nullptr), 0);
}

TEST(Base64, EveryLengthAndByteRoundTrips)
{
    std::vector<uint8_t> bytes;
    for (int length = 1; length <= 260; ++length) {
        // The data grows by one byte a round, so all three padding forms occur. As 37 is odd, 256
        // successive values are all different, and every byte value has appeared by length 256.
        bytes.push_back(static_cast<uint8_t>(length * 37 + 11));
        std::vector<uint8_t> out;
        ASSERT_TRUE(base64Decode(Encode(bytes), out)) << length;
        ASSERT_EQ(out, bytes) << length;
    }
}

} // namespace
