/*
 * Streams blocks of PCM audio through one OpenAL source fed by a ring of kNumBuffers buffers.
 * StreamAudioBody rebuilds source and buffers when the format changes, takes back played buffers
 * at m_unqueuePosition, then fills and queues the one at m_nextBuffer. Both positions must advance
 * in the order the source uses its queue, so they move only after the matching OpenAL call
 * succeeds. GetQueueState reads the same ring to work out how much sound is still to be played.
 * OpenAL acts on the current context, so UseContext comes before the source and buffer calls.
 */
#include "osa/AudioOpenAL.h"

#include "coder/AudioBuffer.h"
#include "log/KXLog.h"

#include <algorithm>

namespace {

const char* ALErrorName(ALenum error)
{
    switch (error) {
    case AL_NO_ERROR:
        return "AL_NO_ERROR";
    case AL_INVALID_NAME:
        return "AL_INVALID_NAME";
    case AL_INVALID_ENUM:
        return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE:
        return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION:
        return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY:
        return "AL_OUT_OF_MEMORY";
    default:
        return "UNKNOWN AL error";
    }
}

// Reads and clears OpenAL's error state after a call; true when the call succeeded.
bool CheckALError(const char* operation, int line)
{
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR)
        return true;
    KXLogLine(LOG_LEVEL_ERROR, "[%s] (%d): OpenAL error 0x%04x:%s", operation, line, static_cast<unsigned>(error),
              ALErrorName(error));
    return false;
}

// A macro, so that __LINE__ gives the line of the checked call and not one inside CheckALError.
#define KX_AL_CHECK(operation) CheckALError(operation, __LINE__)

// The OpenAL format for interleaved samples of this many channels and bytes a sample.
ALenum ChooseFormat(int32_t channels, int32_t bytesPerSample)
{
    // Any sample size other than two bytes selects an 8-bit format for mono and stereo; other
    // channel counts fall through to 16-bit stereo.
    const bool wide = bytesPerSample == 2;
    if (channels == 1)
        return wide ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8;
    if (channels == 2)
        return wide ? AL_FORMAT_STEREO16 : AL_FORMAT_STEREO8;
    return AL_FORMAT_STEREO16;
}

} // namespace

AudioOpenAL::AudioOpenAL() : CKXAudioBase(true)
{
    m_device = alcOpenDevice(nullptr);
    if (!m_device) {
        KXLogLine(LOG_LEVEL_ERROR, "[alcOpenDevice] (%d): no OpenAL device could be opened", __LINE__);
    } else {
        m_context = alcCreateContext(m_device, nullptr);
        if (!m_context)
            KXLogLine(LOG_LEVEL_ERROR, "[alcCreateContext] (%d): OpenAL context error 0x%04x", __LINE__,
                      static_cast<unsigned>(alcGetError(m_device)));
        else if (!alcMakeContextCurrent(m_context))
            KXLogLine(LOG_LEVEL_ERROR, "[alcMakeContextCurrent] (%d): OpenAL context error 0x%04x", __LINE__,
                      static_cast<unsigned>(alcGetError(m_device)));
    }
    // Reading the error also clears it, so a start-up error is not blamed on the first checked
    // call later.
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        KXLogLine(LOG_LEVEL_ERROR, "AL ERROR: OpenAL error 0x%04x:%s In File:%s\n", static_cast<unsigned>(error),
                  ALErrorName(error), __FILE__);
}

