// Cuts the byte stream of a TCP connection into packets: a 6-byte header, then exactly the
// payload it announces.
//
// The reader asks where the next bytes go and how many the current part still lacks, reads
// at most that many, and reports how many came. So a read never takes bytes of the next
// packet, and a header or payload may arrive in any number of pieces.
//
// Runs on the thread that reads the socket (the connection's network thread); not locked.
#pragma once

#include "engine/KXPacket.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CKXReceiveFramer {
public:
    enum eResult {
        FRAME_INCOMPLETE, // more bytes needed
        FRAME_COMPLETE,   // Header() and Payload() hold a packet until Reset
        FRAME_BAD_LENGTH, // the header announced more than a TCP packet may carry
        FRAME_NO_MEMORY,  // the payload block could not be had
    };

    CKXReceiveFramer() = default;
    CKXReceiveFramer(const CKXReceiveFramer&) = delete;
    CKXReceiveFramer& operator=(const CKXReceiveFramer&) = delete;

    // Where the next received bytes go; wanted is set to how many the current part lacks (never 0).
    uint8_t* NextBuffer(size_t& wanted);
    // count bytes were written at NextBuffer; at most the wanted count.
    eResult Received(size_t count);

    const tKXNetHeader& Header() const { return m_header; }
    // Empty for a packet of payload length 0. Valid until Reset.
    KXPayload Payload() const;

    // Forgets any partial packet; the next bytes start a header.
    void Reset();
    // Gives the payload block back; the next payload allocates it again.
    void FreePayloadBlock();

private:
    uint8_t m_headerBytes[KX_NET_HEADER_SIZE] = {};
    tKXNetHeader m_header;
    bool m_payloadExpected = false;
    size_t m_received = 0; // of the current header or payload
    // Room for the longest payload, kept from packet to packet: a payload never outlives
    // the delivery of its packet, so one block serves them all.
    std::unique_ptr<uint8_t[]> m_payloadBlock;
};
