// A pixel-run encoder for whole frames: the greedy counterpart of the "DRD" decoder.
//
// At each pixel it takes the longest match among the copy entries the parameters declare
// (earlier pixels of the frame, the stored previous frames, the current motion vectors),
// and sends literals where nothing matches. It keeps the same store of previous frames as
// the decoder, so a stream it makes decodes to exactly the frames it was given.
//
// Test and server side only: the client never encodes. Not locked.
#pragma once

#include "coder/DiffRLEparameters.h"
#include "encoders/DiffRunWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CDiffFrameEncoder {
public:
    // parameters as after "DRD:"; format 1, 2, 4 or 5; false when either is refused.
    bool Setup(std::string_view parameters, int format, int width, int height);

    // Frames are in the decoder's output layout: 4 bytes B, G, R, x for format 1 (the x
    // byte is not sent and decodes as 0), 3 bytes for format 2, little-endian words for 4
    // and 5. A key frame zero-fills the store first, as the decoder does.
    std::vector<uint8_t> Encode(const uint8_t* frame, bool key);

    // Vectors (pixel offsets) for a reference that has a motion entry: sent as a motion
    // list at the start of every following frame and offered as copy sources.
    bool SetMotionVectors(int reference, std::vector<int32_t> vectors);
    // With [S], skip runs of at least minPixels that equal the previous frame by moving
    // the write position (the decoder's output still holds that frame). 0 turns it off.
    void SetSkipUnchanged(size_t minPixels) { m_skipMinPixels = minPixels; }

    const CDiffRLEparameters& Parameters() const { return m_params; }
    size_t FramePixelBytes() const { return m_framePixelBytes; }
    size_t FrameBytes() const { return m_pixels * m_framePixelBytes; }
    // What the decoder holds as reference k (1..) after the frames encoded so far.
    const std::vector<uint8_t>& Reference(int k) const { return m_store[k - 1]; }

private:
    struct tCandidate {
        int entry;
        int vector; // -1 for a fixed offset
        int reference;
        int64_t offset;
    };
    size_t MatchLength(const tCandidate& c, const uint8_t* frame, size_t at) const;
    const uint8_t* Source(int reference, const uint8_t* frame) const;
    void FlushLiteral(CDiffRunWriter& writer, const uint8_t* frame, size_t from, size_t to) const;

    CDiffRLEparameters m_params;
    int m_format = 0;
    size_t m_pixels = 0;
    size_t m_framePixelBytes = 0;
    std::vector<std::vector<uint8_t>> m_store; // slot 0 the most recent
    std::vector<std::vector<int32_t>> m_vectors; // per reference, sent with every frame
    size_t m_skipMinPixels = 0;
    bool m_havePrevious = false;
    std::vector<uint8_t> m_normalised;
};
