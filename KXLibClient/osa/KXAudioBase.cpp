/*
 * Keeps the mute and first-block flags that audio targets share and routes each block by them:
 * StreamAudio records that audio arrived, then hands the block to StreamAudioBody, or only its
 * format to StreamAudioMuted while muted. A muted block therefore counts as received.
 */
#include "osa/KXAudioBase.h"

#include "coder/AudioBuffer.h"
#include "log/KXLog.h"
#include "osa/AudioOpenAL.h"

CKXAudioBase* CKXAudioBase::create()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "OpenAL Audio object created");
    return new AudioOpenAL();
}

bool CKXAudioBase::HasReceivedAudio() const
{
    return m_receivedAudio.load(std::memory_order_relaxed);
}

void CKXAudioBase::mute()
{
    // exchange returns the old flag as it sets the new one, so a repeated call only logs.
    if (m_muted.exchange(true))
        KXLogLine(LOG_LEVEL_INFO, "Cannot mute because we're already muted");
}

void CKXAudioBase::unmute()
{
    if (!m_muted.exchange(false))
        KXLogLine(LOG_LEVEL_INFO, "Cannot unmute because we're not muted");
}

bool CKXAudioBase::StreamAudio(int stream, const CAudioBuffer* block)
{
    if (!block)
        return false;
    if (!m_receivedAudio.load(std::memory_order_relaxed)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "StreamAudio: Received first audio packet");
        m_receivedAudio.store(true, std::memory_order_relaxed);
    }
    if (IsMuted())
        return StreamAudioMuted(stream, &block->GetInfo());
    return StreamAudioBody(stream, block);
}

bool CKXAudioBase::StreamAudioMuted(int, const CAudioBufferInfo*)
{
    return true;
}
