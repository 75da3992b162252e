// Feeds the packets of one "DRD" frame to the run decoder as they arrive.
//
// A header or pixel cut by a packet boundary is kept as a small carry-over and finished
// with the first bytes of the next packet, so a frame is never reassembled. The
// carry-over holds the longest header there is (a motion list of nine vectors), so any
// valid stream decodes whatever way it is split.
//
// Engine thread (the stage's thread); not locked.
#pragma once

#include "coder/DiffDesequencer.h"

#include <cstddef>
#include <cstdint>

class CDiffPacketDecoder {
public:
    static constexpr size_t kCarryBytes = CDiffDesequencer::kMaxHeaderBytes;

    explicit CDiffPacketDecoder(CDiffDesequencer& desequencer) : m_desequencer(desequencer) {}

    // Whether a frame is under way (StartFrame was called since the last EndFrame).
    bool InFrame() const { return m_inFrame; }
    // Starts writing at the first pixel of frame, with nothing carried over.
    void StartFrame(const tDiffFrame& frame);
    // Decodes one packet of the frame (eDiffDesequenceResult).
    int Decode(const uint8_t* data, size_t length);
    void EndFrame();

    size_t WritePixel() const { return m_writePixel; }
    size_t CarryLength() const { return m_carryLength; }

private:
    CDiffDesequencer& m_desequencer;
    tDiffFrame m_frame;
    size_t m_writePixel = 0;
    bool m_inFrame = false;
    uint8_t m_carry[kCarryBytes] = {};
    size_t m_carryLength = 0;
};
