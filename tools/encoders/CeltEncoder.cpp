/*
 * Wraps a libopus custom-mode encoder that turns fixed-size frames of 16-bit samples into packets.
 * Create has to succeed before Encode does anything, and it may be called again to change the
 * settings. The mode and the encoder are made and dropped together.
 */
#include "encoders/CeltEncoder.h"

#include "log/KXLog.h"

// The encoder uses the mode, so it is destroyed here in the body, before the m_mode member is
// released.
CCeltEncoder::~CCeltEncoder()
{
    if (m_encoder)
        opus_custom_encoder_destroy(m_encoder);
}

// The old encoder goes first, even when the new settings are then refused; after a false return
// Encode fails until a later Create succeeds.
bool CCeltEncoder::Create(int32_t sampleRate, int32_t channels, int32_t frameSize, int32_t bytesPerPacket)
{
    if (m_encoder) {
        opus_custom_encoder_destroy(m_encoder);
        m_encoder = nullptr;
    }
    m_mode.reset();
    if (bytesPerPacket < 1 || bytesPerPacket > 1275) {
        KXLogLine(LOG_LEVEL_ERROR, "CeltEncoder: %d bytes a packet is outside 1..1275", bytesPerPacket);
        return false;
    }
    int error = OPUS_OK;
    m_mode = CreateCeltMode(sampleRate, frameSize, &error);
    if (!m_mode) {
        KXLogLine(LOG_LEVEL_ERROR, "CeltEncoder: no mode for %d Hz, %d samples: %s", sampleRate, frameSize,
                  opus_strerror(error));
        return false;
    }
    m_encoder = opus_custom_encoder_create(m_mode.get(), channels, &error);
    if (!m_encoder) {
        KXLogLine(LOG_LEVEL_ERROR, "CeltEncoder: no encoder for %d channels: %s", channels, opus_strerror(error));
        m_mode.reset();
        return false;
    }
    m_frameSize = frameSize;
    m_channels = channels;
    m_bytes = bytesPerPacket;
    return true;
}

bool CCeltEncoder::Encode(const int16_t* pcm, size_t sampleCount, std::vector<uint8_t>& packet)
{
    // The count covers all channels: 256-sample stereo frames need 512. A mismatch leaves packet
    // untouched, whereas a libopus error below empties it.
    if (!m_encoder || !pcm || sampleCount != static_cast<size_t>(m_frameSize) * static_cast<size_t>(m_channels))
        return false;
    packet.resize(static_cast<size_t>(m_bytes));
    const int written = opus_custom_encode(m_encoder, pcm, m_frameSize, packet.data(), m_bytes);
    if (written < 0) {
        KXLogLine(LOG_LEVEL_ERROR, "CeltEncoder: %s", opus_strerror(written));
        packet.clear();
        return false;
    }
    packet.resize(static_cast<size_t>(written));
    return true;
}

void CCeltEncoder::Reset()
{
    if (m_encoder)
        opus_custom_encoder_ctl(m_encoder, OPUS_RESET_STATE);
}
