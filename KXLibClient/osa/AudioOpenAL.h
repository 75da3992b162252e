// The audio target on OpenAL Soft: one streaming source fed from a ring of 96 buffers,
// made again whenever the block format changes.
//
// Construction and destruction run on the thread that owns the target (the main thread);
// the blocks and Stop come from the engine thread. OpenAL's own calls are thread-safe; the
// ring below is touched only by the engine thread once construction is over.
#pragma once

#include "osa/KXAudioBase.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>

// What the source holds, for diagnostics and the latency figures.
struct tAudioQueueState {
    bool haveSource = false;
    ALint state = 0; // AL_INITIAL, AL_PLAYING, AL_PAUSED or AL_STOPPED
    int32_t queued = 0;
    int32_t processed = 0;
    // Samples a channel queued and not yet played, and the same as milliseconds.
    int64_t pendingSamples = 0;
    double pendingMs = 0.0;
};

class AudioOpenAL : public CKXAudioBase {
public:
    static constexpr int kNumBuffers = 96;

    AudioOpenAL();
    ~AudioOpenAL() override;

    // engine thread
    void Stop() override;
    // engine thread
    tAudioQueueState GetQueueState() const;
    // The OpenAL format chosen for the current blocks (0 before the first).
    ALenum GetFormat() const { return m_format; }
    bool HasDevice() const { return m_device && m_context; }

protected:
    // engine thread
    bool StreamAudioBody(int stream, const CAudioBuffer* block) override;

private:
    // engine thread
    void StartDecoder();
    // engine thread
    void StopDecoder();
    // Stops, empties and deletes the source and its buffers.
    // engine thread
    void ReleaseSource();
    // Makes this target's context the current one, where another target's was.
    void UseContext() const;

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    bool m_haveSource = false;
    ALuint m_source = 0;
    bool m_haveBuffers = false;
    ALuint m_buffers[kNumBuffers] = {};
    // Samples a channel in each ring buffer, for the pending-audio figure.
    int32_t m_bufferSamples[kNumBuffers] = {};
    ALenum m_format = 0;
    int32_t m_bytesPerSample = -1;
    int32_t m_channels = -1;
    int32_t m_sampleRate = -1;
    int32_t m_nextBuffer = 0;    // 0..95: the ring buffer the next block fills
    int32_t m_unqueuePosition = 0; // 0..95: the ring buffer the next unqueue returns
    bool m_reportedNoDevice = false;
};
