// "ACD": decodes the stream's CELT packets into 16-bit interleaved PCM, one block of frame
// size x channels samples a packet, on libopus's custom mode. Its parameters are the frame
// size and a byte count ("256,180"); the byte count is only echoed in the reverse
// instruction. It follows an input stage that declares coded audio, as in
// [I:[2,16,48000,1,3]][ACD:256,180].
#pragma once

#include "coder/CeltMode.h"
#include "coder/CoderStage.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCoderStageAudioDecCelt : public CCoderStage {
public:
    // Audio only; null when the parameters are refused.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    CCoderStageAudioDecCelt();
    ~CCoderStageAudioDecCelt() override;

    // "frame,bytes": an even frame size in 64..512 and a byte count in 0..1500.
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override;
    // One coded 16-bit input at 32..96 kHz; makes the mode and decoder for it.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    // engine thread
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    // engine thread
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

    int32_t GetFrameSize() const { return m_frameSize; }
    int32_t GetByteCount() const { return m_byteCount; }
    int32_t GetBlockBytes() const { return m_blockBytes; }

private:
    struct tDecoderDeleter {
        void operator()(OpusCustomDecoder* decoder) const;
    };

    int32_t m_frameSize = 0;
    int32_t m_byteCount = 0;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
    int32_t m_blockBytes = 0;
    // The decoder refers to the mode, so it is declared after it and goes first.
    CeltModePtr m_mode;
    std::unique_ptr<OpusCustomDecoder, tDecoderDeleter> m_decoder;
    // Set by the first key-frame input of a frame, so the decoder resets once a frame.
    bool m_keyFrameSeen = false;
    // Where a block is decoded when the output's end is not aligned for 16-bit samples.
    std::vector<int16_t> m_scratch;
};
