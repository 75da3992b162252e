// The loopback game server's coder: a CCoder whose one stage, "LB", codes each source
// frame for the decoder method string it names and cuts the result into packets, each
// behind its AV header, which it hands to the coder's output sink one by one.
//
// Its method string is "[LB:" + the decoder method string + "]", and its reverse
// instruction, which the video or audio setup packet carries, is that decoder string.
// The output buffer has the format the decoder's input stage declares, so the setup
// packet describes the stream from it.
//
// Engine thread, as every coder.
#pragma once

#include "LoopbackFrameEncoder.h"

#include "coder/Coder.h"
#include "coder/CoderStage.h"

#include <memory>
#include <string>

class CLoopbackStage : public CCoderStage {
public:
    // The most packets one frame may take (the AV header's packet index has 7 bits).
    static constexpr size_t kMaxPacketsPerFrame = 128;
    // Coded bytes a packet carries behind its 8-byte AV header, so that header, AV header
    // and data fit one RTP packet of 1300 bytes.
    static constexpr size_t kMaxDataPerPacket = 1300 - 6 - 8;

    CLoopbackStage(eCoderClasses kind, const tLoopbackCodingSettings& settings) : CCoderStage(kind), m_settings(settings) {}

    // parameters: the decoder method string.
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override { return m_decoderMethod; }
    bool SetInputFormat(int count, const CDataBufferInfo* const*) override { return count == 1; }
    // inputs[0] holds one whole source frame; a key frame is asked for by the key-frame or
    // shared flag. Returns STAGE_READY once every packet went to the sink.
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;

    // What the coder codes from: the declared format, as the coder amended it.
    const tLoopbackSourceFormat& SourceFormat() const { return m_source; }

private:
    tLoopbackCodingSettings m_settings;
    std::string m_decoderMethod;
    tLoopbackSourceFormat m_source;
    std::unique_ptr<CLoopbackFrameEncoder> m_encoder;
    uint64_t m_framesCoded = 0;
    std::vector<uint8_t> m_coded;
};

class CLoopbackEncoder : public CCoder {
public:
    static constexpr int kStageClass = 1000;

    explicit CLoopbackEncoder(const tLoopbackCodingSettings& settings) : m_settings(settings) {}

    // "[LB:<decoder method string>]".
    static std::string MethodFor(const std::string& decoderMethod) { return "[LB:" + decoderMethod + "]"; }
    // The source format of the coder's one stage; null before a successful Setup.
    const tLoopbackSourceFormat* SourceFormat() const;

    CCoderStage* CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                             uint64_t tableFlags) override;
    const tCoderStageInfo* getCoderStage(unsigned index) const override;
    unsigned getNumCoderStages() const override;

private:
    tLoopbackCodingSettings m_settings;
};
