// The check of what an RTP packet carries: one engine packet, its 6-byte header followed
// by the payload the header announces. Opening packets, keep-alives and destination
// markers (which are not engine packets) fail it too, each with its line.
#pragma once

#include "engine/KXPacket.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketMedia.h"

#include <cstdint>
#include <span>

struct tKXRTPPayload {
    tKXNetHeader header;
    KXPayload payload;                // the header's length bytes after it; bytes past them are ignored
    tKXPacketAVdataHeader avHeader;   // video and audio
    KXPayload avData;                 // video and audio: the coded bytes after the AV header
    tKXPacketHelloRTP hello;          // hello
};

// False, with a level-3 line, for anything that is not a whole engine packet of a type
// that may travel by RTP: too short for the header, a type above 255, a length past the
// datagram, or a payload shorter than its type's record. Types without a record here
// pass; the dispatch reports them.
bool KXReadRTPPayload(std::span<const uint8_t> rtpPayload, tKXRTPPayload& out);
