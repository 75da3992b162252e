/*
 * Collects a packet from reads of any size, switching between two states: m_payloadExpected tells
 * whether the header or the payload is being filled, and m_received counts the bytes of that part.
 * The caller repeats NextBuffer, its read and Received until a packet is complete, uses Header()
 * and Payload(), then calls Reset before reading on.
 */
#include "engine/KXReceiveFramer.h"

#include <cassert>
#include <new>

uint8_t* CKXReceiveFramer::NextBuffer(size_t& wanted)
{
    if (m_payloadExpected) {
        wanted = m_header.length - m_received;
        return m_payloadBlock.get() + m_received;
    }
    wanted = KX_NET_HEADER_SIZE - m_received;
    return m_headerBytes + m_received;
}

// A header that comes as 4 and then 2 bytes is parsed on the second call. If it announces 10
// bytes, the next NextBuffer asks for 10.
CKXReceiveFramer::eResult CKXReceiveFramer::Received(size_t count)
{
    size_t wanted = 0;
    NextBuffer(wanted);
    assert(count <= wanted);
    if (count > wanted)
        count = wanted;
    m_received += count;

    if (m_payloadExpected)
        return m_received == m_header.length ? FRAME_COMPLETE : FRAME_INCOMPLETE;
    if (m_received < KX_NET_HEADER_SIZE)
        return FRAME_INCOMPLETE;

    ByteReader reader(m_headerBytes, sizeof m_headerBytes);
    KXReadNetHeader(reader, m_header);
    m_received = 0;
    // A packet without payload has to finish here, or NextBuffer would next ask for 0 bytes.
    if (m_header.length == 0)
        return FRAME_COMPLETE;
    // The length must pass before it becomes NextBuffer's wanted count, because the block has a
    // fixed size.
    if (!KXTcpPayloadLengthAcceptable(m_header.length))
        return FRAME_BAD_LENGTH;
    if (!m_payloadBlock) {
        m_payloadBlock.reset(new (std::nothrow) uint8_t[KX_TCP_MAX_PAYLOAD]);
        if (!m_payloadBlock)
            return FRAME_NO_MEMORY;
    }
    m_payloadExpected = true;
    return FRAME_INCOMPLETE;
}

KXPayload CKXReceiveFramer::Payload() const
{
    if (!m_payloadExpected)
        return {};
    return {m_payloadBlock.get(), m_received};
}

void CKXReceiveFramer::Reset()
{
    m_payloadExpected = false;
    m_received = 0;
    m_header = tKXNetHeader{};
}

void CKXReceiveFramer::FreePayloadBlock()
{
    // Leaves the payload state first, so that NextBuffer and Payload() do not work from the freed
    // block.
    Reset();
    m_payloadBlock.reset();
}
