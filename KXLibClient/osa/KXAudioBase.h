// The audio target: where decoded audio leaves the engine. The engine thread hands it one
// decoded block at a time; the main thread mutes it while the front end shows.
#pragma once

#include <atomic>

class CAudioBuffer;
class CAudioBufferInfo;

class CKXAudioBase {
public:
    // The target this platform plays through (OpenAL); the caller owns it.
    static CKXAudioBase* create();

    virtual ~CKXAudioBase() = default;
    CKXAudioBase(const CKXAudioBase&) = delete;
    CKXAudioBase& operator=(const CKXAudioBase&) = delete;

    // engine thread
    virtual void Stop() = 0;
    // Whether a block has arrived since creation; any thread.
    virtual bool HasReceivedAudio() const;
    // main thread
    virtual void mute();
    // main thread
    virtual void unmute();
    bool IsMuted() const { return m_muted.load(std::memory_order_relaxed); }

    // Plays one block of interleaved samples, or consumes it silently while muted. False
    // when the block was not taken (dropped or refused).
    // engine thread
    bool StreamAudio(int stream, const CAudioBuffer* block);

protected:
    explicit CKXAudioBase(bool startMuted) : m_muted(startMuted) {}

    // engine thread
    virtual bool StreamAudioBody(int stream, const CAudioBuffer* block) = 0;
    // Called instead of StreamAudioBody while muted: the block is taken and not played.
    // engine thread
    virtual bool StreamAudioMuted(int stream, const CAudioBufferInfo* format);

private:
    // Set by the main thread, read by the engine thread for every block.
    std::atomic<bool> m_muted;
    // Written by the engine thread; read by whoever asks.
    std::atomic<bool> m_receivedAudio{false};
};