AudioOpenAL::~AudioOpenAL()
{
    UseContext();
    // Teardown goes from the inside out: the queue and buffers, the source, the context, then the
    // device. OpenAL refuses to close a device that still has contexts.
    StopDecoder();
    if (m_haveSource) {
        alDeleteSources(1, &m_source);
        KX_AL_CHECK("alDeleteSources");
        m_haveSource = false;
    }
    if (m_context) {
        // A context must not be current when it is destroyed.
        if (alcGetCurrentContext() == m_context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
    }
    if (m_device)
        alcCloseDevice(m_device);
    KXLogLine(LOG_LEVEL_IMPORTANT, "Destroyed OpenAL");
}

void AudioOpenAL::UseContext() const
{
    if (m_context && alcGetCurrentContext() != m_context)
        alcMakeContextCurrent(m_context);
}

// Expects the previous source and buffers to be released already, since the new names overwrite
// m_source and m_buffers. Each flag records whether its own allocation worked, and StreamAudioBody
// needs both.
void AudioOpenAL::StartDecoder()
{
    alGenBuffers(kNumBuffers, m_buffers);
    m_haveBuffers = KX_AL_CHECK("alGenBuffers");
    alGenSources(1, &m_source);
    m_haveSource = KX_AL_CHECK("alGenSources");
    m_nextBuffer = 0;
    m_unqueuePosition = 0;
    std::fill(std::begin(m_bufferSamples), std::end(m_bufferSamples), 0);
    if (!m_haveSource)
        return;
    // A looping source does not report buffers as processed, so the ring would fill up and stay
    // full.
    alSourcei(m_source, AL_LOOPING, AL_FALSE);
    KX_AL_CHECK("alSourcei AL_LOOPING");
    alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    KX_AL_CHECK("alSource3f AL_POSITION");
    // Together with the zero position this pins the source to the listener, wherever the listener
    // is.
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    KX_AL_CHECK("alSourcei AL_SOURCE_RELATIVE");
}

void AudioOpenAL::Stop()
{
    if (!m_haveSource)
        return;
    UseContext();
    // Zero is not AL_PLAYING, so a failed query leads to no stop call.
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    KX_AL_CHECK("alGetSourcei AL_SOURCE_STATE");
    if (state == AL_PLAYING) {
        alSourceStop(m_source);
        KX_AL_CHECK("alSourceStop");
    }
}

void AudioOpenAL::StopDecoder()
{
    Stop();
    if (m_haveSource) {
        ALint queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        KX_AL_CHECK("alGetSourcei AL_BUFFERS_QUEUED");
        // Stopping marks the queued buffers as processed, which lets them be unqueued one by one.
        // The returned names can be ignored because m_buffers still holds them.
        for (ALint i = 0; i < queued; ++i) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            if (!KX_AL_CHECK("alSourceUnqueueBuffers"))
                break;
        }
        // Detaches whatever the loop left queued, so that the buffers can be deleted.
        alSourcei(m_source, AL_BUFFER, 0);
        KX_AL_CHECK("alSourcei AL_BUFFER");
    }
    if (m_haveBuffers) {
        alDeleteBuffers(kNumBuffers, m_buffers);
        KX_AL_CHECK("alDeleteBuffers");
        m_haveBuffers = false;
    }
    m_nextBuffer = 0;
    m_unqueuePosition = 0;
    // No real block matches -1, so the next StreamAudioBody call sees a format change and sets
    // everything up again. The source itself outlives this method until ReleaseSource or the
    // destructor deletes it.
    m_bytesPerSample = -1;
    m_channels = -1;
    m_sampleRate = -1;
    KXLogLine(LOG_LEVEL_IMPORTANT, "AudioOpenAL Stopped Decoding");
}

void AudioOpenAL::ReleaseSource()
{
    if (!m_haveSource && !m_haveBuffers)
        return;
    // Buffers still attached to a source cannot be deleted: stop and empty it first.
    StopDecoder();
    if (m_haveSource) {
        alDeleteSources(1, &m_source);
        KX_AL_CHECK("alDeleteSources");
        m_haveSource = false;
        m_source = 0;
    }
}

