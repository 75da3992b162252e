// The engine client's audio path: the audio setup makes the stream's decoder, and each
// audio packet goes to it at once (audio is not gathered into frames), the decoded blocks
// to the audio target. Engine thread throughout.
#include "engine/KXEngineClient.h"

#include "coder/AudioBuffer.h"
#include "log/KXLog.h"
#include "osa/KXAudioBase.h"

int CKXEngineClient::ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader&,
                                                    KXPayload payload)
{
    ++m_packetsReceivedTotal;
    ++m_packetsReceivedRecent;
    tKXPacketAudioSetup setup;
    if (!KXReadPacketAudioSetup(payload, setup))
        return 0;
    const std::string method(setup.method);
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record)
        return 0;
    const unsigned streamId = setup.header.streamId;
    // A new setup for a stream replaces its decoder.
    if (CCoderInfo* old = FindAudioCoder(*record, streamId))
        UnlinkCoderFromConnection(old, record.get(), false);
    CCoderInfo* coder = AllocateCoder(CODER_CLASS_AUDIO, static_cast<int>(streamId), method.c_str());
    if (!coder || !coder->coder) {
        KXLogLine(LOG_LEVEL_CRITICAL, "ProcessReceiveAudioSetupPacket : No coder was available (%s)", method.c_str());
        return 0;
    }
    coder->coder->SetStreamNo(streamId);
    coder->audioSetup = setup.header;
    if (!LinkDecoderToConnection(coder, record.get())) {
        CheckCoderRefCount(coder);
        return 0;
    }
    return OnAudioStreamOpen(record.get(), coder) ? 1 : 0;
}

bool CKXEngineClient::OnAudioStreamOpen(tEngineConnectInfo*, CCoderInfo*)
{
    return true;
}

CCoderInfo* CKXEngineClient::FindAudioCoder(tEngineConnectInfo& record, unsigned streamId)
{
    for (CCoderInfo* coder : record.audioDecoders) {
        if (coder->coder && coder->coder->GetStreamNo() == streamId)
            return coder;
    }
    return nullptr;
}

int CKXEngineClient::ProcessReceiveAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                               const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                               uint32_t receiveTime)
{
    // The dispatch has read the AV header, so a packet shorter than it (by TCP as by RTP)
    // never reaches here.
    {
        WORMCritSectScopeRead hold(m_audioTargetLock);
        if (!m_audioTarget)
            return 1; // nothing plays it: dropped, and not counted
    }
    KXLogLine(LOG_AUDIO_PACKET_TRACE, "Audio packet received");
    ++m_packetsReceivedTotal;
    ++m_packetsReceivedRecent;
    DebugDumpPacket("Receiving", CODER_CLASS_AUDIO, data.data(), data.size());

    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record) {
        KXLogLine(LOG_LEVEL_ERROR, "No audio connection info found - there really should be");
        return 0;
    }
    CCoderInfo* coder = FindAudioCoder(*record, avHeader.StreamId());
    if (!coder) {
        KXLogLine(LOG_LEVEL_ERROR, "KXEngine: Could not find an audio decoder. There should be one.");
        return 0;
    }

    const unsigned packet = avHeader.PacketIndex();
    const uint16_t frame = avHeader.frameNumber;
    const uint16_t current = coder->currentFrameNumber;
    if (packet == 0)
        coder->RecordFrameStart(avHeader.timestamp, receiveTime);

    // Audio that arrives out of order is still decoded, so that the decoder keeps its
    // state, but what it completes is not played.
    bool deliver = true;
    const unsigned expectedPacket = (coder->lastPacketIndex + 1u) & 0x7Fu;
    if (packet != 0 && packet != expectedPacket) {
        KXLogLine(LOG_LEVEL_WARNING, "Audio subframe sequence bad. (Got %d, expected %d or 0.)\n",
                  static_cast<int>(packet), static_cast<int>(expectedPacket));
        deliver = false;
    }
    coder->lastPacketIndex = static_cast<uint16_t>(packet);
    // The next frame is current + 1 without the wrap: one frame is not played at each wrap.
    const int nextFrame = static_cast<int>(current) + 1;
    if (frame != current && !(packet == 0 && static_cast<int>(frame) == nextFrame)) {
        KXLogLine(LOG_LEVEL_WARNING, "Audio frame number bad. (Got %d, expected %d.)\n", static_cast<int>(frame),
                  packet == 0 ? nextFrame : static_cast<int>(current));
        deliver = false;
    }

    if (!m_audioPacketBuffer.CheckAlloc(data.size())) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Catastrophe allocating size %d for audio buffer (%d - %d)",
                  static_cast<int>(data.size()), static_cast<int>(header.length),
                  static_cast<int>(avHeader.WireSize()));
        return 0;
    }
    if (!data.empty())
        std::memcpy(m_audioPacketBuffer.GetData(), data.data(), data.size());
    m_audioPacketBuffer.SetLength(data.size());

    bool result = true;
    if (packet == 0 && frame != current && coder->coder->EndFrame() == CR_READY) {
        CDataBuffer* output = coder->coder->GetOutput();
        if (!output) {
            result = false;
        } else if (output->GetLength() != 0) {
            if (deliver)
                ProcessDecodedAudio(coder, static_cast<CAudioBuffer*>(output));
            output->Flush();
        }
    }
    coder->currentFrameNumber = frame;

    KXLogLine(LOG_AUDIO_PACKET_TRACE, "KXEngine: Passing audio packet to coder");
    const eCodeFlags flags = avHeader.IsKeyFrame() ? CODE_FLAG_KEY_FRAME : CODE_FLAG_NONE;
    const eCoderResult coded = coder->coder->Code(static_cast<int>(avHeader.InputIndex()), &m_audioPacketBuffer, flags);
    if (coded == CR_ERROR) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Audio decoder critical error: Probably a complete catastrophe...");
        return 0;
    }
    if (coded != CR_READY)
        return result ? 1 : 0;

    // A decoder that has a block ready after this packet (CELT gives one a packet) plays
    // it now rather than at the next frame's start, which would hold every block back by
    // a frame.
    CDataBuffer* output = coder->coder->GetOutput();
    if (!output) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Audio decide: decoder produced an empty buffer for some reason");
        return 0;
    }
    if (output->GetLength() == 0)
        return 1;
    if (deliver) {
        ProcessDecodedAudio(coder, static_cast<CAudioBuffer*>(output));
        coder->coder->EndFrame();
    }
    output->Flush();
    return 1;
}

void CKXEngineClient::OnAudioStreamData(CCoderInfo* coderInfo, CAudioBuffer* block)
{
    if (!coderInfo || !coderInfo->coder || !block)
        return;
    WORMCritSectScopeRead hold(m_audioTargetLock);
    if (m_audioTarget)
        m_audioTarget->StreamAudio(static_cast<int>(coderInfo->coder->GetStreamNo()), block);
}
