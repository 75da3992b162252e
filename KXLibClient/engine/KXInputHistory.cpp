/*
 * Keeps recent input payloads as numbered records in one buffer that is ready to send, with Append
 * adding at the end and DropOldest cutting from the front.
 */
#include "engine/KXInputHistory.h"

#include "engine/KXPacketInput.h"

bool CKXInputHistory::Append(KXPayload input, uint16_t* sequenceOut)
{
    if (input.size() > KX_INPUT_HISTORY_MAX_PAYLOAD - KX_INPUT_HISTORY_RECORD_HEAD)
        return false;
    if (m_bytes.capacity() < KX_INPUT_HISTORY_MAX_PAYLOAD + KX_INPUT_HISTORY_RECORD_HEAD + KX_PACKET_INPUT_MAX_SIZE)
        m_bytes.reserve(KX_INPUT_HISTORY_MAX_PAYLOAD + KX_INPUT_HISTORY_RECORD_HEAD + KX_PACKET_INPUT_MAX_SIZE);
    // Taken only after the size check, so a refused payload uses no number. It wraps from 65535 to
    // 0.
    const uint16_t sequence = m_nextSequence++;
    ByteWriter w(m_bytes);
    w.u16(sequence);
    w.u16(static_cast<uint16_t>(input.size()));
    w.bytes(input.data(), input.size());
    ++m_records;
    // With 104-byte records, the thirteenth makes 1352 bytes, so one is dropped and 1248 remain.
    while (m_bytes.size() > KX_INPUT_HISTORY_MAX_PAYLOAD)
        DropOldest();
    if (sequenceOut)
        *sequenceOut = sequence;
    return true;
}

void CKXInputHistory::DropOldest()
{
    ByteReader r(m_bytes.data(), m_bytes.size());
    uint16_t sequence = 0;
    uint16_t length = 0;
    r.u16(sequence);
    r.u16(length);
    r.skip(length);
    // The bytes are our own records, so the walk cannot fail; should it, start afresh
    // rather than send a broken history.
    if (!r.ok()) {
        Clear();
        return;
    }
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(r.position()));
    --m_records;
}

// The sequence is kept, so numbering continues after a clear.
void CKXInputHistory::Clear()
{
    m_bytes.clear();
    m_records = 0;
}
