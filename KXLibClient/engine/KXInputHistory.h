// The sender's side of the input history: the latest input payloads as records
// {sequence, length, payload}, oldest first, kept within the 1294 bytes one
// KX_PACKET_INPUT_HISTORY payload may hold.
#pragma once

#include "engine/KXPacket.h"

#include <vector>

// Not locked: its owner guards it (the engine client holds it under "InputHistory").
class CKXInputHistory {
public:
    // Appends the payload as the next record, then drops the oldest records until the
    // whole fits. The newest record always stays; a payload too long to fit even alone
    // is refused and changes nothing.
    bool Append(KXPayload input, uint16_t* sequenceOut = nullptr);
    // The KX_PACKET_INPUT_HISTORY payload of every record kept.
    KXPayload Payload() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }
    unsigned RecordCount() const { return m_records; }
    uint16_t NextSequence() const { return m_nextSequence; }
    void Clear();

private:
    void DropOldest();

    std::vector<uint8_t> m_bytes; // the records back to back, as they go on the wire
    unsigned m_records = 0;
    uint16_t m_nextSequence = 0;
};
