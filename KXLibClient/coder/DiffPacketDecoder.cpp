/*
 * Carries a frame's decoding state from packet to packet: the write position and the few bytes the
 * run decoder could not use yet. StartFrame must come before Decode, which finishes the held bytes
 * with the start of the new packet and then decodes the rest in place. EndFrame drops the frame's
 * pointers.
 */
#include "coder/DiffPacketDecoder.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cstring>

void CDiffPacketDecoder::StartFrame(const tDiffFrame& frame)
{
    m_frame = frame;
    m_writePixel = 0;
    m_carryLength = 0;
    m_inFrame = true;
    // The run decoder outlives the frame, so a literal run cut off in the last one would otherwise
    // swallow the first header bytes of this one.
    m_desequencer.ForgetRun();
}

void CDiffPacketDecoder::EndFrame()
{
    m_inFrame = false;
    m_carryLength = 0;
    m_writePixel = 0;
    m_frame = tDiffFrame{};
}

int CDiffPacketDecoder::Decode(const uint8_t* data, size_t length)
{
    if (!data)
        length = 0;
    ByteReader input(data, length);
    if (m_carryLength) {
        const size_t held = m_carryLength;
        const size_t taken = std::min(kCarryBytes - held, length);
        if (taken == 0)
            return KX_DESEQ_MORE_DATA;
        std::memcpy(m_carry + held, data, taken);
        ByteReader carry(m_carry, held + taken);
        const int result = m_desequencer.Desequence(carry, m_frame, m_writePixel);
        if (result == KX_DESEQ_ERROR) {
            m_carryLength = 0;
            return KX_DESEQ_ERROR;
        }
        const size_t used = carry.position();
        if (used < held) {
            // Even the held bytes did not make a whole header: only possible while the
            // packets are shorter than the header, so they were all taken in.
            if (taken < length) {
                KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : a run header longer than %zu bytes", kCarryBytes);
                m_carryLength = 0;
                return KX_DESEQ_ERROR;
            }
            m_carryLength = held + taken - used;
            std::memmove(m_carry, m_carry + used, m_carryLength);
            return KX_DESEQ_MORE_DATA;
        }
        m_carryLength = 0;
        // Bytes borrowed from the packet but not used are read again from input. With 2 held, 10
        // borrowed and 11 used, 9 are skipped and the last is decoded below.
        input.skip(used - held);
    }
    // If nothing is left, this call just reports whether the frame is full.
    const int result = m_desequencer.Desequence(input, m_frame, m_writePixel);
    if (result != KX_DESEQ_MORE_DATA)
        return result;
    const size_t left = input.remaining();
    if (left > kCarryBytes) {
        KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : %zu undecoded bytes at the end of a packet", left);
        return KX_DESEQ_ERROR;
    }
    if (left)
        std::memcpy(m_carry, data + input.position(), left);
    m_carryLength = left;
    return KX_DESEQ_MORE_DATA;
}
