// The sending side of a whole lossless method string: given a decoder method string such
// as "[I:[320,240,1,3]][DRD:41(0:-1,1:0,0:-h)]", "[I:[320,240,1,3]][LZD:1]" or a chain like
// "[I:[320,240,4,3]][LZD:3][DRD:42(0:-1,1:0)]", it turns each frame into the bytes a
// server sends for it, undoing the steps from the last to the first: pixel runs
// ("DRD"), LZ4 and Zstandard containers ("LZD", "ZSD") and the session's deflate stream
// ("ZD"). The loopback game server splits those bytes into its packets.
//
// Test and server side only: the client never encodes. Not locked: one encoder belongs
// to the thread that sends its stream.
#pragma once

#include "encoders/DeflateStreamEncoder.h"
#include "encoders/DiffFrameEncoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLosslessFrameEncoder {
public:
    // False for a string that does not start with the input stage, names a stage other
    // than DRD, LZD, ZSD and ZD, or has parameters those stages refuse.
    bool Setup(const std::string& methodString);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Format() const { return m_format; }
    // Bytes of one frame as the decoder gives it (4 for format 1, 3 for 2, 2 for 4 and 5).
    size_t FrameBytes() const;

    // The coded bytes of one frame. frame is in the decoder's output layout; a key frame
    // must be sent with the key flag, which makes the pixel-run decoder forget its store.
    std::vector<uint8_t> Encode(const uint8_t* frame, bool key);

private:
    enum class eStep { Runs, LZ4, Zstandard, Deflate };
    struct tStep {
        eStep kind;
        std::unique_ptr<CDiffFrameEncoder> runs;
        std::unique_ptr<CDeflateStreamEncoder> deflate;
    };

    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    std::vector<tStep> m_steps; // in the decoder's order
};
