// Samples and coded audio: the audio format record with its text form, and the buffer
// that carries received packets, stage results and decoded blocks.
#pragma once

#include "coder/BufferBlock.h"
#include "coder/DataBuffer.h"

#include <string_view>

enum eKXAudioDataFormat : int32_t {
    KX_AUDIO_PCM = 1,        // interleaved samples
    KX_AUDIO_UNSPECIFIED = 2, // passes validation; nothing treats it specially
    KX_AUDIO_CODED = 3,      // a coded byte stream
};

class CAudioBufferInfo : public CDataBufferInfo {
public:
    bool IsAudio() const override { return true; }
    // channels x bits / 8 for PCM, else 0.
    int GetElemSize() const override;
    std::unique_ptr<CDataBufferInfo> Duplicate() const override;
    // "channels,bits,rate,format", and the data format after them when it differs.
    std::string ConvertToString() const override;
    virtual void Clear();
    // Reads 4 or 5 values. As with video, the fields are written before they are checked.
    virtual bool ConvertFromString(std::string_view text);

    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t sampleRate = 0; // written unsigned
    int32_t format = 0;
    int32_t dataFormat = 0;
};

class CAudioBuffer : public CDataBuffer {
public:
    CAudioBuffer();
    ~CAudioBuffer() override = default;

    bool IsAudio() const override { return true; }
    // Size 0 accepts PCM and coded data only and starts with 16 bytes of room, length 0.
    bool Create(const CDataBufferInfo* info, size_t size) override;
    uint8_t* GetData() const override { return m_block.Data(); }
    size_t GetCapacity() const override { return m_block.Capacity(); }
    bool CheckAlloc(size_t size) override { return m_block.Grow(size); }
    size_t GetLength() const override { return m_block.Length(); }
    void SetLength(size_t length) override { m_block.SetLength(length); }
    // Needs an audio buffer with all five format fields equal.
    bool Copy(const CDataBuffer* other) override;
    bool IsFixedSize() const override { return false; }
    void Flush() override { m_block.SetLength(0); }

    virtual std::unique_ptr<CAudioBuffer> CreateCopy() const;
    // channels x (bits / 8) x samples bytes of samples in one format.
    virtual bool CreateFromRawData(int format, int channels, int bits, unsigned rate, int samples,
                                   const uint8_t* data);

    CAudioBufferInfo& GetInfo() { return m_info; }
    const CAudioBufferInfo& GetInfo() const { return m_info; }

private:
    CAudioBufferInfo m_info;
    CBufferBlock m_block;
};
