/*
 * Converts the audio format record to and from its comma-separated text, and keeps audio bytes in
 * a CBufferBlock fed by the audio memory functions. Create stores the format and makes room; Copy
 * then accepts only a source of the identical format, so a buffer must be created before it can be
 * copied into. CreateCopy and CreateFromRawData both go through Create and fill the block with
 * Assign.
 */
#include "coder/AudioBuffer.h"

#include "coder/BufferInfoText.h"
#include "coder/KXMemory.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsBufferDataFormat(int32_t format)
{
    return format == KX_AUDIO_PCM || format == KX_AUDIO_CODED;
}

} // namespace

int CAudioBufferInfo::GetElemSize() const
{
    if (dataFormat != KX_AUDIO_PCM)
        return 0;
    // Wide enough that a record read from an unchecked text cannot overflow.
    const int64_t size = int64_t(channels) * int64_t(bitsPerSample) / 8;
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes.
    return size > INT32_MAX ? INT32_MAX : size < INT32_MIN ? INT32_MIN : static_cast<int>(size);
}

std::unique_ptr<CDataBufferInfo> CAudioBufferInfo::Duplicate() const
{
    return std::make_unique<CAudioBufferInfo>(*this);
}

std::string CAudioBufferInfo::ConvertToString() const
{
    char text[KX_FORMAT_TEXT_MAX + 1];
    // Stereo 16-bit PCM at 44100 Hz with both formats 1 becomes "2,16,44100,1"; ConvertFromString
    // takes the omitted fifth value from the fourth.
    if (format == dataFormat)
        std::snprintf(text, sizeof text, "%u,%u,%u,%u", unsigned(channels), unsigned(bitsPerSample),
                      unsigned(sampleRate), unsigned(format));
    else
        std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u", unsigned(channels), unsigned(bitsPerSample),
                      unsigned(sampleRate), unsigned(format), unsigned(dataFormat));
    return text;
}

void CAudioBufferInfo::Clear()
{
    channels = bitsPerSample = sampleRate = format = dataFormat = 0;
}

bool CAudioBufferInfo::ConvertFromString(std::string_view text)
{
    int64_t v[5] = {};
    // The count can reach 6, one more than the array holds, so a text with extra fields is refused
    // rather than cut to five.
    const size_t count = SplitFormatText(text, v, 5);
    if (count != 4 && count != 5)
        return false;
    // Saturating keeps huge values invalid: 4294967297 becomes INT32_MAX and fails the channel
    // check, where a wrapping cast would give 1.
    channels = FormatFieldSaturated(v[0]);
    bitsPerSample = FormatFieldSaturated(v[1]);
    sampleRate = FormatFieldUnsigned(v[2]);
    format = FormatFieldSaturated(v[3]);
    dataFormat = FormatFieldSaturated(count == 5 ? v[4] : v[3]);
    return format >= 1 && format <= 3 && dataFormat >= 1 && dataFormat <= 3 && (channels == 1 || channels == 2) &&
           (bitsPerSample == 8 || bitsPerSample == 16) && sampleRate != 0;
}

CAudioBuffer::CAudioBuffer() : m_block(KXAudioMemoryAlloc, KXAudioMemoryFree) {}

bool CAudioBuffer::Create(const CDataBufferInfo* info, size_t size)
{
    const CAudioBufferInfo* audio = dynamic_cast<const CAudioBufferInfo*>(info);
    if (!audio)
        return false;
    m_block.Free();
    m_info = *audio;
    // Free left the length alone, so a buffer re-created with a size keeps its old length, cut to
    // the new capacity.
    if (size)
        return m_block.Allocate(size);
    if (!IsBufferDataFormat(m_info.dataFormat)) {
        m_block.Reset();
        return false;
    }
    if (!m_block.Allocate(16))
        return false;
    // Allocate may have kept an earlier length of up to the new capacity, so the empty start has
    // to be set explicitly.
    m_block.SetLength(0);
    return true;
}

bool CAudioBuffer::Copy(const CDataBuffer* other)
{
    const CAudioBuffer* audio = dynamic_cast<const CAudioBuffer*>(other);
    if (!audio)
        return false;
    const CAudioBufferInfo& a = audio->m_info;
    if (a.channels != m_info.channels || a.bitsPerSample != m_info.bitsPerSample ||
        a.sampleRate != m_info.sampleRate || a.format != m_info.format || a.dataFormat != m_info.dataFormat)
        return false;
    return m_block.Assign(audio->GetData(), audio->GetLength());
}

std::unique_ptr<CAudioBuffer> CAudioBuffer::CreateCopy() const
{
    auto copy = std::make_unique<CAudioBuffer>();
    if (!copy->Create(&m_info, GetLength()) || !copy->m_block.Assign(GetData(), GetLength()))
        return nullptr;
    return copy;
}

bool CAudioBuffer::CreateFromRawData(int format, int channels, int bits, unsigned rate, int samples,
                                     const uint8_t* data)
{
    // A negative value would become enormous in the size_t product below.
    if (channels < 0 || bits < 0 || samples < 0)
        return false;
    CAudioBufferInfo info;
    info.channels = channels;
    info.bitsPerSample = bits;
    info.sampleRate = static_cast<int32_t>(rate);
    info.format = info.dataFormat = format;
    if (!Create(&info, 0))
        return false;
    // 2 channels, 16 bits and 480 samples give 2 * 2 * 480 = 1920 bytes; Assign grows the small
    // starting block to fit.
    const size_t bytes = size_t(channels) * size_t(bits / 8) * size_t(samples);
    return m_block.Assign(data, bytes);
}
