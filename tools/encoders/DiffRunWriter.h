// Writes "DRD" run data header by header, in the layout the parameters declare: literal
// runs, copies at fixed offsets and motion vectors, motion lists and set-position runs.
// Runs longer than one header holds are split into several.
//
// Test and server side only: the client never encodes.
#pragma once

#include "coder/DiffRLEparameters.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CDiffRunWriter {
public:
    // params must stay alive and unchanged; format is the stream's pixel format (1, 2, 4, 5).
    CDiffRunWriter(const CDiffRLEparameters& params, int format);

    // Bytes a pixel takes in the run data: 3 for formats 1 and 2, 2 for 4 and 5.
    size_t RunPixelBytes() const { return m_runPixelBytes; }

    // count pixels of run data (RunPixelBytes each).
    void Literal(const uint8_t* pixels, size_t count);
    // A copy of count pixels (at least 1) at a linear or rows-and-columns entry.
    bool Copy(int entry, size_t count);
    // A copy of count pixels at vector `vector` of a motion-vector entry.
    bool MotionCopy(int entry, int vector, size_t count);
    // Replaces the vector list of reference (1..9): 1 to 9 offsets in -16384..16383.
    bool MotionList(int reference, std::span<const int32_t> vectors);
    // p = 1 and a 24-bit position, or p = 0 for position 0 (WriteSetPosOffset).
    bool SetPosition(uint32_t position);
    // A set-position header whose p is the position itself (p other than 1).
    bool SetPositionInline(uint32_t p);

    // The longest copy one header of this entry holds.
    size_t MaxCopyPerHeader(int entry) const;

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t> Take();
    void Clear() { m_bytes.clear(); }

private:
    uint8_t EntryBits(int entry) const { return static_cast<uint8_t>(entry << 1 | 1); }
    // The extension bytes of a long length: 255 goes on to the next, the last always ends.
    void Extension(size_t rest, int maxBytes);
    bool IsKind(int entry, int kind) const;

    const CDiffRLEparameters& m_params;
    size_t m_runPixelBytes;
    std::vector<uint8_t> m_bytes;
};
