// Cutting a received byte stream into packets, however the reads split it.
#include "HexBytes.h"
#include "engine/KXReceiveFramer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Packets are kept as text because the framer's payload is only read before Reset; what came
// before a bad length is kept too.
struct Outcome {
    std::vector<std::string> packets; // "type: payload hex"
    bool badLength = false;
};

// Feeds the stream in reads of at most chunk bytes, as the network thread would.
Outcome Feed(const std::vector<uint8_t>& stream, size_t chunk)
{
    CKXReceiveFramer framer;
    Outcome outcome;
    size_t at = 0;
    while (at < stream.size()) {
        size_t wanted = 0;
        // The framer says where the next bytes go and, through wanted, how many it can take: the
        // rest of a header or the rest of a payload. The reader must not write more than that.
        uint8_t* into = framer.NextBuffer(wanted);
        // With 0 wanted, n would be 0 as well and the loop would never end.
        EXPECT_GT(wanted, 0u);
        // Limited by the framer's need, the read size under test and what is left of the stream,
        // so a read never runs into the next packet.
        const size_t n = std::min({wanted, chunk, stream.size() - at});
        std::memcpy(into, stream.data() + at, n);
        at += n;
        switch (framer.Received(n)) {
        case CKXReceiveFramer::FRAME_COMPLETE:
            outcome.packets.push_back(std::to_string(framer.Header().type) + ": " + ToHex(framer.Payload()));
            EXPECT_EQ(framer.Payload().size(), framer.Header().length);
            // Makes the framer ready for the next header; the payload has to be used before this.
            framer.Reset();
            break;
        case CKXReceiveFramer::FRAME_BAD_LENGTH:
            outcome.badLength = true;
            // Nothing after a bad length can be cut up, since the start of the next packet is
            // unknown.
            return outcome;
        case CKXReceiveFramer::FRAME_NO_MEMORY:
            ADD_FAILURE() << "no memory";
            return outcome;
        // More bytes are needed. If the stream ends here, the partial packet is simply not
        // reported.
        case CKXReceiveFramer::FRAME_INCOMPLETE:
            break;
        }
    }
    return outcome;
}

TEST(ReceiveFramer, EverySplitGivesTheSamePackets)
{
    // A header is 6 bytes, little-endian: a 16-bit type, then a 32-bit length. 08 00 03 00 00 00
    // is type 8 with 3 bytes to follow. A length of 0 completes the packet with the header alone,
    // giving "7: ". 8d 05 is 1421, one more than the largest payload allowed.
    struct Case {
        const char* name;
        const char* stream;
        std::vector<std::string> packets;
        bool badLength;
    } const cases[] = {
        {"one packet", "08 00 03 00 00 00 aa bb cc", {"8: aa bb cc"}, false},
        {"empty payload, then the next header",
         "07 00 00 00 00 00 01 00 01 00 00 00 42",
         {"7: ", "1: 42"},
         false},
        {"three back to back",
         "01 00 01 00 00 00 42 07 00 00 00 00 00 03 00 02 00 00 00 aa bb",
         {"1: 42", "7: ", "3: aa bb"},
         false},
        {"a packet, then a header announcing 1421",
         "01 00 01 00 00 00 42 03 00 8d 05 00 00 ff ff",
         {"1: 42"},
         true},
        {"a header announcing 4 GiB", "03 00 ff ff ff ff", {}, true},
        {"half a header is no packet", "08 00 03", {}, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = Hex(c.stream);
        // Sizes 1 to 5 split the 6-byte header, 6 fits it exactly, and the larger ones offer more
        // than it needs.
        for (size_t chunk : {1, 2, 3, 5, 6, 7, 4096}) {
            const Outcome outcome = Feed(stream, chunk);
            EXPECT_EQ(outcome.packets, c.packets) << c.name << ", reads of " << chunk;
            EXPECT_EQ(outcome.badLength, c.badLength) << c.name << ", reads of " << chunk;
        }
    }
}

TEST(ReceiveFramer, LargestPayloadFitsAndTheBlockComesBack)
{
    std::vector<uint8_t> stream = Hex("03 00 8c 05 00 00"); // 1420
    for (int i = 0; i < 1420; ++i)
        stream.push_back(static_cast<uint8_t>(i * 7));
    const std::vector<uint8_t> next = Hex("01 00 01 00 00 00 42");
    stream.insert(stream.end(), next.begin(), next.end());

    // Reads of 1000 split the largest payload into 1000 and 420 bytes, and the small packet behind
    // it must still come out whole.
    const Outcome outcome = Feed(stream, 1000);
    ASSERT_EQ(outcome.packets.size(), 2u);
    // Nine characters: the type and the first two bytes of the pattern, 0 and 7.
    EXPECT_EQ(outcome.packets[0].substr(0, 9), "3: 00 07 ");
    EXPECT_EQ(outcome.packets[1], "1: 42");

    // After the block is given back (a disconnection), the next payload gets a new one.
    CKXReceiveFramer framer;
    size_t wanted = 0;
    std::memcpy(framer.NextBuffer(wanted), stream.data(), 6);
    // Incomplete, because the header announces 1420 bytes that never arrive. The framer is left in
    // the middle of a packet, as a lost connection would leave it.
    EXPECT_EQ(framer.Received(6), CKXReceiveFramer::FRAME_INCOMPLETE);
    // Must forget the announced packet as well as its block, or the next 6 bytes would be taken
    // for payload.
    framer.FreePayloadBlock();
    std::memcpy(framer.NextBuffer(wanted), next.data(), 6);
    EXPECT_EQ(framer.Received(6), CKXReceiveFramer::FRAME_INCOMPLETE);
    // Still the value from the last NextBuffer call: a full header was wanted, so the framer had
    // started afresh.
    EXPECT_EQ(wanted, 6u);
    *framer.NextBuffer(wanted) = 0x42;
    EXPECT_EQ(wanted, 1u);
    // The single payload byte completes the packet, so a usable block was in place again.
    ASSERT_EQ(framer.Received(1), CKXReceiveFramer::FRAME_COMPLETE);
    EXPECT_EQ(ToHex(framer.Payload()), "42");
}

} // namespace