bool AudioOpenAL::StreamAudioBody(int, const CAudioBuffer* block)
{
    if (!HasDevice()) {
        // Without a device every OpenAL call fails; saying so for each block would flood the log.
        if (!m_reportedNoDevice)
            KXLogLine(LOG_LEVEL_ERROR, "Audio: no OpenAL device; audio is not played");
        m_reportedNoDevice = true;
        return false;
    }
    UseContext();

    const CAudioBufferInfo& info = block->GetInfo();
    if (info.sampleRate != m_sampleRate || info.channels != m_channels || info.bitsPerSample != m_bytesPerSample * 8) {
        // The old source would otherwise keep playing beside the new one.
        ReleaseSource();
        // Stored after ReleaseSource, because StopDecoder resets these fields to -1.
        m_sampleRate = info.sampleRate;
        m_bytesPerSample = info.bitsPerSample / 8;
        m_channels = info.channels;
        if (info.bitsPerSample != 16)
            KXLogLine(LOG_LEVEL_WARNING, "Audio: 8bit audio is deprecated:%d", info.bitsPerSample);
        m_format = ChooseFormat(m_channels, m_bytesPerSample);
        KXLogLine(LOG_LEVEL_IMPORTANT, "Audio: hz:%d chans:%d bits:%d fmt:%d", m_sampleRate, m_channels,
                  m_bytesPerSample, static_cast<int>(m_format));
        StartDecoder();
    }
    // After a failed set-up the format fields already match, so further blocks of that format are
    // turned away here without another attempt.
    if (!m_haveSource || !m_haveBuffers)
        return false;

    ALint state = 0;
    ALint queued = 0;
    ALint processed = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    KX_AL_CHECK("alGetSourcei AL_SOURCE_STATE");
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    KX_AL_CHECK("alGetSourcei AL_BUFFERS_QUEUED");
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    KX_AL_CHECK("alGetSourcei AL_BUFFERS_PROCESSED");

    // Unqueued names come back in ring order; the end of the ring waits for the next block.
    const ALint unqueue = std::clamp<ALint>(std::min<ALint>(processed, kNumBuffers - m_unqueuePosition), 0, kNumBuffers);
    if (unqueue > 0) {
        alSourceUnqueueBuffers(m_source, unqueue, &m_buffers[m_unqueuePosition]);
        if (KX_AL_CHECK("alSourceUnqueueBuffers")) {
            m_unqueuePosition = (m_unqueuePosition + unqueue) % kNumBuffers;
            queued -= unqueue;
        }
    }

    // Counted after the unqueue: a buffer just returned is free for this block.
    if (queued > kNumBuffers - 1) {
        KXLogLine(LOG_LEVEL_WARNING, "Audio overloaded.  Dropping audio packet: %d %d", queued, processed);
        // A source that is not playing uses up nothing, so a full queue would stay full unless it
        // is started.
        if (state != AL_PLAYING) {
            alSourcePlay(m_source);
            KX_AL_CHECK("alSourcePlay");
        }
        return false;
    }

    // Free at this point: fewer than kNumBuffers are queued, and they occupy the slots from
    // m_unqueuePosition up to this one.
    const ALuint buffer = m_buffers[m_nextBuffer];
    const size_t bytes = block->GetLength();
    // alBufferData copies the samples, so the block need not outlive the call. The length is
    // capped because ALsizei is a signed 32-bit type.
    alBufferData(buffer, m_format, block->GetData(), static_cast<ALsizei>(std::min<size_t>(bytes, INT32_MAX)),
                 m_sampleRate);
    if (!KX_AL_CHECK("alBufferData"))
        return false;
    alSourceQueueBuffers(m_source, 1, &buffer);
    // A buffer that did not join the queue keeps its place, so the ring stays in step with
    // the order in which the source hands buffers back.
    if (!KX_AL_CHECK("alSourceQueueBuffers"))
        return false;
    if (state != AL_PLAYING) {
        // A source that ran dry has stopped; this block starts it again.
        alSourcePlay(m_source);
        KX_AL_CHECK("alSourcePlay");
    }
    // Samples are counted per channel, as AL_SAMPLE_OFFSET does: 16-bit stereo has 2 * 2 = 4 bytes
    // a frame, so 3840 bytes make 960. A zero frame size is recorded as 0 instead of dividing by
    // it.
    const int64_t frameBytes = int64_t(m_bytesPerSample) * m_channels;
    m_bufferSamples[m_nextBuffer] = frameBytes > 0 ? static_cast<int32_t>(bytes / static_cast<size_t>(frameBytes)) : 0;
    m_nextBuffer = (m_nextBuffer + 1) % kNumBuffers;
    return true;
}

tAudioQueueState AudioOpenAL::GetQueueState() const
{
    tAudioQueueState result;
    if (!m_haveSource)
        return result;
    UseContext();
    result.haveSource = true;
    ALint queued = 0;
    ALint processed = 0;
    ALint offset = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &result.state);
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    // One check covers the four queries, since OpenAL keeps the first error until it is read.
    KX_AL_CHECK("GetQueueState");
    result.queued = queued;
    result.processed = processed;
    // A stopped source has played its queue out, so the pending values keep their defaults even if
    // buffers are still queued.
    if (result.state == AL_STOPPED)
        return result;
    // The queue starts at the unqueue position; the offset counts from its first buffer.
    int64_t samples = 0;
    for (ALint i = 0; i < std::min<ALint>(queued, kNumBuffers); ++i)
        samples += m_bufferSamples[(m_unqueuePosition + i) % kNumBuffers];
    // Three queued blocks of 960 with an offset of 1200 leave 2880 - 1200 = 1680 samples, which is
    // 35 ms at 48000 Hz. The clamp stops an offset beyond the recorded sum from giving a negative
    // result.
    result.pendingSamples = std::max<int64_t>(0, samples - offset);
    result.pendingMs = m_sampleRate > 0 ? double(result.pendingSamples) * 1000.0 / m_sampleRate : 0.0;
    return result;
}
