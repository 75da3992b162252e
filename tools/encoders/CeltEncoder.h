// The encoding side of the "ACD" stage: libopus's custom mode at a constant number of
// bytes a packet, one packet a frame, the reverse instruction "[ACE:frame,bytes]".
#pragma once

#include "coder/CeltMode.h"

#include <cstdint>
#include <vector>

class CCeltEncoder {
public:
    CCeltEncoder() = default;
    ~CCeltEncoder();
    CCeltEncoder(const CCeltEncoder&) = delete;
    CCeltEncoder& operator=(const CCeltEncoder&) = delete;

    // False, with a log line, when libopus refuses the mode or the channel count, or the
    // byte count lies outside 1..1275 (what one custom-mode packet may hold).
    bool Create(int32_t sampleRate, int32_t channels, int32_t frameSize, int32_t bytesPerPacket);
    // Codes one frame (frame size x channels interleaved samples) into one packet.
    bool Encode(const int16_t* pcm, size_t sampleCount, std::vector<uint8_t>& packet);
    // Starts the next packet from a clean state, as the decoder does on a key frame.
    void Reset();

    int32_t GetFrameSize() const { return m_frameSize; }
    int32_t GetChannels() const { return m_channels; }
    int32_t GetBytesPerPacket() const { return m_bytes; }

private:
    CeltModePtr m_mode;
    OpusCustomEncoder* m_encoder = nullptr;
    int32_t m_frameSize = 0;
    int32_t m_channels = 0;
    int32_t m_bytes = 0;
};
