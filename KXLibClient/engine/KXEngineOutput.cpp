// Server path: one coded media packet to every peer its coder sends to, by TCP until the
// peer's RTP path is proven and by RTP after.
#include "engine/KXEngine.h"

#include "coder/DataBuffer.h"
#include "engine/RTPSession.h"
#include "engine/rtp/RTPErrors.h"
#include "log/KXLog.h"

namespace {

// One packet as it goes: the header, then the coded bytes behind their AV header.
constexpr size_t kOutputBlockSize = 1422;
// A frame's first packet has packet index 0, so its flags are below this.
constexpr uint16_t kLaterPacketFlags = 512;
// RTP timestamps count a 90 kHz clock.
constexpr uint32_t kRtpTicksPerMs = 90;

} // namespace

bool CKXEngine::SendOutputPacketImmediate(CCoder* coder, const CDataBuffer* buffer)
{
    CCoderInfo* coderInfo = FindCoderInfo(coder);
    if (!coderInfo) {
        KXLogLine(LOG_LEVEL_ERROR, "SendOutputPacketImmediate(): Missing coder!");
        return false;
    }
    if (!buffer)
        return false;
    const bool audio = coder->GetCoderClass() == CODER_CLASS_AUDIO;
    const size_t length = buffer->GetLength();
    const size_t total = KX_NET_HEADER_SIZE + length;
    // Checked before the copy: nothing larger than the block may be written into it.
    if (total > kOutputBlockSize || (length > 0 && !buffer->GetData())) {
        KXLogLine(LOG_LEVEL_ERROR, "Output TCP packet too large (%ld>%d)", static_cast<long>(total),
                  static_cast<int>(KX_TCP_MAX_PACKET));
        return false;
    }
    uint8_t block[kOutputBlockSize];
    ByteWriter writer(block, sizeof block);
    const tKXNetHeader header{static_cast<uint16_t>(audio ? KX_PACKET_AUDIO : KX_PACKET_VIDEO),
                              static_cast<uint32_t>(length)};
    KXWriteNetHeader(writer, header);
    writer.bytes(buffer->GetData(), length);
    const KXPayload payload(block + KX_NET_HEADER_SIZE, length);

    // The AV header the encoder wrote: frame number for the log, flags for the timestamp.
    ByteReader avHeader(payload.data(), payload.size());
    uint16_t frame = 0;
    uint16_t flags = 0;
    avHeader.u16(frame);
    avHeader.skip(2);
    avHeader.u16(flags);
    const bool startsFrame = flags < kLaterPacketFlags || (flags & KX_AV_FLAG_KEY_FRAME);

    bool allSent = true;
    // The list of peers may change only on the engine thread, which is this one.
    for (tEngineConnectInfo* record : std::vector<tEngineConnectInfo*>(coderInfo->sendsToConnections)) {
        if (audio ? record->noAudio.load() : record->noVideo.load())
            continue;
        const int sentByTcp = record->iRTPPacketWaitCounter.load();
        const int threshold = record->tcpPacketThreshold.load();
        const bool handshake = record->handshakeSucceeded.load();
        bool sent = false;
        if (sentByTcp < threshold || threshold == -1 || !handshake) {
            KXLogLine(LOG_RTP_HANDSHAKE_DEBUG, "Still on TCP: iRTPPacketWaitCounter=%d, m_iTCPPackets=%d, have handshake=%c",
                      sentByTcp, threshold, handshake ? 'Y' : 'N');
            if (total <= KX_TCP_MAX_PACKET) {
                if (!audio)
                    KXLogLine(LOG_SHOW_OUTPUT_PACKETS, "Sending TCP data packet for frame %d (%d bytes)", frame,
                              static_cast<int>(total));
                // Queue 1, so that a ping that falls due rides in front of media.
                sent = TransmitPacket(record, record->Connection(), KX_QUEUE_DATA, header, payload);
            } else {
                KXLogLine(LOG_LEVEL_ERROR, "Output TCP packet too large (%ld>%d)", static_cast<long>(total),
                          static_cast<int>(KX_TCP_MAX_PACKET));
            }
        } else if (total <= KX_RTP_MAX_PACKET) {
            CRTPSession* session = GetRTPSession(record);
            if (!audio)
                KXLogLine(LOG_SHOW_OUTPUT_PACKETS, "Sending RTP packet for frame %d (%d bytes)", frame,
                          static_cast<int>(total));
            int result = KX_RTP_SESSION_NOT_ACTIVE;
            if (session) {
                uint32_t increment = 0;
                if (startsFrame) {
                    // Read back through the session, so both times come from its clock.
                    const uint32_t last = session->GetLastTimeIncrementCheck();
                    session->UpdateLastTimeIncrementCheck();
                    increment = (session->GetLastTimeIncrementCheck() - last) * kRtpTicksPerMs;
                }
                result = session->SendSinglePacket(block, total, KX_RTP_PAYLOAD_TYPE, false, increment);
            }
            sent = result >= 0;
            if (!sent)
                KXLogLine(LOG_LEVEL_ERROR, "%s", kxrtp::RTPGetErrorString(result).c_str());
        } else {
            KXLogLine(LOG_LEVEL_ERROR, "Output RTP packet too large (%ld>%d)", static_cast<long>(total),
                      static_cast<int>(KX_RTP_MAX_PACKET));
        }
        ++record->iRTPPacketWaitCounter;
        allSent = allSent && sent;
    }
    return allSent;
}
